# Times the steps of a long script: `phase NAME command...` runs the command
# and prints its wall time and the CPU time of everything it waited for, and
# `phase_table` prints every phase so far. A failing command's status is
# returned, so `phase ... || status=1` keeps going. `phase_beside LOG
# command...` runs a command (phases of its own) beside what follows, its
# output held in LOG; `phase_join LOG` waits for it, prints that output and
# adds its phases' rows.
_phase_rows=()
declare -A _phase_beside
_phase_t0=$(date +%s)
# The shell's own id is passed in: a command substitution is another process.
_phase_cpu() { awk -v t="$(getconf CLK_TCK)" '{printf "%d", ($16 + $17) / t}' "/proc/$1/stat"; }
phase() {
  local name=$1 w0 c0 rc=0 me=$BASHPID
  shift
  w0=$(date +%s)
  c0=$(_phase_cpu "$me")
  echo "::: phase $name: started at +$((w0 - _phase_t0)) s"
  "$@" || rc=$?
  local w=$(($(date +%s) - w0)) c=$(($(_phase_cpu "$me") - c0))
  _phase_rows+=("$(printf '%-28s %6d s wall %7d s cpu  status %d' "$name" "$w" "$c" "$rc")")
  echo "::: phase $name: ${w} s wall, ${c} s cpu, status $rc"
  return $rc
}
phase_beside() {
  local log=$1
  shift
  (
    rc=0
    n=${#_phase_rows[@]}
    "$@" || rc=$?
    printf '%s\n' "${_phase_rows[@]:n}" >"$log.rows"
    exit $rc
  ) >"$log" 2>&1 &
  _phase_beside[$log]=$!
}
phase_join() {
  local log=$1 rc=0 row
  wait "${_phase_beside[$log]}" || rc=$?
  cat "$log"
  while IFS= read -r row; do [ -z "$row" ] || _phase_rows+=("$row"); done <"$log.rows"
  return $rc
}
phase_table() {
  echo "::: phases ($(nproc) cores, $(($(date +%s) - _phase_t0)) s in all)"
  printf '::: %s\n' "${_phase_rows[@]}"
}
