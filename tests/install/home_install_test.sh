#!/usr/bin/env bash
# A home-folder install (`cmake --install --prefix ~/.local`; here a prefix
# with a blank and shell characters in it) started from its desktop entry by
# GLib's launcher (GNOME's), in a session whose PATH does not hold the
# install's bin folder, as in a session that began before that folder
# existed. Its actions reach the running mixer: "Mini Mixer" turns its window
# into the mini mixer, "Quit" ends it.
#
#   home_install_test.sh BUILD_DIR      exit 77: skipped (no test display or sound server)
. "$(dirname "$0")/program_env.sh" "$1" sorv-home-install

prefix="$work/Jo's music & \$more/.local"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || {
  cat "$work/install.log"
  fail "cmake --install --prefix"
}
entry=$prefix/share/applications/io.quorin.sorvanex.desktop
desktop-file-validate "$entry" || fail "desktop-file-validate"

# The actions read, in each of the page's languages, as the tray's items do
# (quit: the bare verb); what GLib's launcher shows a user of that language.
while read -r lang open mini quit; do
  got=$(LANGUAGE=$lang /usr/bin/python3 - "$entry" <<'PY'
import sys
import gi
gi.require_version('Gio', '2.0')
from gi.repository import Gio
app = Gio.DesktopAppInfo.new_from_filename(sys.argv[1])
print('|'.join(app.get_action_name(a) for a in ('open', 'mini', 'quit')))
PY
)
  want="${open//_/ }|${mini//_/ }|${quit//_/ }"
  [ "$got" = "$want" ] || fail "actions in $lang: $got instead of $want"
done <<'TABLE'
en Open_Mixer Mini_Mixer Quit
de Mixer_öffnen Mini-Mixer Beenden
es Abrir_mezclador Mini_mezclador Salir
fr Ouvrir_le_mixeur Mini_mixeur Quitter
it Apri_mixer Mini_mixer Esci
pt_BR Abrir_mixer Mini_mixer Sair
ja ミキサーを開く ミニミキサー 終了
ko 믹서_열기 미니_믹서 종료
zh_CN 打开调音台 迷你调音台 退出
fi Avaa_mikseri Minimikseri Lopeta
sv Öppna_mixern Minimixer Avsluta
pl Otwórz_mikser Minimikser Zakończ
cs Otevřít_mixér Minimixér Ukončit
da Åbn_mixer Minimixer Afslut
nl Mixer_openen Minimixer Afsluiten
ro Deschide_mixerul Mini_mixer Închide
TABLE

start_bus
export DBUS_SESSION_BUS_ADDRESS=$bus_address
export XDG_CONFIG_HOME=$work/home/config XDG_DATA_HOME=$work/home/data XDG_CACHE_HOME=$work/home/cache

# Launches the entry, or one of its actions, as the desktop does; the program
# writes to the files this writes to.
launch() {
  PATH=/usr/bin:/bin /usr/bin/python3 - "$entry" "$@" <<'PY'
import sys
import gi
gi.require_version('Gio', '2.0')
from gi.repository import Gio
try:
    app = Gio.DesktopAppInfo.new_from_filename(sys.argv[1])
except TypeError:
    sys.exit('the launcher cannot load the entry (its program is not found)')
print(app.get_commandline(), file=sys.stderr)
if len(sys.argv) > 2:
    app.launch_action(sys.argv[2], None)
else:
    app.launch([], None)
PY
}
owner() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.GetConnectionUnixProcessID io.quorin.sorvanex 2>/dev/null |
    sed -n 's/^(uint32 \([0-9]*\),)$/\1/p'
}
wait_for() { # seconds command...
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.2
  done
}

launch >"$work/out" 2>"$work/err" || { cat "$work/err"; fail "launching the entry"; }
ready() { grep -q '^SOV ready' "$work/out"; }
wait_for 60 ready || {
  cat "$work/out" "$work/err"
  fail "the program started from the entry did not reach its ready line"
}
prog=$(owner)
[ -n "$prog" ] && [ "$(readlink "/proc/$prog/exe")" = "$prefix/bin/sorvanex" ] || fail "the running mixer is not the installed program"

launch mini 2>>"$work/err" || fail "launching the action mini"
window() { xdotool search --onlyvisible --pid "$prog" --name '^Sorvane X$' 2>/dev/null | head -n1; }
mini() {
  local win
  win=$(window)
  [ -n "$win" ] && xwininfo -id "$win" | grep -q 'Width: 420' && xwininfo -id "$win" | grep -q 'Height: 360'
}
wait_for 30 mini || fail "\"Mini Mixer\" did not show the mini mixer"

launch quit 2>>"$work/err" || fail "launching the action quit"
# Ended (what the system has yet to reap counts as ended).
gone() { [ ! -e "/proc/$prog" ] || [ "$(awk '{print $3}' "/proc/$prog/stat" 2>/dev/null)" = Z ]; }
wait_for 30 gone || fail "\"Quit\" did not end the mixer"
prog=
echo "ok: $(head -n1 "$work/err")"
