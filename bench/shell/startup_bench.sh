#!/usr/bin/env bash
# Whole-process benchmark of the desktop shell against its peer, a bare WebKitGTK window showing
# a local page (bench/shell/bare_webkit_window), the two started in turns for ROUNDS rounds:
#  - from exec to the page painted: the program's overlay showing the page's accent colour
#    (#0078d4, the record button); the bare window's page is a block of the same colour;
#  - resident memory three seconds after that: the sum over the process and every process it
#    started (for the program: its web processes and its accessibility helper).
# Prints each round, each side's medians, the ratios of the medians (program / bare window) and
# the load average at the start and at the end.
#
#   bench/shell/startup_bench.sh [ROUNDS] [BINARY]      (defaults: 5, build/velmora)
#
# Runs inside a private session (tests/desktop/session.sh). The windows are looked at every
# 20 ms (each look, a window listing and a screen grab, takes longer on a busy machine), the
# same for both sides, so the start figures carry that resolution.
set -uo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
rounds="${1:-5}"
binary="$(realpath "${2:-$here/build/velmora}")"
bare="$(dirname "$binary")/bench/shell/bare_webkit_window"

if [[ -z "${VELMORA_SESSION_DIR:-}" ]]; then
  exec "$here/tests/desktop/session.sh" "$0" "$rounds" "$binary"
fi
# shellcheck source=bench/support/side_by_side.sh
source "$here/bench/support/side_by_side.sh"
[[ -x "$bare" ]] || { echo "no $bare: build the default preset first" >&2; exit 1; }

now_ms() { date +%s%3N; }
rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
viewable() { [[ "$(xwininfo -id "$1" 2>/dev/null)" == *IsViewable* ]]; }
overlay_id() {
  for id in $(xwininfo -root -children 2>/dev/null | awk '/\("velmora" "Velmora"\)/ {print $1}'); do
    if [[ "$(xprop -id "$id" WM_WINDOW_ROLE 2>/dev/null)" == *'"overlay"'* ]] && viewable "$id"; then
      echo "$id"; return
    fi
  done
}
bare_id() {
  for id in $(xwininfo -root -children 2>/dev/null | awk '/\("bare_webkit_window"/ {print $1}'); do
    if viewable "$id"; then echo "$id"; return; fi
  done
}
# Read from the root window: the overlay's own ARGB buffer is not what the screen shows.
painted() {
  local geometry
  geometry=$(xwininfo -id "$1" 2>/dev/null | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
    /Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h "+" x "+" y}')
  local pixels
  pixels=$(import -window root -crop "$geometry" -depth 8 txt:- 2>/dev/null)
  [[ "${pixels^^}" == *"#0078D4"* ]]
}

work="$VELMORA_SESSION_DIR/bench"
mkdir -p "$work"
cd "$work" || exit 1
printf '<!doctype html><html><head><meta charset="utf-8"><title>page</title></head>
<body style="margin:0"><div style="background:#0078d4;color:#fff;height:100vh">Velmora</div></body></html>\n' \
  >"$work/page.html"

# Starts one side, waits for its page painted and three seconds more; sets started_ms (exec to
# painted), resident_kib (the whole tree) and processes (each one's name and MiB).
start_side() {
  local side="$1" start pid loaded="" id tree p
  start=$(now_ms)
  if [[ "$side" == program ]]; then
    "$binary" >"$work/velmora.log" 2>&1 &
  else
    "$bare" "file://$work/page.html" >"$work/bare.log" 2>&1 &
  fi
  pid=$!
  while (( $(now_ms) - start < 60000 )) && kill -0 "$pid" 2>/dev/null; do
    if [[ "$side" == program ]]; then id="$(overlay_id)"; else id="$(bare_id)"; fi
    if [[ -n "$id" ]] && painted "$id"; then loaded=$(now_ms); break; fi
    sleep 0.02
  done
  if [[ -z "$loaded" ]]; then
    echo "$side: the page never painted" >&2
    cat "$work/velmora.log" "$work/bare.log" 2>/dev/null >&2
    kill "$pid" 2>/dev/null; wait "$pid" || echo "exit status $?" >&2
    exit 1
  fi
  started_ms=$((loaded - start))
  sleep 3  # let the web processes settle before measuring memory
  tree="$pid $(descendants "$pid")"
  resident_kib=0
  processes=""
  for p in $tree; do
    resident_kib=$((resident_kib + $(rss_kib "$p")))
    processes+=" $(cat "/proc/$p/comm" 2>/dev/null) $(($(rss_kib "$p") / 1024)) MiB,"
  done
  kill -TERM "$pid"; wait "$pid" 2>/dev/null
  # The next start has the machine to itself: its web processes end a moment after it.
  for _ in $(seq 1 100); do
    # shellcheck disable=SC2086
    kill -0 $tree 2>/dev/null || break
    sleep 0.05
  done
}

echo "load average at start: $(load_average)"
echo "start to page painted and resident memory after it, $rounds rounds in turns (program, bare WebKitGTK window)"
declare -A times memory last names=([program]=program [bare]="bare window")
for round in $(seq 1 "$rounds"); do
  line="  round $round:"
  for side in $(turn_order "$round" program bare); do
    start_side "$side"
    times[$side]+=" $started_ms"
    memory[$side]+=" $((resident_kib / 1024))"
    last[$side]="${processes%,}"
    line+=" ${names[$side]} ${started_ms} ms, $((resident_kib / 1024)) MiB;"
  done
  echo "${line%;}"
done
for side in program bare; do
  # shellcheck disable=SC2086  # the lists are numbers separated by spaces
  echo "${names[$side]}: start to page painted median $(median ${times[$side]}) ms (all:${times[$side]}), resident memory median $(median ${memory[$side]}) MiB (all:${memory[$side]})"
  echo "  processes in the last round:${last[$side]}"
done
# shellcheck disable=SC2086
awk -v a="$(median ${times[program]})" -v b="$(median ${times[bare]})" \
  -v m="$(median ${memory[program]})" -v n="$(median ${memory[bare]})" \
  'BEGIN {printf "ratio of medians, program / bare window: start %.2f, resident memory %.2f\n", a / b, m / n}'
echo "load average at end: $(load_average)"
