#!/usr/bin/env bash
# Runs the idle benchmark against the session's daemon, which has three capture sources, with the
# monitor polling and with monitoring stopped, in turns for ROUNDS rounds. Prints each run with
# the daemon's own CPU over the same run, then each mode's median and the difference and ratio
# of the two medians, with the load average at the start and at the end.
#   idle_session.sh BENCH_BINARY SECONDS ROUNDS   (inside tests/desktop/session.sh)
set -euo pipefail
bench="$1"
seconds="$2"
rounds="$3"
# shellcheck source=bench/support/side_by_side.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/side_by_side.sh"
echo "load average at start: $(load_average)"

add_source() {
  pactl load-module module-virtual-source source_name="$1" master=velmora_null.monitor \
    "source_properties='device.description=\"$2\"'" >/dev/null
}
add_source usb_mic "Microphone (2- USB Audio Device)"
add_source headset "Headset Microphone (Jabra Evolve 40)"
add_source array "Microphone Array (Realtek(R) Audio)"

server="$(pgrep -f "socket=$PULSE_RUNTIME_PATH/native" | head -n 1)"
hz="$(getconf CLK_TCK)"

echo "device monitor idle over $seconds s, $rounds rounds in turns (monitoring, stopped)"
declare -A program server_share
for round in $(seq 1 "$rounds"); do
  for mode in $(turn_order "$round" monitoring stopped); do
    ticks_before="$(cpu_ticks "$server")"
    start="$(date +%s%N)"
    line="$("$bench" "$mode" "$seconds")"
    elapsed_ns=$(($(date +%s%N) - start))
    ticks_after="$(cpu_ticks "$server")"
    share="$(awk -v t=$((ticks_after - ticks_before)) -v hz="$hz" -v ns="$elapsed_ns" \
      'BEGIN {printf "%.3f", 100 * (t / hz) / (ns / 1e9)}')"
    echo "  round $round: $line; audio server over the same run: $share % of one core"
    program[$mode]+=" $(awk '{print $2}' <<<"$line")"
    server_share[$mode]+=" $share"
  done
done
for mode in monitoring stopped; do
  # shellcheck disable=SC2086  # the lists are numbers separated by spaces
  printf '%s: median %.3f %% of one core (all:%s), audio server median %.3f %%\n' "$mode" \
    "$(median ${program[$mode]})" "${program[$mode]}" "$(median ${server_share[$mode]})"
done
# shellcheck disable=SC2086
awk -v a="$(median ${program[monitoring]})" -v b="$(median ${program[stopped]})" 'BEGIN {
  printf "difference of medians: %.3f %% of one core (goal <= 0.2 %%); ratio of medians: %s\n",
    a - b, (b > 0) ? sprintf("%.1f", a / b) : "- (stopped at 0)" }'
echo "load average at end: $(load_average)"
