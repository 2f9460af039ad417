#!/usr/bin/env bash
# The test environment: a private sound server with named fixtures and a
# virtual X display with a small window manager.
#
#   scripts/testenv.sh start DIR [pulseaudio|pipewire]
#                                  starts everything, writes DIR/env (source it)
#   scripts/testenv.sh stop DIR    stops what start started, by process id
#   scripts/testenv.sh logs DIR    prints the end of each of its processes' logs
#
# The sound server is PulseAudio (the default) or PipeWire with WirePlumber
# and its pulse server, on a session bus of its own; both get the same
# fixtures and are reached the same way (PULSE_SERVER); PipeWire's own
# socket too (PIPEWIRE_RUNTIME_DIR), for the native device layer. PipeWire
# adds its own dummy sink "auto_null".
#
# Fixtures on the sound server (never unplugged; tests that unplug devices
# load and unload their own):
#   sov_null_a   null sink "Null Output A" (default sink), monitor sov_null_a.monitor
#   sov_null_b   null sink "Null Output B"
#   sov_f32      null sink "Float Output", float32le 48 kHz stereo, for bit-exact checks
#   sov_multi    null sink "Multi Output", 8 channels
#   sov_pipe     pipe source "Pipe Input" reading DIR/pipe-source (float32le 48 kHz stereo)
#   sov_remap    remap source "Remap Input" of sov_null_b.monitor (default source)
set -euo pipefail
cmd=${1:?start or stop}
dir=${2:?folder}
server=${3:-pulseaudio}

stop() {
  [ -f "$dir/pids" ] || return 0
  # PipeWire's processes first: its session bus ends with them.
  if [ -f "$dir/pids.pw" ]; then
    while read -r pid; do
      kill "$pid" 2>/dev/null || true
    done <"$dir/pids.pw"
    rm -f "$dir/pids.pw"
  fi
  while read -r pid; do
    kill "$pid" 2>/dev/null || true
  done <"$dir/pids"
  sleep 0.3
  while read -r pid; do
    kill -9 "$pid" 2>/dev/null || true
  done <"$dir/pids"
  rm -f "$dir/pids"
}

# A desktop's sound server runs at real-time priority (rtkit's grant): its
# device threads real-time, the rest raised. Here the threads it left at
# normal priority (the main loop, which hands every recording to its client)
# get real-time priority too, below the program's own audio threads (FIFO
# 10): a test host runs many test programs at once, and a server starved by
# them would make every client look late. Without the right to do so
# (not root) the server keeps what it has.
realtime() {
  local pid tid
  for pid in "$@"; do
    for tid in $(ls /proc/"$pid"/task 2>/dev/null); do
      if chrt -p "$tid" 2>/dev/null | grep -q SCHED_OTHER; then
        chrt -f -p 5 "$tid" 2>/dev/null || true
      fi
    done
  done
}

# Prints the socket path.
start_pulseaudio() {
  local sock="$dir/xdg/pulse-native"
  echo "load-module module-native-protocol-unix socket=$sock auth-anonymous=1" >"$dir/pulse.pa"
  XDG_RUNTIME_DIR="$dir/xdg" HOME="$dir/home" PULSE_RUNTIME_PATH="$dir/xdg/pulse" \
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disallow-exit \
    --high-priority=yes --realtime=yes --log-target=file:"$dir/pulse.log" \
    -F "$dir/pulse.pa" >/dev/null 2>&1 &
  echo $! >>"$dir/pids"
  echo "$sock"
}

# Headless: a session bus of its own, no audio hardware.
start_pipewire() {
  cat >"$dir/pipewire.sh" <<'PW'
#!/bin/sh
pipewire >pipewire.log 2>&1 &
echo $! >pids.pw.part
sleep 0.3
wireplumber >wireplumber.log 2>&1 &
echo $! >>pids.pw.part
pipewire-pulse >pipewire-pulse.log 2>&1 &
echo $! >>pids.pw.part
mv pids.pw.part pids.pw
wait
PW
  (cd "$dir" && XDG_RUNTIME_DIR="$dir/xdg" HOME="$dir/home" \
    exec dbus-run-session -- sh "$dir/pipewire.sh") >"$dir/dbus.log" 2>&1 &
  echo $! >>"$dir/pids"
  for _ in $(seq 100); do
    [ -f "$dir/pids.pw" ] && break
    sleep 0.1
  done
  echo "$dir/xdg/pulse/native"
}

