# shellcheck shell=bash
# shellcheck disable=SC2034  # speaker, backend, velmora, bx, by, pointer, click_us: for the bench
# The desktop the dictation benches run on, sourced by them inside tests/desktop/session.sh:
#
#   start_spoken_microphone WORK         a default input that keeps saying one sentence ($speaker)
#   start_program BUILD WORK             the stand-in backend ($backend) and the program ($velmora),
#                                        signed in, summarising; its log in WORK/velmora.log
#   launch_program BUILD WORK            the program alone again, after it was stopped; its log
#                                        goes on in WORK/velmora.log
#   find_microphone_button TRIES         waits until the overlay stands at its home; sets bx, by
#   wait_for_button blue|red             waits until the button shows idle (blue) or recording
#                                        (red); fails after 15 s
#   start_pointer                        a pointer process that takes commands on a pipe
#   click_microphone                     clicks the button; click_us: the epoch microseconds just
#                                        before the click went out
#
# The pointer is one xdotool process for the whole bench: starting a process costs tens of
# milliseconds on a busy machine, which a click timed from before its start would count.

start_spoken_microphone() {
  espeak-ng -v sr -s 150 -w "$1/speech.wav" "Pacijent se žali na glavobolju već dva dana." 2>/dev/null
  pactl load-module module-null-sink sink_name=mic_feed >/dev/null
  pactl load-module module-virtual-source source_name=bench_mic master=mic_feed.monitor >/dev/null
  pactl set-default-source bench_mic
  # One endless stream at a short latency, as a microphone hears: a null sink that nothing asks
  # for less renders in blocks of up to two seconds, and a capture opened then hears nothing
  # until the next one.
  sox -q "$1/speech.wav" -t raw -e signed-integer -b 16 -c 1 -r 48000 - repeat - 2>/dev/null |
    pacat --latency-msec=20 -d mic_feed --raw --format=s16le --rate=48000 --channels=1 >/dev/null 2>&1 &
  speaker=$!
}

start_program() {
  local build="$1" work="$2" app_data="$XDG_DATA_HOME/com.halvorn.app" port=""
  mkdir -p "$app_data"
  printf '{\n  "access_token": "bench",\n  "refresh_token": "bench",\n  "user_id": "u",\n  "email": "b@example.org"\n}' >"$app_data/user_session.json"
  printf '{\n  "summarization_enabled": true,\n  "selected_microphone": null\n}' >"$app_data/settings.json"
  "$build/velmora_fake_backend" --port 0 >"$work/backend.out" 2>&1 &
  backend=$!
  for _ in $(seq 1 100); do
    # The backend makes its output file a moment after it starts; until then awk fails, which
    # must not end a bench that stops at the first failure.
    port="$(awk '/^listening on / {print $3}' "$work/backend.out" 2>/dev/null)" || true
    [[ -n "$port" ]] && break
    sleep 0.05
  done
  : >"$work/velmora.log"
  launch_program "$build" "$work"
}

launch_program() {
  local port
  port="$(awk '/^listening on / {print $3}' "$2/backend.out")"
  (cd "$2" && BACKEND_URL="http://127.0.0.1:$port" exec "$1/velmora") >>"$2/velmora.log" 2>&1 &
  velmora=$!
}

# The overlay is mapped elsewhere first and then moved to its place: bottom centre, 70 pixels
# above the screen's lower edge.
find_microphone_button() {
  local at="" home="+$(((1920 - 196) / 2))+$((1080 - 106 - 70))" x y
  for _ in $(seq 1 "$1"); do
    # A window that goes away while the tree is walked fails the walk (X error "Bad Window"),
    # as windows come and go during start-up: look again.
    at="$(xwininfo -root -tree 2>/dev/null | awk '/"Velmora": \("velmora" "Velmora"\)  196x106\+/ {print $NF; exit}')" || true
    [[ "$at" == "$home" ]] && break
    sleep 0.1
  done
  x="${at#+}"; x="${x%%+*}"; y="${at##*+}"
  bx=$((x + 98)); by=$((y + 68))
}

pixel() { convert x:root -crop "1x1+$1+$2" -depth 8 txt:- 2>/dev/null | sed -n 's/.*(\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1 \2 \3/p' | head -1; }
wait_for_button() {
  local r g b
  for _ in $(seq 1 150); do
    read -r r g b <<<"$(pixel $((bx - 14)) "$by")"
    if [[ -n "$b" ]]; then
      [[ "$1" == blue && "$b" -gt 150 && "$r" -lt 100 ]] && return 0
      [[ "$1" == red && "$r" -gt 150 && "$b" -lt 120 ]] && return 0
    fi
    sleep 0.1
  done
  return 1
}

start_pointer() {
  exec {pointer}> >(exec xdotool - >/dev/null 2>&1)
}

click_microphone() {
  echo "mousemove $bx $by" >&"$pointer"
  click_us="${EPOCHREALTIME/./}"
  echo "click 1" >&"$pointer"
}
