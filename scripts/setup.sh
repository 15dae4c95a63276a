#!/usr/bin/env bash
# Installs the Debian packages Korvane Update needs (only those missing) and builds the project.
# Shared by run.sh and test.sh, which build the same way into build/ so neither rebuilds the
# other's work. Usage: scripts/setup.sh [CMAKE_BUILD_TYPE], RelWithDebInfo by default.
set -euo pipefail

top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_type="${1:-RelWithDebInfo}"

packages=(
  g++ cmake make pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev qt6-httpserver-dev qt6-websockets-dev
  qt6-translations-l10n
  libfbclient2 firebird-dev firebird3.0-server-core firebird3.0-server firebird3.0-utils
  xvfb xauth
  bsdutils # script: the tests run korvane-update-run on a pseudo-terminal
)

"$top/scripts/install-packages.sh" "${packages[@]}"

# Under CI a warning stops the build; developers' builds only show it.
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON

cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE="$build_type" -DKV_WERROR="$werror" >/dev/null
cmake --build "$top/build" -j"$(nproc)"
