#!/usr/bin/env bash
# The program as a user's build makes it (scripts/run.sh's folder) started on
# the test display with a home and a session bus of its own, to its ready
# line, then ended as the desktop entry's "Quit" ends it.
#
#   start_test.sh BUILD_DIR      exit 77: skipped (no test display or sound server)
. "$(dirname "$0")/program_env.sh" "$1" sorv-start
program=$build/src/sorvanex
[ -x "$program" ] || fail "no program at $program"

start_bus
export DBUS_SESSION_BUS_ADDRESS=$bus_address
export XDG_CONFIG_HOME=$work/home/config XDG_DATA_HOME=$work/home/data XDG_CACHE_HOME=$work/home/cache
"$program" >"$work/out" 2>"$work/err" &
prog=$!
wait_ready "the program"

"$program" --quit >>"$work/out" 2>>"$work/err" || fail "--quit did not reach the running program"
for _ in $(seq 100); do
  kill -0 "$prog" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$prog" 2>/dev/null; then
  cat "$work/out" "$work/err"
  fail "the program did not end within 10 s of --quit"
fi
status=0
wait "$prog" || status=$?
prog=
[ "$status" = 0 ] || {
  cat "$work/out" "$work/err"
  fail "the program ended with status $status"
}
echo "ok: $("$program" --version) started to its ready line and quit"
