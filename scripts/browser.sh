#!/usr/bin/env bash
# Installs Debian's chromium (only when missing), which the browser check of the status pages
# (tst_statusbrowser) drives headless. Without it that test is skipped on a developer's machine.
set -euo pipefail

if ! dpkg-query -W -f='${Status}' chromium 2>/dev/null | grep -q 'install ok installed'; then
  echo "Instalando pacote: chromium"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update
  "${sudo_cmd[@]}" apt-get install -y --no-install-recommends chromium
fi
