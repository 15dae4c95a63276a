#!/usr/bin/env bash
# Installs what is missing, builds, starts a Firebird server on loopback and runs every test.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

scripts/setup.sh

# shellcheck source=scripts/fbserver.sh
source scripts/fbserver.sh
trap fbserver_stop EXIT
fbserver_start

cd build
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2 "$@"
