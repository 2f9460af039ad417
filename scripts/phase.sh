# Times the steps of a long script: `phase NAME command...` runs the command
# and prints its wall time and the CPU time of everything it waited for, and
# `phase_table` prints every phase so far. A failing command's status is
# returned, so `phase ... || status=1` keeps going.
_phase_rows=()
_phase_t0=$(date +%s)
_phase_cpu() { awk -v t="$(getconf CLK_TCK)" '{printf "%d", ($16 + $17) / t}' "/proc/$$/stat"; }
phase() {
  local name=$1 w0 c0 rc=0
  shift
  w0=$(date +%s)
  c0=$(_phase_cpu)
  echo "::: phase $name: started at +$((w0 - _phase_t0)) s"
  "$@" || rc=$?
  local w=$(($(date +%s) - w0)) c=$(($(_phase_cpu) - c0))
  _phase_rows+=("$(printf '%-28s %6d s wall %7d s cpu  status %d' "$name" "$w" "$c" "$rc")")
  echo "::: phase $name: ${w} s wall, ${c} s cpu, status $rc"
  return $rc
}
phase_table() {
  echo "::: phases ($(nproc) cores, $(($(date +%s) - _phase_t0)) s in all)"
  printf '::: %s\n' "${_phase_rows[@]}"
}
