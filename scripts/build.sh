#!/usr/bin/env bash
# Configures and builds one build folder.
#   scripts/build.sh [folder] [cmake options...]     (default folder: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build}
shift || true
case "$dir" in /*) ;; *) dir="$root/$dir" ;; esac
# ccache's entries outlive the checkout: paths are taken relative to it and the
# folder is left out of the key, so a fresh clone elsewhere (CI's) finds them.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
# SORV_BUILD_JOBS caps the compile jobs on a machine shared with other work.
cmake --build "$dir" -j "${SORV_BUILD_JOBS:-$(nproc)}"
