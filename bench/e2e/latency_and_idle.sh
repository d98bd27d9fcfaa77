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

espeak-ng -v sr -s 150 -w "$work/speech.wav" "Pacijent se žali na glavobolju već dva dana." 2>/dev/null
pactl load-module module-null-sink sink_name=mic_feed >/dev/null
pactl load-module module-virtual-source source_name=bench_mic master=mic_feed.monitor >/dev/null
pactl set-default-source bench_mic
(while true; do paplay -d mic_feed "$work/speech.wav" || sleep 0.2; done) >/dev/null 2>&1 &
speaker=$!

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

app_data="$XDG_DATA_HOME/com.halvorn.app"
mkdir -p "$app_data"
printf '{\n  "access_token": "bench",\n  "refresh_token": "bench",\n  "user_id": "u",\n  "email": "b@example.org"\n}' >"$app_data/user_session.json"
printf '{\n  "summarization_enabled": true,\n  "selected_microphone": null\n}' >"$app_data/settings.json"
"$build/velmora_fake_backend" --port 0 >"$work/backend.out" 2>&1 &
backend=$!
for _ in $(seq 1 100); do port="$(awk '/^listening on / {print $3}' "$work/backend.out")"; [[ -n "$port" ]] && break; sleep 0.05; done
(cd "$work" && BACKEND_URL="http://127.0.0.1:$port" exec "$build/velmora") >"$work/velmora.log" 2>&1 &
velmora=$!
trap 'kill $velmora $backend $speaker $target 2>/dev/null' EXIT

# The overlay is mapped elsewhere first and then moved to its place: bottom centre, 70 pixels
# above the screen's lower edge.
at=""
home="+$(((1920 - 196) / 2))+$((1080 - 106 - 70))"
for _ in $(seq 1 600); do
  at="$(xwininfo -root -tree | awk '/"Velmora": \("velmora" "Velmora"\)  196x106\+/ {print $NF; exit}')"
  [[ "$at" == "$home" ]] && break
  sleep 0.1
done
x="${at#+}"; x="${x%%+*}"; y="${at##*+}"
bx=$((x + 98)); by=$((y + 68))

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
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
: >"$work/steps"
for run in $(seq 1 "${RUNS:-10}"); do
  target_cmd 'set notes ""'
  target_cmd "focus notes"
  sleep 1
  xdotool mousemove "$bx" "$by" click 1
  sleep 10
  lines_before="$(wc -l <"$work/velmora.log")"
  start="$(date +%s%3N)"
  xdotool mousemove "$bx" "$by" click 1
  for _ in $(seq 1 6000); do
    target_cmd get
    [[ "$answer" == *'"notes":""'* ]] || break
    sleep 0.002
  done
  end="$(date +%s%3N)"
  # The program's last lines of this dictation (its answer) may follow the note by a moment.
  sleep 1
  steps="$(tail -n +"$((lines_before + 1))" "$work/velmora.log" |
    awk -v click="$start" -v note="$end" -f "$here/dictation_steps.awk")"
  echo "$steps" >>"$work/steps"
  echo "run $run: second click to note in the field: $((end - start)) ms (the stand-in backend answers at once)"
  echo "  $steps"
  sleep 2
done
echo "steps over ${RUNS:-10} runs:"
awk -f "$here/step_figures.awk" "$work/steps"
