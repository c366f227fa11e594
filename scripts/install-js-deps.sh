#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what the JavaScript package's tests need: Chromium (Debian's package) for the browser
# run, and the npm dev dependencies of js/ exactly as js/package-lock.json pins them.
# Node.js 20 or later must be there already.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/apt-install.sh
install_missing chromium
node -e 'process.exit(Number(process.versions.node.split(".")[0]) >= 20 ? 0 : 1)' ||
  { echo "install-js-deps: Node.js 20 or later is needed, found $(node --version)" >&2; exit 1; }
(cd js && npm ci --no-audit --no-fund)
