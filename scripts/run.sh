#!/usr/bin/env bash
# Builds the mixer and runs it. Only installing packages needs root. Run as
# root for a user (with sudo, or with su from the user's own terminal), it
# installs them and then builds and runs the mixer as that user, in their
# session (their sound server, session bus and settings), where a mixer run
# as root would miss them. Run as root by root itself (a machine whose only
# account is root) it runs the mixer as root, in root's session.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# The user root runs this for: the one who called sudo, or else the owner of
# the terminal (su keeps the terminal of the user who typed it); empty when
# that is root or there is no terminal.
caller() {
  local who=${SUDO_USER:-}
  if [ -z "$who" ]; then
    local term
    term=$(tty 2>/dev/null) || return 0
    who=$(stat -c %U "$term" 2>/dev/null) || return 0
  fi
  [ "$who" != root ] && [ "$who" != UNKNOWN ] && echo "$who"
  return 0
}

if [ "$(id -u)" = 0 ]; then
  # su without "-" keeps the user's PATH, which lacks runuser's folder.
  PATH=/usr/local/sbin:/usr/sbin:/sbin:$PATH
  user=$(caller)
  if [ -n "$user" ]; then
    bash "$root/scripts/setup.sh"
    # A build left by an earlier run as root becomes the user's.
    [ -d "$root/build-run" ] && chown -R "$user:" "$root/build-run"
    # sudo and su keep the display but not the session's folder and bus.
    runtime=/run/user/$(id -u "$user")
    session=(XDG_RUNTIME_DIR="$runtime")
    [ -S "$runtime/bus" ] && session+=(DBUS_SESSION_BUS_ADDRESS="unix:path=$runtime/bus")
    echo "run.sh: packages in place; building and running the mixer as $user" >&2
    exec runuser -u "$user" -- env "${session[@]}" bash "$root/scripts/run.sh" "$@"
  fi
fi
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" build-run -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORV_TESTS=OFF -DSORV_BENCH=OFF
exec "$root/build-run/src/sorvanex" "$@"
