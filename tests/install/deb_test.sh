#!/usr/bin/env bash
# The Debian package as a user's system would get it: made by cpack from the
# build, unpacked into a folder of its own (nothing is installed on this
# machine), its desktop entry (naming the installed program by its full
# path), icons and metainfo where desktops look for them and valid, its
# version the program's own, and the installed program started on the test
# display to its ready line. Then installed by dpkg into a root of its own,
# and the next version's package (the same package holding the next build of
# the program, as the next release's would) installed over it, as the
# self-update's package route has the package manager do.
#
#   deb_test.sh BUILD_DIR [TEST_BUILD_DIR]
#       the package from BUILD_DIR, the next version's program from
#       TEST_BUILD_DIR (default: BUILD_DIR); exit 77: skipped (no test display
#       or sound server)
. "$(dirname "$0")/program_env.sh" "$1" sorv-deb-test
tests_build=$(realpath "${2:-$build}")

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/pkg" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log"
  fail "cpack -G DEB"
}
deb=$(find "$work/pkg" -maxdepth 1 -name 'sorvanex_*_*.deb')
[ -n "$deb" ] || fail "no sorvanex_<version>_<arch>.deb in $(ls "$work/pkg")"
version=$(dpkg-deb -f "$deb" Version)
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "sorvanex_${version}_$arch.deb" ] || fail "package file $(basename "$deb")"
depends=$(dpkg-deb -f "$deb" Depends)
case "$depends" in *libwebkit2gtk-4.1*) ;; *) fail "Depends does not name the web view's library: $depends" ;; esac
# Browser listening's encoders are opened at run time, out of dpkg-shlibdeps' sight.
recommends=$(dpkg-deb -f "$deb" Recommends)
for lib in libopus0 libmp3lame0; do
  case ", $recommends," in *", $lib,"*) ;; *) fail "Recommends does not name $lib: $recommends" ;; esac
done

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
grep -qx 'Actions=open;mini;quit;' "$entry" || fail "actions"
execs=$(grep '^Exec=' "$entry")
[ "$execs" = "Exec=/usr/bin/sorvanex
Exec=/usr/bin/sorvanex --open
Exec=/usr/bin/sorvanex --mini
Exec=/usr/bin/sorvanex --quit" ] || fail "the entry's Exec lines do not name /usr/bin/sorvanex: $execs"
metainfo=$root/usr/share/metainfo/$id.metainfo.xml
appstreamcli validate --no-net --explain "$metainfo" || fail "appstreamcli validate"

# One version throughout: the package's, the metainfo's release, the program's.
said=$("$root/usr/bin/sorvanex" --version)
[ "$said" = "Sorvane X $version" ] || fail "package version $version, the program says: $said"
# The release's own day, as the version's source names it, not the build's.
source_dir=$(sed -n 's/^SorvaneX_SOURCE_DIR:STATIC=//p' "$build/CMakeCache.txt")
released=$(sed -n 's/^#define SORV_RELEASE_DATE "\([0-9-]*\)"$/\1/p' "$source_dir/src/base/version.cpp")
[ -n "$released" ] || fail "no release date in $source_dir/src/base/version.cpp"
grep -q "<release version=\"$version\" date=\"$released\"/>" "$metainfo" ||
  fail "metainfo release (released $released): $(grep '<release ' "$metainfo")"

# The installed program, on a session bus of its own.
start_bus
home=$work/home
mkdir -p "$home"
DBUS_SESSION_BUS_ADDRESS=$bus_address XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data \
  XDG_CACHE_HOME=$home/cache "$root/usr/bin/sorvanex" >"$work/out" 2>"$work/err" &
prog=$!
wait_ready "the installed program"
kill "$prog"
status=0
wait "$prog" || status=$?
prog=
[ "$status" = 0 ] || fail "the installed program ended with status $status"

# The next version's package: this one with the next build's program in it,
# its version in the control file and the metainfo.
next=$tests_build/tests/desktop/sorvanex_next
[ -x "$next" ] || fail "no next build of the program at $next"
next_version=$("$next" --version | awk '{print $NF}')
dpkg --compare-versions "$next_version" gt "$version" || fail "next version $next_version is not newer than $version"
dpkg-deb -R "$deb" "$work/next"
strip --strip-debug -o "$work/next/usr/bin/sorvanex" "$next"
sed -i "s/^Version: .*/Version: $next_version/" "$work/next/DEBIAN/control"
sed -i "s/<release version=\"$version\"/<release version=\"$next_version\"/" \
  "$work/next/usr/share/metainfo/$id.metainfo.xml"
(cd "$work/next" && find usr -type f -exec md5sum {} + >DEBIAN/md5sums)
next_deb=$work/sorvanex_${next_version}_$arch.deb
dpkg-deb --root-owner-group -b "$work/next" "$next_deb" >/dev/null

# dpkg with a root and a database of its own; the libraries the package
# depends on are this machine's, not the root's.
sysroot=$work/sysroot
mkdir -p "$sysroot/var/lib/dpkg/info" "$sysroot/var/lib/dpkg/updates"
: >"$sysroot/var/lib/dpkg/status"
dpkg_root() {
  dpkg --root="$sysroot" --log="$work/dpkg.log" --force-depends --force-not-root "$@"
}
installed() { dpkg-query --admindir="$sysroot/var/lib/dpkg" -W -f='${Version}' sorvanex; }
dpkg_root -i "$deb" >"$work/dpkg.out" 2>&1 || { cat "$work/dpkg.out"; fail "dpkg -i $(basename "$deb")"; }
[ "$(installed)" = "$version" ] || fail "installed version $(installed)"
dpkg_root -i "$next_deb" >"$work/dpkg.out" 2>&1 || { cat "$work/dpkg.out"; fail "dpkg -i $(basename "$next_deb")"; }
grep -q "Unpacking sorvanex ($next_version) over ($version)" "$work/dpkg.out" || {
  cat "$work/dpkg.out"
  fail "the next version was not installed as an upgrade"
}
[ "$(installed)" = "$next_version" ] || fail "installed version after the upgrade: $(installed)"
said=$("$sysroot/usr/bin/sorvanex" --version)
[ "$said" = "Sorvane X $next_version" ] || fail "the upgraded program says: $said"
echo "ok: $(basename "$deb") ($(du -h "$deb" | cut -f1)), upgraded to $(basename "$next_deb")"
