#!/usr/bin/env bash
# Builds the mixer and runs it. Only installing packages needs root: run with
# sudo, it installs them and then builds and runs the mixer as the user who
# called sudo, in that user's session (their sound server, session bus and
# settings); as root it would miss them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ "$(id -u)" = 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
  bash "$root/scripts/setup.sh"
  # A build left by an earlier run as root becomes the user's.
  [ -d "$root/build-run" ] && chown -R "$SUDO_USER:" "$root/build-run"
  # sudo keeps the display but not the session's folder and bus.
  runtime=/run/user/$(id -u "$SUDO_USER")
  session=(XDG_RUNTIME_DIR="$runtime")
  [ -S "$runtime/bus" ] && session+=(DBUS_SESSION_BUS_ADDRESS="unix:path=$runtime/bus")
  exec runuser -u "$SUDO_USER" -- env "${session[@]}" bash "$root/scripts/run.sh" "$@"
fi
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" build-run -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORV_TESTS=OFF -DSORV_BENCH=OFF
exec "$root/build-run/src/sorvanex" "$@"
