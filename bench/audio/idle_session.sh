#!/usr/bin/env bash
# Runs the idle benchmark twice against the session's daemon, which has three capture sources:
# once with the monitor polling, once with monitoring stopped. Prints each figure with the
# daemon's own CPU over the same run, then the difference of the two.
#   idle_session.sh BENCH_BINARY SECONDS   (inside tests/desktop/session.sh)
set -euo pipefail
bench="$1"
seconds="$2"

add_source() {
  pactl load-module module-virtual-source source_name="$1" master=velmora_null.monitor \
    "source_properties='device.description=\"$2\"'" >/dev/null
}
add_source usb_mic "Microphone (2- USB Audio Device)"
add_source headset "Headset Microphone (Jabra Evolve 40)"
add_source array "Microphone Array (Realtek(R) Audio)"

server="$(pgrep -f "socket=$PULSE_RUNTIME_PATH/native" | head -n 1)"
hz="$(getconf CLK_TCK)"
server_ticks() { awk '{print $14 + $15}' "/proc/$server/stat"; }

declare -A share
for mode in monitoring stopped; do
  ticks_before="$(server_ticks)"
  start="$(date +%s%N)"
  line="$("$bench" "$mode" "$seconds")"
  elapsed_ns=$(($(date +%s%N) - start))
  ticks_after="$(server_ticks)"
  server_share="$(awk -v t=$((ticks_after - ticks_before)) -v hz="$hz" -v ns="$elapsed_ns" \
    'BEGIN {printf "%.3f", 100 * (t / hz) / (ns / 1e9)}')"
  echo "$line; audio server over the same run: $server_share % of one core"
  share[$mode]="$(awk '{print $2}' <<<"$line")"
done
awk -v a="${share[monitoring]}" -v b="${share[stopped]}" \
  'BEGIN {printf "difference: %.3f %% of one core (goal <= 0.2 %%)\n", a - b}'
