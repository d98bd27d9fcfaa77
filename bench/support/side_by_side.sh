# shellcheck shell=bash
# What the bench scripts share, sourced by them:
#
#   load_average          the three load averages of /proc/loadavg ("1.20 0.95 0.80")
#   median N...           the median of the numbers given
#   cpu_ticks PID         user and system CPU time of a process so far, in clock ticks (0 when
#                         it is gone)
#   descendants PID       the process's children, their children, and so on
#   turn_order ROUND SIDE...
#                         the sides in the order they run in that round (1, 2, ...): as given in
#                         odd rounds, reversed in even ones, so no side always runs first

load_average() { cut -d ' ' -f 1-3 /proc/loadavg; }

median() {
  printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {
    if (NR == 0) { print "-"; exit }
    print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# The name in /proc/PID/stat may hold spaces: the figures are counted after its closing bracket.
cpu_ticks() {
  local stat
  stat="$(cat "/proc/$1/stat" 2>/dev/null)" || { echo 0; return; }
  awk '{print $12 + $13}' <<<"${stat##*) }"
}

descendants() {
  local child
  for child in $(pgrep -P "$1" || true); do
    echo "$child"
    descendants "$child"
  done
}

turn_order() {
  local round="$1"
  shift
  if ((round % 2)); then
    printf '%s\n' "$@"
  else
    printf '%s\n' "$@" | tac
  fi
}
