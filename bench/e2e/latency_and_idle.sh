#!/usr/bin/env bash
# Two whole-program figures, run inside tests/desktop/session.sh:
#  - latency: from the second click on the microphone button (end of a 10-second recording) to
#    the note present in the target program's field, with the stand-in backend answering at once;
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

# The target program reads commands from a pipe and writes one answer line each to a file.
mkfifo "$work/target.in"
"$build/tests/desktop/target_app/velmora_target_app" <"$work/target.in" >"$work/target.out" 2>/dev/null &
target=$!
exec {target_in}>"$work/target.in"
for _ in $(seq 1 300); do grep -q '^ready' "$work/target.out" 2>/dev/null && break; sleep 0.1; done
target_cmd() {
  local before
  before="$(wc -l <"$work/target.out")"
  echo "$1" >&"$target_in"
  for _ in $(seq 1 2000); do
    [[ "$(wc -l <"$work/target.out")" -gt "$before" ]] && break
    sleep 0.002
  done
  tail -n 1 "$work/target.out"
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

at=""
for _ in $(seq 1 150); do
  at="$(xwininfo -root -tree | awk '/"Velmora": \("velmora" "Velmora"\)  196x106\+/ {print $NF; exit}')"
  [[ -n "$at" && "$at" != "+0+0" ]] && break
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

for run in 1 2 3; do
  target_cmd 'set notes ""' >/dev/null
  target_cmd "focus notes" >/dev/null
  sleep 1
  xdotool mousemove "$bx" "$by" click 1
  sleep 10
  start="$(date +%s%N)"
  xdotool mousemove "$bx" "$by" click 1
  for _ in $(seq 1 6000); do
    [[ "$(target_cmd get | jq -r .notes)" != "" ]] && break
    sleep 0.005
  done
  end="$(date +%s%N)"
  echo "run $run: second click to note in the field: $(((end - start) / 1000000)) ms (the stand-in backend answers at once)"
  sleep 3
done
