#!/usr/bin/env bash
# scripts/run.sh started as root: for a user (with sudo, or with su in the
# user's own terminal) packages are set up as root and the mixer is built and
# run as that user, in that user's session; by root itself (no sudo, a
# terminal of root's or none) everything runs as root. The set-up, the build
# and the program are stand-ins that note who ran them.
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
chmod 0777 "$work"
run="bash $work/scripts/run.sh --open"
forUser="setup root
setup nobody
build nobody build-run
run nobody /run/user/$(id -u nobody) --open"
asRoot="setup root
build root build-run
run root /run/user/0 --open"
# Each case: its name, how run.sh is started, what the log must hold.
cases=(
  "sudo" "SUDO_USER=nobody $run </dev/null" "$forUser"
  # script(1) gives run.sh a terminal of its own, handed to the user as a
  # terminal of the user's own session is.
  "su in the user's terminal" "script -qec 'chown nobody \"\$(tty)\"; $run' /dev/null </dev/null" "$forUser"
  "root without a terminal" "$run </dev/null" "$asRoot"
  "root in root's terminal" "script -qec '$run' /dev/null </dev/null" "$asRoot"
  "sudo by root" "SUDO_USER=root $run </dev/null" "$asRoot"
)
failed=0
for ((i = 0; i < ${#cases[@]}; i += 3)); do
  name=${cases[i]} cmd=${cases[i + 1]} expected=${cases[i + 2]}
  # A build left by an earlier run as root.
  rm -rf "$work/build-run"
  mkdir -p "$work/build-run"
  : >"$log"
  chmod 0666 "$log"
  env -u SUDO_USER XDG_RUNTIME_DIR=/run/user/0 bash -c "$cmd" >/dev/null 2>&1 || true
  if [ "$(cat "$log")" != "$expected" ]; then
    echo "FAIL ($name): expected"
    echo "$expected"
    echo "got"
    cat "$log"
    failed=1
  fi
done
[ "$failed" = 0 ] && echo ok
exit "$failed"
