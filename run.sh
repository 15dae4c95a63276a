#!/usr/bin/env bash
# Installs what is missing and builds Korvane Update.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

scripts/setup.sh Release

echo
echo "Compilado em build/:"
find build -maxdepth 3 -type f -executable \( -name 'KorvaneUpdate' -o -name 'korvane-update-server' \) -printf '  %p\n'