# The named fixtures, loaded the same way on either server.
fixtures() {
  local p=(env PULSE_SERVER="$1" pactl)
  rm -f "$dir/pipe-source"  # left behind by a server that crashed
  "${p[@]}" load-module module-null-sink sink_name=sov_null_a rate=48000 "sink_properties=\"device.description='Null Output A'\"" >/dev/null
  "${p[@]}" load-module module-null-sink sink_name=sov_null_b rate=48000 "sink_properties=\"device.description='Null Output B'\"" >/dev/null
  "${p[@]}" load-module module-null-sink sink_name=sov_f32 format=float32le rate=48000 channels=2 "sink_properties=\"device.description='Float Output'\"" >/dev/null
  "${p[@]}" load-module module-null-sink sink_name=sov_multi rate=48000 channels=8 "sink_properties=\"device.description='Multi Output'\"" >/dev/null
  "${p[@]}" load-module module-pipe-source source_name=sov_pipe file="$dir/pipe-source" format=float32le rate=48000 channels=2 "source_properties=\"device.description='Pipe Input'\"" >/dev/null
  "${p[@]}" load-module module-remap-source source_name=sov_remap master=sov_null_b.monitor "source_properties=\"device.description='Remap Input'\"" >/dev/null
  "${p[@]}" set-default-sink sov_null_a
  "${p[@]}" set-default-source sov_remap
}

start() {
  mkdir -p "$dir/xdg" "$dir/home"
  chmod 700 "$dir/xdg"
  : >"$dir/pids"
  local sock
  case "$server" in
    pulseaudio) sock=$(start_pulseaudio) ;;
    pipewire) sock=$(start_pipewire) ;;
    *) echo "unknown sound server: $server" >&2; exit 2 ;;
  esac
  for _ in $(seq 100); do
    PULSE_SERVER="unix:$sock" pactl info >/dev/null 2>&1 && break
    sleep 0.1
  done
  PULSE_SERVER="unix:$sock" pactl info >/dev/null
  fixtures "unix:$sock"
  if [ "$server" = pipewire ]; then
    realtime $(cat "$dir/pids.pw")
  else
    realtime $(head -n1 "$dir/pids")
  fi

  exec 3>"$dir/display"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp >"$dir/xvfb.log" 2>&1 &
  echo $! >>"$dir/pids"
  exec 3>&-
  for _ in $(seq 100); do
    [ -s "$dir/display" ] && break
    sleep 0.1
  done
  local display=":$(head -n1 "$dir/display")"
  DISPLAY="$display" openbox --sm-disable >"$dir/openbox.log" 2>&1 &
  echo $! >>"$dir/pids"

  cat >"$dir/env" <<ENV
export PULSE_SERVER=unix:$sock
export SORV_TESTENV=$dir
export SORV_SOUND_SERVER=$server
export DISPLAY=$display
ENV
  # PipeWire's own socket, for the native device layer.
  if [ "$server" = pipewire ]; then
    echo "export PIPEWIRE_RUNTIME_DIR=$dir/xdg" >>"$dir/env"
  fi
}

# What the servers said last: a failed run's environment is removed with it.
logs() {
  local f
  for f in "$dir"/*.log; do
    [ -s "$f" ] || continue
    echo "::: $f (last 40 lines)"
    tail -n 40 "$f"
  done
}

case "$cmd" in
  start) stop; start ;;
  stop) stop ;;
  logs) logs ;;
  *) echo "usage: $0 start|stop|logs DIR" >&2; exit 2 ;;
esac
