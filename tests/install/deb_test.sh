#!/usr/bin/env bash
# The Debian package as a user's system would get it: made by cpack from the
# build, unpacked into a folder of its own (nothing is installed on this
# machine), its desktop entry, icons and metainfo where desktops look for them
# and valid, and the installed program started on the test display to its
# ready line.
#
#   deb_test.sh BUILD_DIR      exit 77: skipped (no test display or sound server)
set -euo pipefail
build=$(realpath "${1:?build folder}")
if [ -z "${DISPLAY:-}" ] || [ -z "${PULSE_SERVER:-}" ]; then
  echo "needs the test display and sound server (scripts/testenv.sh)"
  exit 77
fi
work=$(mktemp -d /tmp/sorv-deb-test-XXXXXX)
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

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/pkg" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log"
  fail "cpack -G DEB"
}
deb=$(find "$work/pkg" -maxdepth 1 -name 'sorvanex_*_*.deb')
[ -n "$deb" ] || fail "no sorvanex_<version>_<arch>.deb in $(ls "$work/pkg")"
depends=$(dpkg-deb -f "$deb" Depends)
case "$depends" in *libwebkit2gtk-4.1*) ;; *) fail "Depends does not name the web view's library: $depends" ;; esac

root=$work/root
dpkg-deb -x "$deb" "$root"
id=io.quorin.sorvanex
for f in usr/bin/sorvanex usr/share/applications/$id.desktop usr/share/metainfo/$id.metainfo.xml \
  usr/share/icons/hicolor/{48x48,64x64,128x128,256x256}/apps/$id.png; do
  [ -e "$root/$f" ] || fail "the package has no /$f"
done
for s in 48 64 128 256; do
  size=$(identify -format '%wx%h' "$root/usr/share/icons/hicolor/${s}x$s/apps/$id.png")
  [ "$size" = "${s}x$s" ] || fail "the ${s}x$s icon is $size"
done
entry=$root/usr/share/applications/$id.desktop
desktop-file-validate "$entry" || fail "desktop-file-validate"
grep -qx 'Categories=Audio;AudioVideo;Mixer;' "$entry" || fail "categories"
grep -qx 'Actions=open;quit;' "$entry" || fail "actions"
appstreamcli validate --no-net --explain "$root/usr/share/metainfo/$id.metainfo.xml" || fail "appstreamcli validate"

# The installed program, on a session bus of its own (it owns its name there)
# that starts no services.
cat >"$work/bus.conf" <<CONF
<busconfig><type>session</type><listen>unix:path=$work/bus.socket</listen>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy></busconfig>
CONF
dbus-daemon --config-file="$work/bus.conf" --nofork --print-address=3 3>"$work/bus" &
bus=$!
for _ in $(seq 100); do [ -s "$work/bus" ] && break; sleep 0.1; done
home=$work/home
mkdir -p "$home"
DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus") XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data \
  XDG_CACHE_HOME=$home/cache "$root/usr/bin/sorvanex" >"$work/out" 2>"$work/err" &
prog=$!
for _ in $(seq 600); do
  grep -q '^SOV ready' "$work/out" && break
  kill -0 "$prog" 2>/dev/null || break
  sleep 0.1
done
grep -q '^SOV ready' "$work/out" || {
  cat "$work/out" "$work/err"
  fail "the installed program did not reach its ready line"
}
kill "$prog"
status=0
wait "$prog" || status=$?
prog=
[ "$status" = 0 ] || fail "the installed program ended with status $status"
echo "ok: $(basename "$deb") ($(du -h "$deb" | cut -f1))"
