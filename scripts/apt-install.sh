# SPDX-License-Identifier: MIT
# Sourced by the install scripts: `run` runs a command as root (through sudo
# when not root), and `install_missing PKG...` installs with apt those of the
# named Debian packages that are not installed yet, and nothing otherwise.
run() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

install_missing() {
  local pkg missing=()
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    run apt-get update
    run env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
  fi
}
