#!/usr/bin/env bash
# Twenty dictations in a row, each into a program started one second before the note goes in:
# the first click starts the recording, three seconds later the target program is started, one
# second after that its multi-line field is focused and the second click ends the recording. Measured: from the second
# click to the note present in the new program's field, with the stand-in backend answering at
# once; each run, then the median and the maximum. Run inside tests/desktop/session.sh:
#
#   tests/desktop/session.sh bench/e2e/insertion_latency.sh BUILD_DIR [LOG_DIR]
#
# LOG_DIR (optional) keeps the program's log (its lines carry times with VELMORA_LOG=debug, which
# the session sets) and the per-run figures, to see where the time goes.
set -euo pipefail
build="$(cd "$1" && pwd)"
logs="${2:-}"
runs="${RUNS:-20}"
work="$VELMORA_SESSION_DIR/bench"
mkdir -p "$work"

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=bench/e2e/dictation_desktop.sh
source "$here/dictation_desktop.sh"
start_spoken_microphone "$work"
start_program "$build" "$work"
start_pointer
target=""
finish() {
  kill $velmora $backend $speaker $target 2>/dev/null || true
  if [[ -n "$logs" ]]; then
    mkdir -p "$logs"
    cp "$work/velmora.log" "$work/runs.txt" "$logs/" 2>/dev/null || true
  fi
}
trap finish EXIT

note=$'Anamneza: Glavobolja dva dana, bez mučnine. \n\nKlinički nalaz: Pritisak 120/80, neurološki uredan. \n\nPredlog terapije: Nije navedeno.'

# The target program of run $1, driven over a pipe; its answers go to a file, one line each.
start_target() {
  local in="$work/target-$1.in"
  target_out="$work/target-$1.out"
  mkfifo "$in"
  "$build/tests/desktop/target_app/velmora_target_app" <"$in" >"$target_out" 2>/dev/null &
  target=$!
  exec {target_in}>"$in"
}
target_cmd() {
  local before
  before="$(wc -l <"$target_out")"
  echo "$1" >&"$target_in"
  for _ in $(seq 1 2000); do
    [[ "$(wc -l <"$target_out")" -gt "$before" ]] && break
    sleep 0.002
  done
  tail -n 1 "$target_out"
}
stop_target() {
  echo quit >&"$target_in" 2>/dev/null || true
  exec {target_in}>&-
  wait "$target" 2>/dev/null || true
  target=""
}

# The overlay at its home and its page painted (the microphone button blue).
find_microphone_button 300
wait_for_button blue || { echo "the overlay's page never showed the microphone button" >&2; exit 1; }

: >"$work/runs.txt"
failed=0
for run in $(seq 1 "$runs"); do
  click_microphone
  wait_for_button red || { echo "run $run: the recording never started" >&2; exit 1; }
  # A few seconds of speech first: the recorder opens the input a while after the click.
  sleep 3
  started="$(date +%s%N)"
  start_target "$run"
  for _ in $(seq 1 300); do grep -q '^ready' "$target_out" 2>/dev/null && break; sleep 0.01; done
  # The program is one second old when its field is focused and the recording ends.
  while (($(date +%s%N) - started < 1000000000)); do sleep 0.01; done
  log_at="$(stat -c %s "$work/velmora.log")"
  target_cmd "focus notes" >/dev/null
  # The note goes into the field the focus monitor stored last, and the monitor looks every
  # 100 ms. A user's click into the field comes that long and more before the note (the pointer
  # travels to the overlay, the recording stops, the upload answers); here the focus and the
  # click are milliseconds apart and the backend answers at once, so without this wait the note
  # went into the field focused at the program's start in about one run of three.
  stored=""
  for _ in $(seq 1 500); do
    tail -c +$((log_at + 1)) "$work/velmora.log" | grep -A 1 "DETECTED.*Name: 'Notes field'" |
      grep -q 'stored for text insertion' && { stored=yes; break; }
    sleep 0.01
  done
  [[ -n "$stored" ]] || echo "run $run: the program never stored the notes field" | tee -a "$work/runs.txt"
  click_microphone
  click="${click_us}000"
  echo "$(date -d "@${click:0:10}.${click:10}" +%T.%N) run $run: second click" >>"$work/runs.txt"
  landed=""
  for _ in $(seq 1 4000); do
    landed="$(target_cmd get | jq -r .notes)"
    [[ -n "$landed" ]] && break
    sleep 0.005
  done
  # The target program notes when its field last changed: the note's arrival, free of how
  # slowly this script polls on a loaded machine.
  arrived_us="$(target_cmd "changed notes")"
  if [[ "$landed" == "$note" ]]; then
    ms=$(((arrived_us * 1000 - click) / 1000000))
    echo "$(date -d "@${arrived_us:0:10}.${arrived_us:10}" +%T.%N) run $run: the note arrived" >>"$work/runs.txt"
    echo "run $run: second click to note in the field: $ms ms" | tee -a "$work/runs.txt"
  else
    # Where the note went instead: the one-line field, or nowhere in this program.
    echo "run $run: the notes field holds '$landed'; the program's fields: $(target_cmd get)" |
      tee -a "$work/runs.txt"
    failed=$((failed + 1))
  fi
  stop_target
  # The dictation's end ("Gotovo!", then the status window hides) before the next one starts.
  wait_for_button blue || true
  sleep 2.5
done

awk '/second click to note/ {print $(NF - 1)}' "$work/runs.txt" | sort -n |
  awk -v failed="$failed" '{v[NR] = $1} END {
    if (NR == 0) { print "no run put the note in the field"; exit }
    printf "%d runs: median %d ms, maximum %d ms (goal: maximum <= 500 ms); %d runs without the note\n",
      NR, (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2), v[NR], failed }' |
  tee -a "$work/runs.txt"
