#!/usr/bin/env bash
# The checks CI runs after test.sh, each in a build folder of its own:
#   build-asan/   every test again, built with AddressSanitizer and UndefinedBehaviorSanitizer
#                 (any report fails the test; leaks of our own code included)
#   build-clang/  the whole tree built with clang, warnings as errors
#   build-fuzz/   each fuzz target run for a fixed time from its seed corpus (clang, libFuzzer)
# Installs clang and its sanitizer runtimes when missing.
# Usage: scripts/checks.sh [SECONDS_PER_FUZZ_TARGET]   (60 by default)
set -euo pipefail

top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
fuzz_seconds="${1:-60}"
jobs="$(nproc)"

"$top/scripts/install-packages.sh" clang-14 libclang-rt-14-dev

common=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_WERROR=ON)
command -v ccache >/dev/null && common+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

echo "== Testes com AddressSanitizer e UndefinedBehaviorSanitizer (build-asan/)"
cmake -S "$top" -B "$top/build-asan" "${common[@]}" -DKV_SANITIZE=ON >/dev/null
cmake --build "$top/build-asan" -j"$jobs"
# shellcheck source=scripts/fbserver.sh
source "$top/scripts/fbserver.sh"
trap fbserver_stop EXIT
fbserver_start
(cd "$top/build-asan" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$jobs")

echo "== Compilação com clang (build-clang/)"
cmake -S "$top" -B "$top/build-clang" "${common[@]}" -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build "$top/build-clang" -j"$jobs"

echo "== Fuzzing (build-fuzz/): ${fuzz_seconds} s por alvo"
cmake -S "$top" -B "$top/build-fuzz" "${common[@]}" -DCMAKE_CXX_COMPILER=clang++-14 \
  -DKV_FUZZ=ON >/dev/null
targets=(fuzz_frames fuzz_datacodec)
cmake --build "$top/build-fuzz" -j"$jobs" --target "${targets[@]}"
for t in "${targets[@]}"; do
  # New inputs go to a scratch folder; the corpus in the tree only seeds the run. A finding is
  # kept as build-fuzz/<target>-crash-… and fails the check.
  work="$(mktemp -d)"
  "$top/build-fuzz/fuzz/$t" "$work" "$top/fuzz/corpus/$t" -max_total_time="$fuzz_seconds" \
    -artifact_prefix="$top/build-fuzz/$t-" -print_final_stats=1
  rm -rf "$work"
done
echo "Verificações concluídas."
