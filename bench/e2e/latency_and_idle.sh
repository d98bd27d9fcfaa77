#!/usr/bin/env bash
# Two whole-program figures, run inside tests/desktop/session.sh:
#  - latency: from the second click on the microphone button (end of a 10-second recording) to
#    the note present in the target program's field, with the stand-in backend answering at once,
#    over RUNS dictations (10 unless set; 0: none), each broken down into its steps. The program
#    is started one second before the first click, or as soon as its button shows when that takes
#    longer, as a user starts it and dictates; the first dictation after start is reported apart
#    from the rest;
#  - idle CPU: over IDLE_SECONDS (60 unless set; 0: none) of a program started anew doing nothing
#    with its overlay shown, as a share of one core, for the native process, its accessibility
#    helper and its web processes, and their sum.
# The load average is printed at the start and at the end.
#
#   tests/desktop/session.sh bench/e2e/latency_and_idle.sh BUILD_DIR
#   RUNS=0 tests/desktop/session.sh bench/e2e/latency_and_idle.sh BUILD_DIR     (idle alone)
set -euo pipefail
build="$(cd "$1" && pwd)"
runs="${RUNS:-10}"
idle_seconds="${IDLE_SECONDS:-60}"
work="$VELMORA_SESSION_DIR/bench"
mkdir -p "$work"

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=bench/e2e/dictation_desktop.sh
source "$here/dictation_desktop.sh"
# shellcheck source=bench/support/side_by_side.sh
source "$here/../support/side_by_side.sh"
echo "load average at start: $(load_average)"
start_spoken_microphone "$work"

# The target program answers each command with one line. The note is polled without starting
# a process per poll, so that looking does not slow down what is looked at.
coproc TARGET { "$build/tests/desktop/target_app/velmora_target_app" 2>/dev/null; }
target=$TARGET_PID
read -r -t 30 ready <&"${TARGET[0]}" || true
[[ "${ready:-}" == ready ]] || { echo "target program did not start"; exit 1; }
answer=""
target_cmd() {
  echo "$1" >&"${TARGET[1]}"
  read -r -t 10 answer <&"${TARGET[0]}"
}
prepare_target() {
  target_cmd 'set notes ""'
  target_cmd "focus notes"
}

now_ms() { date +%s%3N; }
# Starts the program (or starts it again after stop_program) and waits until its overlay's page
# shows the microphone button; sets started_ms, the moment it was started.
program_ready() {
  started_ms=$(now_ms)
  if [[ -z "$backend" ]]; then start_program "$build" "$work"; else launch_program "$build" "$work"; fi
  find_microphone_button 600
  wait_for_button blue || { echo "the overlay's page never showed the microphone button" >&2; exit 1; }
}
stop_program() {
  local tree
  tree="$velmora $(descendants "$velmora")"
  kill "$velmora" 2>/dev/null || true
  wait "$velmora" 2>/dev/null || true
  for _ in $(seq 1 100); do
    # shellcheck disable=SC2086
    kill -0 $tree 2>/dev/null || break
    sleep 0.05
  done
}
velmora="" backend=""
start_pointer
trap 'kill $velmora $backend $speaker $target 2>/dev/null' EXIT

# Each dictation's steps come from the program's log lines (VELMORA_LOG=debug, as the session
# sets it) between the click and the note; dictation_steps.awk says which lines mark what.
: >"$work/steps"
: >"$work/totals"
if ((runs > 0)); then
  prepare_target
  program_ready
  # The user clicks about a second after starting the program, or once its button shows.
  while (($(now_ms) - started_ms < 1000)); do sleep 0.01; done
  first_click_after_ms=$(($(now_ms) - started_ms))
