#!/usr/bin/env bash
# Installs Debian's chromium (only when missing), which the browser check of the status pages
# (tst_statusbrowser) drives headless. Without it that test is skipped on a developer's machine.
set -euo pipefail
"$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/install-packages.sh" chromium
