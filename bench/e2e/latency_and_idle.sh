#!/usr/bin/env bash
# Two whole-program figures, run inside tests/desktop/session.sh:
#  - latency: from the second click on the microphone button (end of a 10-second recording) to
#    the note present in the target program's field, with the stand-in backend answering at once,
#    over RUNS dictations (10 unless set), each broken down into its steps;
#  - idle CPU: the program's own CPU time over 60 seconds of doing nothing (focus monitor polling),
#    as a share of one core, for the native process and for its web processes.
#
#   tests/desktop/session.sh bench/e2e/latency_and_idle.sh BUILD_DIR
set -euo pipefail
build="$(cd "$1" && pwd)"
work="$VELMORA_SESSION_DIR/bench"
mkdir -p "$work"

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=bench/e2e/dictation_desktop.sh
source "$here/dictation_desktop.sh"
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

start_program "$build" "$work"
start_pointer
trap 'kill $velmora $backend $speaker $target 2>/dev/null' EXIT
find_microphone_button 600

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
web_pids() { pgrep -P "$velmora" -f WebKit || true; }
sleep 5
hz="$(getconf CLK_TCK)"
native_before="$(cpu_ticks "$velmora")"
web_before=0; for p in $(web_pids); do web_before=$((web_before + $(cpu_ticks "$p"))); done
sleep "${IDLE_SECONDS:-60}"
native_after="$(cpu_ticks "$velmora")"
web_after=0; for p in $(web_pids); do web_after=$((web_after + $(cpu_ticks "$p"))); done
echo "idle CPU over ${IDLE_SECONDS:-60} s: native $(awk -v t=$((native_after - native_before)) -v hz="$hz" -v s="${IDLE_SECONDS:-60}" 'BEGIN {printf "%.2f", 100 * t / hz / s}') % of one core, web processes $(awk -v t=$((web_after - web_before)) -v hz="$hz" -v s="${IDLE_SECONDS:-60}" 'BEGIN {printf "%.2f", 100 * t / hz / s}') %"

# Each dictation's steps come from the program's log lines (VELMORA_LOG=debug, as the session
# sets it) between the click and the note; dictation_steps.awk says which lines mark what.
: >"$work/steps"
for run in $(seq 1 "${RUNS:-10}"); do
  target_cmd 'set notes ""'
  target_cmd "focus notes"
  sleep 1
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
  if ((end > 0)); then
    echo "run $run: second click to note in the field: $((end - start)) ms (the stand-in backend answers at once)"
  else
    echo "run $run: no note in the field"
  fi
  echo "  $steps"
  sleep 2
done
echo "steps over ${RUNS:-10} runs:"
awk -f "$here/step_figures.awk" "$work/steps"
