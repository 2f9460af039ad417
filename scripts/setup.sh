#!/usr/bin/env bash
# Installs every Debian package the project needs (build, run and test).
# Idempotent: does nothing when all are present; runs apt-get update once.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mapfile -t pkgs < <(grep -hvE '^\s*(#|$)' "$root"/scripts/packages/*.txt | sort -u)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  if [ "$(id -u)" != 0 ]; then
    if ! command -v sudo >/dev/null; then
      # Debian installed with a root password has no sudo.
      echo "setup: ${#missing[@]} Debian packages are missing (${missing[*]:0:5} ...) and installing them needs" \
        "root, but there is no sudo. In the clone's folder run: su -c 'bash scripts/run.sh' (it installs them as" \
        "root, then builds and runs the mixer as you), or run scripts/setup.sh as root." >&2
      exit 1
    fi
    sudo=sudo
  fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The page's tools (Vite 8) need Node.js 20.19 or newer with npm; Debian 12's
# own nodejs is 18 and comes without npm.
node_ok() {
  command -v npm >/dev/null || return 1
  local v
  v=$(node --version 2>/dev/null) || return 1
  v=${v#v}
  local major=${v%%.*} rest=${v#*.}
  local minor=${rest%%.*}
  ((major > 20 || (major == 20 && minor >= 19)))
}
if ! node_ok; then
  echo "setup: the page needs Node.js 20.19 or newer with npm (found: $(node --version 2>/dev/null || echo none)," \
    "npm: $(command -v npm || echo none))." >&2
  echo "setup: install Node.js 20 or 22 together with npm (Debian 12's nodejs package is 18 and has no npm)," \
    "then run this again." >&2
  exit 1
fi
