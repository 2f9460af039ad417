#!/usr/bin/env bash
# scripts/run.sh started with sudo: packages are set up as root, the mixer is
# built and run as the user who called sudo, in that user's session. The
# set-up, the build and the program are stand-ins that note who ran them.
#
#   run_as_user_test.sh SOURCE_DIR      exit 77: skipped (not root, or no user "nobody")
set -euo pipefail
src=$(realpath "${1:?source folder}")
if [ "$(id -u)" != 0 ] || ! id nobody >/dev/null 2>&1; then
  echo "needs root and the user nobody"
  exit 77
fi
work=$(mktemp -d /tmp/sorv-run-as-user-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/scripts"
cp "$src/scripts/run.sh" "$work/scripts/"
log=$work/log
cat >"$work/scripts/setup.sh" <<EOF2
echo "setup \$(id -un)" >>$log
EOF2
cat >"$work/scripts/build.sh" <<EOF2
echo "build \$(id -un) \$1" >>$log
mkdir -p "$work/\$1/src"
printf '#!/bin/sh\necho "run \$(id -un) \$XDG_RUNTIME_DIR \$*" >>$log\n' >"$work/\$1/src/sorvanex"
chmod +x "$work/\$1/src/sorvanex"
EOF2
# A build left by an earlier run as root.
mkdir -p "$work/build-run"
: >"$log"
chmod 0777 "$work" && chmod 0666 "$log"
SUDO_USER=nobody XDG_RUNTIME_DIR=/run/user/0 bash "$work/scripts/run.sh" --open
expected="setup root
setup nobody
build nobody build-run
run nobody /run/user/$(id -u nobody) --open"
if [ "$(cat "$log")" != "$expected" ]; then
  echo "FAIL: expected"
  echo "$expected"
  echo "got"
  cat "$log"
  exit 1
fi
echo ok
