# Sourced by the install tests that start the installed program on the test
# display:
#   . program_env.sh BUILD_DIR NAME
# sets $build (the build folder) and $work (a fresh folder named after NAME,
# removed at exit with the processes whose ids are in $bus and $prog),
# defines fail and start_bus, and exits with 77 (skipped) without the test
# display and sound server (scripts/testenv.sh).
set -euo pipefail
build=$(realpath "${1:?build folder}")
if [ -z "${DISPLAY:-}" ] || [ -z "${PULSE_SERVER:-}" ]; then
  echo "needs the test display and sound server (scripts/testenv.sh)"
  exit 77
fi
work=$(mktemp -d "/tmp/${2:?name}-XXXXXX")
bus='' prog=''
cleanup() {
  for p in $prog $bus; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# A session bus of the test's own that starts no services (the program owns
# its name there); its address in $bus_address.
start_bus() {
  cat >"$work/bus.conf" <<CONF
<busconfig><type>session</type><listen>unix:path=$work/bus.socket</listen>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy></busconfig>
CONF
  dbus-daemon --config-file="$work/bus.conf" --nofork --print-address=3 3>"$work/bus" &
  bus=$!
  for _ in $(seq 100); do [ -s "$work/bus" ] && break; sleep 0.1; done
  bus_address=$(head -n1 "$work/bus")
}

# Waits up to 60 s for the program started as $prog to print its ready line
# to $work/out; fails with its output and `what` when it does not.
wait_ready() {
  for _ in $(seq 600); do
    grep -q '^SOV ready' "$work/out" && break
    kill -0 "$prog" 2>/dev/null || break
    sleep 0.1
  done
  grep -q '^SOV ready' "$work/out" || {
    cat "$work/out" "$work/err"
    fail "$1 did not reach its ready line"
  }
}
