#!/usr/bin/env bash
# A simulated room for measurements on the test sound server: what a bus
# plays into the room's speaker (a null sink) comes back, through a fixed
# filter chain standing for the room, from its microphone (the monitor of a
# second null sink, remapped into an input).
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
  spk_mod=$(pactl load-module module-null-sink sink_name="$speaker" format=float32le rate=48000 \
    "sink_properties=\"device.description='Room Speaker $tag'\"")
  # The microphone hears what is played into a second sink, as a sound card
  # would: on the server's clock, each period stamped where it was heard. (A
  # pipe source stamps a period when it reads it, jittering by its writer's
  # bursts.) The remap makes the monitor an ordinary input.
  air_mod=$(pactl load-module module-null-sink sink_name="${mic}_air" format=float32le rate=48000 channels=2 \
    "sink_properties=\"device.description='Room Air $tag'\"")
  mic_mod=$(pactl load-module module-remap-source master="${mic}_air.monitor" source_name="$mic" \
    "source_properties=\"device.description='Room Mic $tag'\"")
  # Small buffers keep the room's latency near that of a real one.
  (parec -d "$speaker.monitor" --raw --format=float32le --rate=48000 --channels=2 --latency-msec=10 |
    sox -q -V1 --buffer 1024 "${RAW[@]}" -c 2 - "${RAW[@]}" -c 2 - $ROOM_FILTER |
    pacat -d "${mic}_air" --raw --format=float32le --rate=48000 --channels=2 --latency-msec=30) \
    >/dev/null 2>"$dir/room.log" &
  echo $! >"$dir/room.pid"
  {
    echo "ROOM_SPEAKER=$speaker"
    echo "ROOM_SPEAKER_DESC='Room Speaker $tag'"
    echo "ROOM_MIC=$mic"
    echo "ROOM_MIC_DESC='Room Mic $tag'"
    echo "ROOM_FILTER='$ROOM_FILTER'"
    echo "ROOM_MODULES='$mic_mod $air_mod $spk_mod'"
  } >"$dir/room.env"
  ;;
stop)
  dir=${2:?folder}
  [ -f "$dir/room.env" ] || exit 0
  # shellcheck disable=SC1091
  . "$dir/room.env"
  if [ -f "$dir/room.pid" ]; then
    # The pipeline's subshell and its members.
    while read -r pid; do
      for child in $(pgrep -P "$pid" || true); do kill "$child" 2>/dev/null || true; done
      kill "$pid" 2>/dev/null || true
    done <"$dir/room.pid"
    rm -f "$dir/room.pid"
  fi
  for m in $ROOM_MODULES; do pactl unload-module "$m" 2>/dev/null || true; done
  rm -f "$dir/room.env"
  ;;
*)
  echo "unknown command $cmd" >&2
  exit 2
  ;;
esac