fi
for run in $(seq 1 "$runs"); do
  if ((run > 1)); then
    prepare_target
    sleep 1
  fi
  click_microphone
  sleep 10
  lines_before="$(wc -l <"$work/velmora.log")"
  click_microphone
  start=$((click_us / 1000))
  end=0
  for _ in $(seq 1 6000); do
    target_cmd get
    if [[ "$answer" != *'"notes":""'* ]]; then
      # The target program notes when its field last changed: the note's arrival, free of how
      # quickly this script looks and of the target answering late while it reports the change.
      target_cmd "changed notes"
      end=$((answer / 1000))
      break
    fi
    sleep 0.002
  done
  # The program's last lines of this dictation (its answer) may follow the note by a moment.
  sleep 1
  steps="$(tail -n +"$((lines_before + 1))" "$work/velmora.log" |
    awk -v click="$start" -v note="$end" -f "$here/dictation_steps.awk")"
  echo "$steps" >>"$work/steps"
  if ((end > 0)); then echo "$((end - start))"; else echo -; fi >>"$work/totals"
  if ((end > 0)); then
    echo "run $run: second click to note in the field: $((end - start)) ms (the stand-in backend answers at once)"
  else
    echo "run $run: no note in the field"
  fi
  echo "  $steps"
  sleep 2
done
if ((runs > 0)); then
  # Median and maximum of the lines $1 to $2 of the totals, and how many of them had a note.
  figures() {
    local values
    values="$(sed -n "$1,$2p" "$work/totals" | grep -v -- -)" || true
    # shellcheck disable=SC2086  # one number a line
    echo "median $(median $values) ms, max $(sort -n <<<"$values" | tail -n 1) ms ($(grep -c . <<<"$values" || true) with a note)"
  }
  echo "second click to note in the field (goal: median <= 150 ms, max <= 300 ms, quiet machine):"
  echo "  all $runs dictations: $(figures 1 "$runs")"
  echo "  first dictation after start (first click ${first_click_after_ms} ms after the program started): $(head -n 1 "$work/totals") ms"
  echo "    its steps: $(head -n 1 "$work/steps")"
  ((runs == 1)) || echo "  the other $((runs - 1)): $(figures 2 "$runs")"
  echo "steps over $runs runs:"
  awk -f "$here/step_figures.awk" "$work/steps"
fi

if ((idle_seconds > 0)); then
  # Idle is taken on a program of its own, started anew, whether dictations ran before or not.
  if ((runs > 0)); then stop_program; fi
  prepare_target
  program_ready
  sleep 5
  hz="$(getconf CLK_TCK)"
  # The native process, and every process it started: its accessibility helper, its web processes.
  processes="$velmora $(descendants "$velmora")"
  declare -A before
  for p in $processes; do before[$p]="$(cpu_ticks "$p")"; done
  sleep "$idle_seconds"
  declare -A share
  gone=""
  for p in $processes; do
    name="$(cat "/proc/$p/comm" 2>/dev/null)" || { gone+=" $p"; continue; }
    case "$name" in
      velmora) kind=native ;;
      velmora-atspi-h*) kind="accessibility helper" ;;
      WebKit*) kind="web processes" ;;
      *) kind="$name" ;;
    esac
    share[$kind]=$((${share[$kind]:-0} + $(cpu_ticks "$p") - ${before[$p]}))
  done
  percent() { awk -v t="$1" -v hz="$hz" -v s="$idle_seconds" 'BEGIN {printf "%.2f", 100 * t / hz / s}'; }
  line="" total=0
  for kind in native "accessibility helper" "web processes"; do
    line+="$kind $(percent "${share[$kind]:-0}") %, "
    total=$((total + ${share[$kind]:-0}))
    unset "share[$kind]"
  done
  for kind in "${!share[@]}"; do
    line+="$kind $(percent "${share[$kind]}") %, "
    total=$((total + share[$kind]))
  done
  echo "idle CPU over $idle_seconds s of a program just started, from 5 s after its overlay showed: ${line%, } of one core; sum $(percent "$total") % (goal <= 0.3 %)"
  [[ -z "$gone" ]] || echo "  processes that ended during the span, not counted:$gone"
  echo "  counted: $(for p in $processes; do printf '%s(%s) ' "$(cat "/proc/$p/comm" 2>/dev/null)" "$p"; done)"
fi
echo "load average at end: $(load_average)"
