#!/usr/bin/env bash
# A simulated room for measurements on the test sound server: what a bus
# plays into the room's speaker (a null sink) comes back, through a fixed
# filter chain standing for the room, from its microphone (a pipe source).
#
#   tests/support/sim_room.sh start DIR [TAG]   loads the sink and the source and
#                                               starts the room; writes DIR/room.env
#   tests/support/sim_room.sh stop DIR          stops it by process id, unloads both
#   tests/support/sim_room.sh impulse           the room's impulse response on stdout
#                                               (float32le 48 kHz mono, 16384 samples)
#
# DIR/room.env (shell and KEY=value lines) names:
#   ROOM_SPEAKER       sink name;   ROOM_SPEAKER_DESC its description (output device)
#   ROOM_MIC           source name; ROOM_MIC_DESC its description (input device)
#   ROOM_FILTER        the sox effects of the room
# Needs PULSE_SERVER (scripts/testenv.sh), parec, pactl and sox.
set -euo pipefail

# Low shelf up, a dip in the low mids, a presence peak, a high shelf down:
# gentle enough that every band's correction stays within the equaliser's
# -12..+6 dB.
ROOM_FILTER="bass +3 150 equalizer 500 1q -4 equalizer 3000 1.4q +4 treble -3 7000"
RAW=(-t raw -r 48000 -e floating-point -b 32)

cmd=${1:?start, stop or impulse}
case "$cmd" in
impulse)
  # A unit impulse in silence through the same chain.
  python3 -c 'import struct,sys; sys.stdout.buffer.write(struct.pack("<f",1.0)+bytes(4*16383))' |
    sox -q -V1 "${RAW[@]}" -c 1 - "${RAW[@]}" -c 1 - $ROOM_FILTER
  ;;
start)
  dir=${2:?folder}
  tag=${3:-$$}
  mkdir -p "$dir"
  speaker="sovroom_${tag}_spk"
  mic="sovroom_${tag}_mic"
  fifo="$dir/room-mic.fifo"
  rm -f "$fifo"
  spk_mod=$(pactl load-module module-null-sink sink_name="$speaker" format=float32le rate=48000 \
    "sink_properties=\"device.description='Room Speaker $tag'\"")
  mic_mod=$(pactl load-module module-pipe-source source_name="$mic" file="$fifo" format=float32le \
    rate=48000 channels=2 "source_properties=\"device.description='Room Mic $tag'\"")
  # Small buffers keep the room's latency near that of a real one.
  (parec -d "$speaker.monitor" --raw --format=float32le --rate=48000 --channels=2 --latency-msec=10 |
    sox -q -V1 --buffer 1024 "${RAW[@]}" -c 2 - "${RAW[@]}" -c 2 - $ROOM_FILTER >"$fifo") \
    >/dev/null 2>"$dir/room.log" &
  echo $! >"$dir/room.pid"
  # The pipe source reads its file only while someone records it; a reader
  # that never stops keeps the room's sound from piling up in the pipe.
  parec -d "$mic" --raw --format=float32le --rate=48000 --channels=2 >/dev/null 2>>"$dir/room.log" &
  echo $! >>"$dir/room.pid"
  {
    echo "ROOM_SPEAKER=$speaker"
    echo "ROOM_SPEAKER_DESC='Room Speaker $tag'"
    echo "ROOM_MIC=$mic"
    echo "ROOM_MIC_DESC='Room Mic $tag'"
    echo "ROOM_FILTER='$ROOM_FILTER'"
    echo "ROOM_MODULES='$spk_mod $mic_mod'"
  } >"$dir/room.env"
  ;;
stop)
  dir=${2:?folder}
  [ -f "$dir/room.env" ] || exit 0
  # shellcheck disable=SC1091
  . "$dir/room.env"
  if [ -f "$dir/room.pid" ]; then
    # The pipeline's subshell and its members, and the reader.
    while read -r pid; do
      for child in $(pgrep -P "$pid" || true); do kill "$child" 2>/dev/null || true; done
      kill "$pid" 2>/dev/null || true
    done <"$dir/room.pid"
    rm -f "$dir/room.pid"
  fi
  for m in $ROOM_MODULES; do pactl unload-module "$m" 2>/dev/null || true; done
  rm -f "$dir/room.env" "$dir/room-mic.fifo"
  ;;
*)
  echo "unknown command $cmd" >&2
  exit 2
  ;;
esac
