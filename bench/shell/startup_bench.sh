#!/usr/bin/env bash
# Whole-process benchmark of the desktop shell: time from exec to the overlay page painted,
# and resident memory of the native process and of its web processes once started.
#
#   bench/shell/startup_bench.sh [RUNS] [BINARY]      (defaults: 5, build/velmora)
#
# Runs inside a private session (tests/desktop/session.sh). "Painted" means the overlay
# window shows the page's accent colour (#0078d4, the record button); the window is polled
# every 20 ms, so figures carry that resolution.
set -uo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
runs="${1:-5}"
binary="${2:-$here/build/velmora}"

if [[ -z "${VELMORA_SESSION_DIR:-}" ]]; then
  exec "$here/tests/desktop/session.sh" "$0" "$runs" "$binary"
fi

now_ms() { date +%s%3N; }
rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
overlay_id() {
  for id in $(xwininfo -root -children | awk '/\("velmora" "Velmora"\)/ {print $1}'); do
    if [[ "$(xprop -id "$id" WM_WINDOW_ROLE 2>/dev/null)" == *'"overlay"'* &&
          "$(xwininfo -id "$id" 2>/dev/null)" == *IsViewable* ]]; then
      echo "$id"; return
    fi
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
cd "$work"
times=()
for run in $(seq 1 "$runs"); do
  start=$(now_ms)
  "$binary" >"$work/velmora.log" 2>&1 &
  pid=$!
  loaded=""
  while (( $(now_ms) - start < 60000 )) && kill -0 "$pid" 2>/dev/null; do
    id="$(overlay_id)"
    if [[ -n "$id" ]] && painted "$id"; then loaded=$(now_ms); break; fi
    sleep 0.02
  done
  if [[ -z "$loaded" ]]; then
    echo "run $run: the overlay page never painted" >&2; cat "$work/velmora.log" >&2
    kill "$pid" 2>/dev/null; wait "$pid" || echo "exit status $?" >&2
    exit 1
  fi
  times+=($((loaded - start)))
  if [[ "$run" == "$runs" ]]; then
    sleep 3  # let the web processes settle before measuring memory
    native=$(rss_kib "$pid")
    web=0
    for child in $(pgrep -P "$pid" || true); do
      web=$((web + $(rss_kib "$child")))
      echo "  child $child $(cat /proc/$child/comm 2>/dev/null): $(rss_kib "$child") KiB"
    done
  fi
  kill -TERM "$pid"; wait "$pid" || true
done

sorted=($(printf '%s\n' "${times[@]}" | sort -n))
median=${sorted[$(( ${#sorted[@]} / 2 ))]}
echo "start to overlay page painted: median ${median} ms over ${runs} runs (all: ${times[*]})"
echo "resident memory after start: native ${native} KiB, web processes ${web} KiB (total $((native + web)) KiB)"
