#!/usr/bin/env bash
# Relaunch to ready: how long a self-update takes from replacing the program
# file ("install") until the new program is ready (its ready line, and its
# window, shown once its page has loaded). Not in CI: it needs a program built with
# a release key and that key's secret half.
#
#   bench/desktop/relaunch_ready.sh PROGRAM SECRET_KEY [RUNS]
#
# PROGRAM    a program built with -DSORV_UPDATE_PUBKEY=<the public key's base64 line>
# SECRET_KEY the minisign secret key (without password, minisign -G -W)
# RUNS       how many updates to time (default 3)
#
# Each run starts a copy of PROGRAM in a folder of its own, with its update
# feed on a local HTTPS server offering version 9.0.0 (another copy of
# PROGRAM, signed for that version and file). It accepts the agreement, waits
# for the status bar's update pill and clicks it, then times from the
# appearance of "<program>.old" (the old file is moved aside right after
# "install") to the new program's ready line ("SOV ready") and to its first
# shown window. Needs the test display and sound server (scripts/testenv.sh),
# xdotool, ImageMagick, openssl, minisign and python3.
set -euo pipefail

prog=$(realpath "${1:?program}")
seckey=$(realpath "${2:?secret key}")
runs=${3:-3}
: "${DISPLAY:?needs the test display}" "${PULSE_SERVER:?needs the test sound server}"
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d /tmp/sorv-relaunch-XXXXXX)
server= old= new=
cleanup() {
  for p in $server $old $new; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

now() { date +%s.%N; }
# The colour of one window pixel ("1F1F21").
pixel() { import -window "$1" png:- 2>/dev/null | convert - -format "%[hex:p{$2,$3}]" info: 2>/dev/null | cut -c1-6; }
size() { xwininfo -id "$1" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w, h}'; }
wait_pixel() { # window x y colour seconds
  local end=$((SECONDS + $5))
  while [ "$(pixel "$1" "$2" "$3")" != "$4" ]; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.2
  done
}
# The first shown "Sorvane X" window of process $1.
window_of() { xdotool search --onlyvisible --pid "$1" --name '^Sorvane X$' 2>/dev/null | head -n1; }

# The served release: the new program and its signature for this version and file.
asset=Sorvane-X-9.0.0-linux-amd64
mkdir -p "$work/root" "$work/tls"
cp "$prog" "$work/root/$asset"
minisign -S -s "$seckey" -m "$work/root/$asset" -x "$work/root/$asset.minisig" \
  -t "version:9.0.0 file:$asset" >/dev/null
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
  -addext basicConstraints=critical,CA:TRUE -keyout "$work/tls/key.pem" -out "$work/tls/cert.pem" 2>/dev/null
coproc SRV { exec python3 "$here/../../tests/support/https_server.py" --root "$work/root" \
  --cert "$work/tls/cert.pem" --key "$work/tls/key.pem"; }
server=$SRV_PID
read -r port <&"${SRV[0]}"
base="https://127.0.0.1:$port"
printf '{"version":"9.0.0","linux_portable":"%s/%s"}' "$base" "$asset" >"$work/root/feed.json"

for run in $(seq 1 "$runs"); do
  home="$work/run$run"
  mkdir -p "$home/bin" "$home/config/SorvaneX"
  cp "$prog" "$home/bin/sorvanex"
  printf '{"updateFeed":"%s/feed.json","updateFeedFallback":"%s/feed.json","releaseAPI":"%s/none","caFile":"%s"}' \
    "$base" "$base" "$base" "$work/tls/cert.pem" >"$home/config/SorvaneX/endpoints.json"
  NO_AT_BRIDGE=1 XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
    "$home/bin/sorvanex" >"$home/stdout.txt" 2>&1 &
  old=$!
  win=
  for _ in $(seq 1 300); do win=$(window_of $old) && [ -n "$win" ] && break; sleep 0.2; done
  [ -n "$win" ] || { echo "run $run: no window" >&2; exit 1; }
  # The agreement: scrolled to its end, then "I Agree" (tried again when slow).
  wait_pixel "$win" 5 20 1F1F21 60 || { echo "run $run: no agreement" >&2; exit 1; }
  for try in 1 2 3; do
    read -r w h < <(size "$win")
    xdotool mousemove --window "$win" $((w / 2)) 200 click 1
    xdotool windowactivate --sync "$win" key End
    sleep 0.3
    xdotool windowactivate --sync "$win" key --delay 80 Tab Tab Return
    wait_pixel "$win" 5 20 2E2E33 5 && break
    [ "$try" -lt 3 ] || { echo "run $run: the agreement was not accepted" >&2; exit 1; }
  done
  # A retried acceptance may have opened an editor on the mixer.
  xdotool windowactivate --sync "$win" key Escape
  # The pill: the cyan of its outline and text in the status bar, shown after
  # the first check (5 s).
  xs=
  for _ in $(seq 1 100); do
    read -r w h < <(size "$win") # the mixer fits the window to its strips
    xs=$(import -window "$win" png:- 2>/dev/null | convert - -crop "${w}x1+0+$((h - 14))" -depth 8 txt:- 2>/dev/null |
      awk '/^[0-9]/ { i = index($0, "("); j = index($0, ")"); split(substr($0, i + 1, j - i - 1), v, ",")
          if (v[1] + 0 < 60 && v[2] + 0 > 170 && v[3] + 0 > 190) print substr($0, 1, index($0, ",") - 1) }' |
      sort -n | sed -n '1p;$p' | tr '\n' ' ')
    [ -n "$xs" ] && break
    sleep 0.2
  done
  [ -n "$xs" ] || { echo "run $run: no update pill" >&2; exit 1; }
  read -r x0 x1 <<<"$xs"
  xdotool mousemove --window "$win" $(((x0 + x1) / 2)) $((h - 14)) click 1
  clicked=$(now)
  until [ -e "$home/bin/sorvanex.old" ]; do sleep 0.005; done
  installed=$(now)
  # The new program writes its ready line into the same output; its window
  # shows once its page has loaded.
  new= line= ready=
  until [ -n "$line" ] && [ -n "$ready" ]; do
    if [ -z "$line" ] && [ "$(grep -c '^SOV ready' "$home/stdout.txt")" -ge 2 ]; then line=$(now); fi
    if [ -z "$ready" ]; then
      for id in $(xdotool search --onlyvisible --name '^Sorvane X$' 2>/dev/null); do
        pid=$(xdotool getwindowpid "$id" 2>/dev/null || true)
        if [ -n "$pid" ] && [ "$pid" != "$old" ] && [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$home/bin/sorvanex" ]; then
          new=$pid ready=$(now)
        fi
      done
    fi
    sleep 0.01
  done
  wait "$old" || true
  kill "$new"
  while kill -0 "$new" 2>/dev/null; do sleep 0.1; done
  old= new=
  awk -v c="$clicked" -v i="$installed" -v l="$line" -v r="$ready" -v n="$run" 'BEGIN {
    printf "run %d: click to install %.0f ms; install to ready line %.0f ms, to window %.0f ms\n",
      n, (i - c) * 1000, (l - i) * 1000, (r - i) * 1000 }'
done
