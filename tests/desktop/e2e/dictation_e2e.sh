#!/usr/bin/env bash
# A dictation from the click on the overlay's microphone button to the note in another program's
# text field, with real parts only: the program as built, WebKitGTK recording from a PulseAudio
# source that plays spoken Serbian, the stand-in backend on 127.0.0.1, AT-SPI insertion into a
# GTK program. Runs inside tests/desktop/session.sh.
#
#   dictation_e2e.sh BUILD_DIR ARTIFACT_DIR
set -euo pipefail

build="$(cd "$1" && pwd)"
artifacts="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
mkdir -p "$artifacts"
work="$VELMORA_SESSION_DIR/e2e"
mkdir -p "$work"
# tesseract's threads wait for each other by spinning: on a busy machine one reading of the
# settings window took minutes instead of a second and a half.
export OMP_THREAD_LIMIT=1
failures=0
passes=0

log() { echo "e2e: $*"; }
fail() {
  log "FAIL: $*"
  failures=$((failures + 1))
}
pass() {
  log "ok: $*"
  passes=$((passes + 1))
}

# --- microphones that speak: each a null sink fed with espeak-ng over and over, and a capture
# source on its monitor. $1 = the source's name, $2 = its description, $3 = what it hears.
# The feed is one endless stream at a short latency: a null sink that nothing asks for less
# (between two plays of a file, say) renders in blocks of up to two seconds, and a capture
# opened then hears nothing until the next block, which no real microphone does.
speakers=""
add_speaking_source() {
  local feed="$1_feed"
  espeak-ng -v sr -s 150 -w "$work/$1.wav" "$3" 2>/dev/null
  pactl load-module module-null-sink sink_name="$feed" >/dev/null
  pactl load-module module-virtual-source source_name="$1" master="$feed.monitor" \
    "source_properties=\"device.description='$2'\"" >/dev/null
  sox -q "$work/$1.wav" -t raw -e signed-integer -b 16 -c 1 -r 48000 - repeat - 2>/dev/null |
    pacat --latency-msec=20 -d "$feed" --raw --format=s16le --rate=48000 --channels=1 >/dev/null 2>&1 &
  speakers+=" $!"
}
add_speaking_source velmora_mic Test-Mikrofon "Pacijent se žali na glavobolju već dva dana."
pactl set-default-source velmora_mic

# --- the program that receives the note, with its multi-line field focused.
# E2E_TARGET_GDK_BACKEND=wayland opens it natively on a Wayland session, out of reach of X11.
target_env=()
[[ -n "${E2E_TARGET_GDK_BACKEND:-}" ]] && target_env=(env GDK_BACKEND="$E2E_TARGET_GDK_BACKEND")
coproc TARGET { "${target_env[@]}" "$build/tests/desktop/target_app/velmora_target_app"; }
read -r -t 30 ready <&"${TARGET[0]}" || true
[[ "${ready:-}" == ready ]] || { log "target program did not start"; exit 1; }
if [[ "${E2E_TARGET_GDK_BACKEND:-}" == wayland ]]; then
  if xwininfo -root -tree | grep -qF '"Velmora target"'; then
    fail "the target program has an X11 window"
  else
    pass "the target program runs natively on Wayland"
  fi
fi
target_cmd() {
  echo "$1" >&"${TARGET[1]}"
  local answer
  read -r -t 10 answer <&"${TARGET[0]}"
  echo "$answer"
}

watcher=""
velmora=""
backend=""
cleanup() {
  for pid in $velmora $backend $watcher $speakers; do kill "$pid" 2>/dev/null || true; done
  echo quit >&"${TARGET[1]}" 2>/dev/null || true
  wait 2>/dev/null || true
  # Each program's log (VELMORA_LOG from the session), the backend's journal and the status
  # watcher's record go beside the screenshots.
  cp "$work"/*.log "$work"/*.backend "$work"/*.journal "$work"/*.status "$artifacts/" 2>/dev/null || true
}
trap cleanup EXIT

app_data="$XDG_DATA_HOME/com.halvorn.app"

# Starts the backend and the program for one case: $1 = case name, $2 = summarisation flag,
# $3 = extra backend flags, $4 = the PulseAudio source the user chose (none: no choice).
start_case() {
  local name="$1" summarize="$2" backend_flags="$3" microphone="${4:-}"
  rm -rf "$app_data"
  mkdir -p "$app_data"
  printf '{\n  "access_token": "e2e-token",\n  "refresh_token": "e2e-refresh",\n  "user_id": "u-1",\n  "email": "lekar@example.org"\n}' \
    >"$app_data/user_session.json"
  local choice=null
  if [[ -n "$microphone" ]]; then
    choice="\"$microphone\""
    # Both files as a choice made in the settings window leaves them.
    printf '{\n  "selected_microphone": %s,\n  "auto_selection_enabled": false,\n  "settings_version": 1\n}' \
      "$choice" >"$app_data/device_settings.json"
  fi
  printf '{\n  "summarization_enabled": %s,\n  "selected_microphone": %s\n}' "$summarize" "$choice" \
    >"$app_data/settings.json"
  journal="$work/$name.journal"
  : >"$journal"
  "$build/velmora_fake_backend" --port 0 --journal "$journal" $backend_flags >"$work/$name.backend" 2>&1 &
  backend=$!
  local port=""
  for _ in $(seq 1 100); do
    # The backend's output file is made by its own process a moment after the start; until
    # then awk fails, which must not end the test.
    port="$(awk '/^listening on / {print $3}' "$work/$name.backend" 2>/dev/null)" || true
    [[ -n "$port" ]] && break
    sleep 0.05
  done
  status_log="$work/$name.status"
  : >"$status_log"
  "$here/status_watch.sh" "$status_log" "$work/$name-status" &
  watcher=$!
  # The running program's log: a case's later dictations, named apart, are still in it.
  program_log="$artifacts/$name.velmora.log"
  (cd "$work" && BACKEND_URL="http://127.0.0.1:$port" exec "$build/velmora") >"$program_log" 2>&1 &
  velmora=$!
}

stop_case() {
  kill "$velmora" "$backend" "$watcher" 2>/dev/null || true
  wait "$velmora" "$backend" "$watcher" 2>/dev/null || true
  velmora="" backend="" watcher=""
}

# The overlay's outer rectangle: the program's window 196 pixels wide.
overlay_geometry() {
  xwininfo -root -tree | awk '/"Velmora": \("velmora" "Velmora"\)  196x106\+/ {print $NF; exit}'
}

# Waits until the overlay stands where the program places it: bottom centre, 70 pixels above
# the screen's lower edge. It is mapped somewhere else first and moved by the program's setup, so
# any other position may be a passing one.
wait_for_overlay() {
  local home="+$(((1920 - 196) / 2))+$((1080 - 106 - 70))" at=""
  for _ in $(seq 1 300); do
    at="$(overlay_geometry)"
    if [[ "$at" == "$home" ]]; then
      echo "$at"
      return 0
    fi
    sleep 0.1
  done
  log "the overlay is at '${at}', not at $home" >&2
  return 1
}

# Waits until the target's multi-line field holds $1 (or 40 s pass); prints the fields as JSON.
# A note typed key by key is seen part-way, so only the whole text ends the wait.
wait_for_notes() {
  local fields
  for _ in $(seq 1 400); do
    fields="$(target_cmd get)"
    if [[ "$(jq -r .notes <<<"$fields")" == "$1" ]]; then
      echo "$fields"
      return 0
    fi
    sleep 0.1
  done
  echo "$fields"
  return 1
}

# XWayland keeps no picture of its root window (reading it fails): no screenshots there.
shot() {
  [[ -z "${WAYLAND_DISPLAY:-}" ]] || return 0
  import -window root "$artifacts/$1.png" 2>/dev/null || true
}

# Waits until the file has a line holding the text (or 30 s pass).
wait_for_log() {
  for _ in $(seq 1 300); do
    grep -qF "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# The colour of one screen pixel as "R G B" (0-255). XWayland keeps no picture of its root
# window: there the overlay's own is read.
pixel() {
  local source=root x="$1" y="$2" at
  if [[ -n "${WAYLAND_DISPLAY:-}" ]]; then
    source="$(xwininfo -root -tree | awk '/"Velmora": \("velmora" "Velmora"\)  196x106\+/ {print $1; exit}')"
    at="$(overlay_geometry)"
    at="${at#+}"
    x=$((x - ${at%%+*})) y=$((y - ${at##*+}))
  fi
  # Killed when stuck: reading a window that goes away can leave it holding the X server grabbed.
  timeout -s KILL 5 convert "x:$source" -crop "1x1+$x+$y" -depth 8 txt:- 2>/dev/null |
    sed -n 's/.*(\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1 \2 \3/p' | head -1
}

# Waits until the pixel at ($1, $2) is mostly blue (the idle button) or mostly red (recording).
wait_for_colour() {
  local x="$1" y="$2" want="$3" r g b
  for _ in $(seq 1 150); do
    read -r r g b <<<"$(pixel "$x" "$y")"
    if [[ -n "$b" ]]; then
      if [[ "$want" == blue && "$b" -gt 150 && "$r" -lt 100 ]]; then return 0; fi
      if [[ "$want" == red && "$r" -gt 150 && "$b" -lt 120 ]]; then return 0; fi
    fi
    sleep 0.2
  done
  return 1
}

# One dictation: focus the target, click the microphone, speak for a while, click again. $2 is
# run while the recording lasts instead of a plain wait of its length.
dictate() {
  local name="$1" while_recording="${2:-sleep 4}" at x y
  target_cmd 'set notes ""' >/dev/null
  target_cmd "focus notes" >/dev/null
  at="$(wait_for_overlay)" || { fail "$name: the overlay never reached its place"; return 1; }
  x="${at#+}"; x="${x%%+*}"; y="${at##*+}"
  # On Wayland the compositor activated the overlay when it appeared, and only the compositor's
  # pointer gives the activation back: a click on the (maximized) target, away from the overlay.
  if [[ -n "${VELMORA_COMPOSITOR_DISPLAY:-}" ]]; then
    DISPLAY="$VELMORA_COMPOSITOR_DISPLAY" xdotool mousemove 1800 540 click 1
    target_cmd "focus notes" >/dev/null
  fi
  # The microphone button sits at the centre of the overlay's lower part.
  local bx=$((x + 98)) by=$((y + 68))
  # The page has loaded when the button is painted; the focus monitor has seen the field when
  # the program says it stored it.
  wait_for_colour $((bx - 14)) "$by" blue ||
    { shot "$name-1-never-blue"; fail "$name: the microphone button never turned blue"; return 1; }
  wait_for_log "$program_log" "Focused element stored for text insertion" ||
    log "$name: the focus monitor never stored the field"
  shot "$name-1-idle"
  clicked_at=$EPOCHREALTIME
  xdotool mousemove "$bx" "$by" click 1
  wait_for_colour $((bx - 14)) "$by" red ||
    { shot "$name-2-never-red"; fail "$name: the button never showed recording"; return 1; }
  $while_recording
  shot "$name-2-recording"
  [[ "${second_click:-yes}" == no ]] || xdotool mousemove "$bx" "$by" click 1
  shot "$name-3-processing"
}

# Letters only, lower case, diacritics folded: how a text read off the screen is compared.
fold() { sed 's/[šŠ]/s/g; s/[žŽ]/z/g; s/[čČćĆ]/c/g; s/[đĐ]/d/g' <<<"$1" | tr 'A-Z' 'a-z' | tr -cd 'a-z\n'; }

# The watcher's log with each captured picture read off (tesseract), one line per state.
status_frames_to_text() {
  local line text
  while IFS= read -r line; do
    if [[ "$line" == "frame "* ]]; then
      local frame="${line#frame }"
      if [[ ! -f "$frame.txt" ]]; then
        convert "$frame" -resize 400% -colorspace Gray "$work/ocr.png" 2>/dev/null
        tesseract "$work/ocr.png" - --psm 6 2>/dev/null | tr '\n' ' ' | tr -s ' ' >"$frame.txt"
      fi
      echo "shown: $(cat "$frame.txt")"
    else
      echo "$line"
    fi
  done <"$status_log"
}

# True when the status log holds each text in turn.
status_shows_in_turn() {
  local rest wanted found line
  status_text="$(status_frames_to_text)"
  rest="$(fold "$status_text")"
  for wanted in "$@"; do
    found=""
    while IFS= read -r line; do
      rest="$(tail -n +2 <<<"$rest")"
      if [[ "$line" == *"$(fold "$wanted")"* ]]; then
        found=1
        break
      fi
    done <<<"$rest"$'\n'
    [[ -n "$found" ]] || return 1
  done
}

# The status window must have shown each text in turn, then hidden. The dictation may still be
# running (a failing backend is asked three times), so this waits for up to 30 seconds.
expect_status_sequence() {
  local name="$1"
  shift
  for _ in $(seq 1 60); do
    if status_shows_in_turn "$@"; then
      pass "$name: the status window showed $*"
      return
    fi
    sleep 0.5
  done
  fail "$name: the status window did not show $* in turn (saw: $(tr '\n' '/' <<<"$status_text"))"
}

journal_count() { grep -c "\"path\":\"$2\"" "$1" || true; }

# --- the settings window, as the cases that open it with the overlay's gear look at it.

# The settings window's X id (the program's window 586 pixels wide), and whether it is on screen.
settings_window() {
  xwininfo -root -tree | awk '/"Velmora": \("velmora" "Velmora"\)  586x786\+/ {print $1; exit}'
}
on_screen() { xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'; }
# A window's outer rectangle as "W H X Y".
rectangle_of() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF}
    /^  Width/ {w = $NF} /^  Height/ {h = $NF} END {print w, h, x, y}'
}

# The centre "X Y" on the screen of the first word that holds $2 (a pattern, any case) in the
# screen's rectangle $1 ("W H X Y"), read off by tesseract; nothing when none does.
find_word() {
  local w h x y
  read -r w h x y <<<"$1"
  convert x:root -crop "${w}x${h}+${x}+${y}" +repage -resize 400% -colorspace Gray "$work/words.png" 2>/dev/null || return 0
  tesseract "$work/words.png" - --psm 11 tsv 2>/dev/null |
    awk -F'\t' -v want="$2" -v x="$x" -v y="$y" 'NR > 1 && tolower($12) ~ tolower(want) {
      printf "%d %d\n", x + ($7 + $9 / 2) / 4, y + ($8 + $10 / 2) / 4; exit }'
}

# Every word tesseract reads in the screen's rectangle $1 ("W H X Y"), in lower case, one a line.
words_in() {
  local w h x y
  read -r w h x y <<<"$1"
  convert x:root -crop "${w}x${h}+${x}+${y}" +repage -resize 400% -colorspace Gray "$work/words.png" 2>/dev/null || return 0
  tesseract "$work/words.png" - --psm 11 tsv 2>/dev/null | awk -F'\t' 'NR > 1 && $12 != "" {print tolower($12)}'
}

# Runs the command $3... up to $1 times, $2 seconds apart, until it prints something; prints that.
first_answer() {
  local tries="$1" pause="$2" answer
  shift 2
  for _ in $(seq 1 "$tries"); do
    answer="$("$@")"
    [[ -n "$answer" ]] && { echo "$answer"; return 0; }
    sleep "$pause"
  done
  return 1
}
# The same, bounded by time: the command is run every $2 seconds for up to $1 seconds. A reading
# of the screen may take seconds on a busy machine.
answer_within() {
  local until=$((SECONDS + $1)) pause="$2" answer
  shift 2
  while :; do
    answer="$("$@")"
    [[ -n "$answer" ]] && { echo "$answer"; return 0; }
    ((SECONDS < until)) || return 1
    sleep "$pause"
  done
}
shown_settings_window() {
  local id
  id="$(settings_window)"
  [[ -n "$id" ]] && on_screen "$id" && echo "$id"
  return 0
}

# The drop-down's list: a window of the program's own, shown over the settings window, whose
# name is the program's (the four windows are titled "Velmora").
list_window() {
  local id sx sy sw sh w h x y
  read -r sw sh sx sy <<<"$(rectangle_of "$1")"
  for id in $(xwininfo -root -children | awk '/ "velmora": \(/ {print $1}'); do
    on_screen "$id" || continue
    read -r w h x y <<<"$(rectangle_of "$id")"
    if ((x >= sx && y >= sy && x + w <= sx + sw && y + h <= sy + sh)); then
      echo "$id"
      return 0
    fi
  done
}

# Clicks the overlay's gear at ($2, $3) and waits for the settings window, then gives it the
# keyboard focus: without a window manager nothing gives a window that appears the focus, and the
# test does what a window manager does when it maps one. Sets `settings` to the window's X id;
# when the window never shows, the case ($1) fails and the answer is false.
open_settings_by_gear() {
  xdotool mousemove "$2" "$3" click 1
  if ! settings="$(first_answer 300 0.1 shown_settings_window)"; then
    shot "${1// /-}-no-settings"
    fail "$1: the gear did not open the settings window"
    return 1
  fi
  xdotool windowfocus --sync "$settings" || { fail "$1: the settings window could not be given the focus"; return 1; }
}

# --- case 1: summarisation on: the note in Latin script.
if [[ "${E2E_CASES:-all}" == all || "$E2E_CASES" == *summary* ]]; then
start_case summary true "--transcribe-delay-ms 1500 --keep-uploads $work"
# The recording runs at least while this does, from the button showing it to the second click.
spoke_from=0 spoke_until=0
speak_timed() { spoke_from=$EPOCHREALTIME; sleep 4; spoke_until=$EPOCHREALTIME; }
dictate summary speak_timed
note=$'Anamneza: Glavobolja dva dana, bez mučnine. \n\nKlinički nalaz: Pritisak 120/80, neurološki uredan. \n\nPredlog terapije: Nije navedeno.'
fields="$(wait_for_notes "$note")" || true
expect_status_sequence summary "Snimanje u toku..." "Obrada..." "Gotovo!" "hidden"
shot "summary-4-done"
if [[ "$(jq -r .notes <<<"$fields")" == "$note" ]]; then pass "summary: the field holds the note"; else fail "summary: field holds $(jq .notes <<<"$fields")"; fi
[[ "$(journal_count "$journal" /api/transcribe)" == 1 ]] && pass "summary: one upload" || fail "summary: $(journal_count "$journal" /api/transcribe) uploads"
audio_bytes="$(jq -r 'select(.path=="/api/transcribe") | .audio_bytes' "$journal" | head -1)"
[[ "${audio_bytes:-0}" -gt 1000 ]] && pass "summary: upload of $audio_bytes bytes" || fail "summary: upload of ${audio_bytes:-0} bytes"
log "recorder upload: $(jq -c 'select(.path=="/api/transcribe") | {file_name, content_type, audio_bytes}' "$journal" | head -1)"
# Whatever the engine's recorder made, the backend gets WebM/Opus named as such, and it plays
# as long as the recording ran: no more than from the first click to the upload's arrival, and
# no less than the speaking (from the button showing recording to the second click) but for the
# capture's start and the encoder's look-ahead. A lost beginning or end is a second or more.
upload="$(jq -c 'select(.path=="/api/transcribe") | [.file_name, .content_type]' "$journal" | head -1)"
kept="$(jq -r 'select(.path=="/api/transcribe") | .kept // empty' "$journal" | head -1)"
if [[ "$upload" != '["audio.webm","audio/webm"]' ]]; then
  fail "summary: the upload was sent as $upload"
elif ! probe="$("$build/velmora_recording_probe" "$kept" 2>&1)"; then
  fail "summary: the upload is not WebM/Opus: $probe"
else
  played="${probe##* }"
  shortest="$(awk "BEGIN { print $spoke_until - $spoke_from - 0.5 }")"
  longest="$(awk "BEGIN { print $(stat -c %.6Y "$kept") - $clicked_at + 0.2 }")"
  if awk "BEGIN { exit !($played >= $shortest && $played <= $longest) }"; then
    pass "summary: the upload is WebM/Opus of $played s (recorded between $shortest and $longest s)"
  else
    fail "summary: the upload plays $played s, not between $shortest and $longest s"
  fi
fi
summarized="$(jq -r 'select(.path=="/api/summarize") | .text' "$journal" | head -1)"
[[ "$summarized" == "Pacijent se žali na glavobolju  već dva dana. 🤕" ]] && pass "summary: transcript sent in Latin script" || fail "summary: summarised text was \"$summarized\""
stop_case
fi

# --- case 2: summarisation off: the cleaned transcript.
if [[ "${E2E_CASES:-all}" == all || "$E2E_CASES" == *transcript* ]]; then
start_case transcript false "--transcribe-delay-ms 1500"
dictate transcript
expected="Pacijent se žali na glavobolju već dva dana."
fields="$(wait_for_notes "$expected")" || true
expect_status_sequence transcript "Snimanje u toku..." "Obrada..." "Gotovo!" "hidden"
shot "transcript-4-done"
[[ "$(jq -r .notes <<<"$fields")" == "$expected" ]] && pass "transcript: the field holds the cleaned transcript" || fail "transcript: field holds $(jq .notes <<<"$fields")"
[[ "$(journal_count "$journal" /api/summarize)" == 0 ]] && pass "transcript: nothing summarised" || fail "transcript: a summary was asked for"
stop_case
fi

# --- case 3: the backend fails: an error, and no text anywhere.
if [[ "${E2E_CASES:-all}" == all || "$E2E_CASES" == *failure* ]]; then
start_case failure true "--fail-transcribe"
dictate failure
# Three attempts with waits of 1 and 2 seconds, then the error, then the window hides.
expect_status_sequence failure "Snimanje u toku..." "Obrada..." "Došlo je do greške" "hidden"
shot "failure-4-done"
fields="$(target_cmd get)"
[[ "$(jq -r .notes <<<"$fields")" == "" && "$(jq -r .entry <<<"$fields")" == "" ]] && pass "failure: no text inserted" || fail "failure: fields hold $fields"
[[ "$(journal_count "$journal" /api/summarize)" == 0 ]] && pass "failure: nothing summarised" || fail "failure: a summary was asked for"
stop_case
fi

# The sources the program's capture streams read, one name per line. Nothing else records in
# the session: the virtual sources' own streams belong to their modules, not to a client.
program_capture_sources() {
  awk -F'\t' 'FNR == NR { name[$1] = $2; next }
    /^Source Output #/ { client = "" }
    /^\tClient: / { split($0, f, ": "); client = f[2] }
    /^\tSource: / { split($0, f, ": "); if (client != "n/a") print name[f[2]] }' \
    <(pactl list short sources) <(pactl list source-outputs)
}

capture_sources=""
sample_capture_sources() {
  capture_sources="$(program_capture_sources | sort | tr '\n' ' ')"
  echo "$(date +%T.%N) ${capture_sources:-(none)}" >>"$work/microphone-sources.log"
}

# The dictation's length, sampling the capture streams: on a loaded machine the input opens
# seconds after the click, so the 4 s or so (and three samples at least: pactl is slow then)
# count from the first stream, awaited for up to 30 s. The last sample is what the recording
# ended on.
watch_capture_sources() {
  local until=$((SECONDS + 30)) samples=0
  : >"$work/microphone-sources.log"
  while sample_capture_sources && [[ -z "$capture_sources" ]] && ((SECONDS < until)); do
    sleep 0.25
  done
  [[ -n "$capture_sources" ]] || return 0
  until=$((SECONDS + 5))
  while ((SECONDS < until || samples < 3)); do
    sleep 0.25
    sample_capture_sources
    samples=$((samples + 1))
  done
}

# One dictation of case $1 that must record from the source $2 alone and deliver the transcript.
dictate_from_source() {
  local name="$1" source="$2" expected="Pacijent se žali na glavobolju već dva dana." fields audio_bytes
  dictate "$name" watch_capture_sources
  if [[ "$capture_sources" == "$source " ]]; then
    pass "$name: the recording reads $source only"
  else
    fail "$name: while recording, the program read from '${capture_sources:-nothing}', not $source (samples: $(tr '\n' '/' <"$work/microphone-sources.log"))"
  fi
  fields="$(wait_for_notes "$expected")" || true
  [[ "$(jq -r .notes <<<"$fields")" == "$expected" ]] && pass "$name: the field holds the transcript" || fail "$name: field holds $(jq .notes <<<"$fields")"
  audio_bytes="$(jq -r 'select(.path=="/api/transcribe") | .audio_bytes' "$journal" | head -1)"
  [[ "${audio_bytes:-0}" -gt 1000 ]] && pass "$name: upload of $audio_bytes bytes" || fail "$name: upload of ${audio_bytes:-0} bytes"
}

# --- case 4: the user chose a microphone that is not the system's default input: the dictation
# records from the chosen one. Each source hears its own sentence, and the streams PulseAudio
# holds while the button shows recording say which source the program reads.
if [[ "${E2E_CASES:-all}" == all || "$E2E_CASES" == *microphone* ]]; then
add_speaking_source velmora_chosen_mic Izabrani-Mikrofon "Krvni pritisak je sto dvadeset sa osamdeset."

[[ "$(pactl get-default-source)" == velmora_mic ]] ||
  fail "microphone: the default input is $(pactl get-default-source), not velmora_mic"
start_case microphone false "" velmora_chosen_mic
dictate_from_source microphone velmora_chosen_mic
stop_case
fi

# --- case 5: a screen reader's user dictates: an accessibility client outside the program finds
# the overlay's microphone button in the program's accessible tree by the text it is announced
# with, presses it through its Action interface, and again to stop; no pointer is used.
if [[ "${E2E_CASES:-all}" == all || "$E2E_CASES" == *accessible* ]]; then
start_case accessible false "--transcribe-delay-ms 1500"
press_button() {
  "$build/tests/desktop/support/velmora_atspi_press" --app velmora --button "$1" --timeout 30 \
    >>"$work/accessible-press.log" 2>&1
}
target_cmd 'set notes ""' >/dev/null
target_cmd "focus notes" >/dev/null
at="$(wait_for_overlay)" || fail "accessible: the overlay never reached its place"
x="${at#+}"; x="${x%%+*}"; y="${at##*+}"
bx=$((x + 98)) by=$((y + 68))
wait_for_colour $((bx - 14)) "$by" blue || fail "accessible: the microphone button never turned blue"
wait_for_log "$artifacts/accessible.velmora.log" "Focused element stored for text insertion" ||
  log "accessible: the focus monitor never stored the field"
if ! press_button "Započnite snimanje"; then
  "$build/tests/desktop/support/velmora_atspi_press" --app velmora --dump >"$artifacts/accessible-tree.txt" 2>&1 || true
  fail "accessible: no button announced as 'Započnite snimanje' could be pressed ($(tail -n 1 "$work/accessible-press.log"); tree in accessible-tree.txt)"
elif ! wait_for_colour $((bx - 14)) "$by" red; then
  shot accessible-never-red
  fail "accessible: the press did not start the recording"
else
  sleep 4
  # While recording, the button is announced with the running time.
  press_button "Recording..." || fail "accessible: the recording button could not be pressed ($(tail -n 1 "$work/accessible-press.log"))"
  expected="Pacijent se žali na glavobolju već dva dana."
  fields="$(wait_for_notes "$expected")" || true
  shot accessible-done
  [[ "$(jq -r .notes <<<"$fields")" == "$expected" ]] && pass "accessible: two presses put the transcript in the field" ||
    fail "accessible: field holds $(jq .notes <<<"$fields")"
fi
cp "$work/accessible-press.log" "$artifacts/" 2>/dev/null || true
stop_case
fi

# --- case 6: no choice stored and automatic selection on: the manager makes a microphone named
# like a headset current (it ranks above the system's default input), the settings show it as
# the microphone, and the dictation records from it.
if [[ "${E2E_CASES:-all}" == all || "$E2E_CASES" == *automatic* ]]; then
add_speaking_source velmora_headset_mic "USB Headset Mono" "Temperatura je trideset osam i po."
[[ "$(pactl get-default-source)" == velmora_mic ]] ||
  fail "automatic: the default input is $(pactl get-default-source), not velmora_mic"
start_case automatic false ""
# A fresh data folder: no stored choice, so the manager chooses on its own once it has listed
# the sources.
if wait_for_log "$artifacts/automatic.velmora.log" "Current device set to: 'USB Headset Mono'"; then
  pass "automatic: the manager made the headset current"
else
  fail "automatic: the manager never made the headset current"
fi
dictate_from_source automatic velmora_headset_mic
stop_case
fi

# --- case 7: the user picks the microphone in the settings window. The overlay's gear opens the
# window, a click on the microphone selector opens its drop-down (WebKitGTK shows the list as a
# popup window of its own, which takes the keyboard), and a click in the list picks the headset.
# The window stays open all the while, the choice is stored, and the next dictation records from
# the headset. The user had chosen the default microphone before, so the selector shows that one.
if [[ "${E2E_CASES:-all}" == all || "$E2E_CASES" == *selector* ]]; then
# The same headset as the automatic case, when both run in one session.
[[ "$(pactl list short sources)" == *$'\t'velmora_headset_mic$'\t'* ]] ||
  add_speaking_source velmora_headset_mic "USB Headset Mono" "Temperatura je trideset osam i po."

# Looks at the settings window $1 times, a tenth of a second apart; counts the looks that found
# it off the screen in `unseen`.
unseen=0
watch_settings() {
  for _ in $(seq 1 "$1"); do
    on_screen "$settings" || unseen=$((unseen + 1))
    sleep 0.1
  done
}

[[ "$(pactl get-default-source)" == velmora_mic ]] ||
  fail "selector: the default input is $(pactl get-default-source), not velmora_mic"
start_case selector false "" velmora_mic
at="$(wait_for_overlay)" || fail "selector: the overlay never reached its place"
x="${at#+}"; x="${x%%+*}"; y="${at##*+}"
# The gear sits left of the microphone button.
wait_for_colour $((x + 84)) $((y + 68)) blue || fail "selector: the overlay's page never showed"
if open_settings_by_gear selector $((x + 33)) $((y + 68)); then
  settings_area="$(rectangle_of "$settings")"
  # The selector shows the stored choice once the page has loaded the devices.
  if ! shown="$(first_answer 60 0.5 find_word "$settings_area" '^test-mikrofon')"; then
    shot selector-not-loaded
    fail "selector: the selector never showed the stored microphone"
  else
    shot selector-1-settings
    xdotool mousemove $shown click 1
    if ! list="$(first_answer 100 0.1 list_window "$settings")"; then
      shot selector-no-list
      fail "selector: the click did not open the microphone list"
    else
      # The window hid itself about 50 ms after the list took the keyboard: a second's looks
      # while the list is open.
      watch_settings 10
      shot selector-2-list-open
      headset="$(find_word "$(rectangle_of "$list")" 'headset')"
      if [[ -z "$headset" ]]; then
        fail "selector: the list shows no headset"
      else
        xdotool mousemove $headset click 1
        watch_settings 10
        shot selector-3-picked
        on_screen "$list" && fail "selector: the list stayed open after the pick"
      fi
    fi
    if ((unseen == 0)) && ! grep -qF "Settings window lost focus" "$artifacts/selector.velmora.log"; then
      pass "selector: the settings window stayed open while the list was open and after the pick"
    else
      fail "selector: the settings window was off the screen in $unseen of the looks ($(grep -F "Settings window lost focus" "$artifacts/selector.velmora.log" | head -1))"
    fi
  fi
fi
stored=""
for _ in $(seq 1 100); do
  stored="$(jq -r '"\(.selected_microphone) \(.auto_selection_enabled)"' "$app_data/device_settings.json" 2>/dev/null)"
  [[ "$stored" == "velmora_headset_mic false" ]] && break
  sleep 0.1
done
[[ "$stored" == "velmora_headset_mic false" ]] && pass "selector: the headset is stored as the user's choice" ||
  fail "selector: device_settings.json holds '$stored'"
dictate_from_source selector velmora_headset_mic
stop_case
fi

transcript="Pacijent se žali na glavobolju već dva dana."

# --- case 8: the capture stops mid-recording. A source that plays a steady tone records; 3 s
# into a dictation the audio world fails (the source suspended or muted, the audio server killed
# and restarted or killed for good) and the clinician dictates on and clicks 3 s later. The
# recording ends where its audio ended and is processed, the status says it was cut off and
# when (never "Gotovo!"), and the next dictation, the audio world restored, is whole. Started with
# the server gone, the clinician is told at once, and nothing is sent. E2E_CAPTURE_LOSSES picks
# the losses ("suspend mute restart kill gone").
if [[ "${E2E_CASES:-}" == *capture* ]]; then
tone_feeders=""
add_tone_source() {
  pactl load-module module-null-sink sink_name="$1_feed" >/dev/null
  pactl load-module module-virtual-source source_name="$1" master="$1_feed.monitor" \
    "source_properties=\"device.description='$2'\"" >/dev/null
  sox -q -n -t raw -e signed-integer -b 16 -c 1 -r 48000 - synth 3600 sine "$3" vol 0.5 2>/dev/null |
    pacat --latency-msec=20 -d "$1_feed" --raw --format=s16le --rate=48000 --channels=1 >/dev/null 2>&1 &
  tone_feeders+=" $!"
  speakers+=" $!"
}
add_tone_source velmora_tone Ton-Mikrofon 440
pactl set-default-source velmora_tone

# The session's PulseAudio, and one this script starts in its place after killing it. Only the
# audio servers are looked at: reading every process's environment took seconds on a busy machine,
# and the loss then came that much later than the test believed.
pulse_pid() {
  local pid
  for pid in $(pgrep -x pulseaudio); do
    grep -qzxF "VELMORA_SESSION_DIR=$VELMORA_SESSION_DIR" "/proc/$pid/environ" 2>/dev/null && echo "$pid"
  done
  return 0
}
restarted_pulse=""
# The moment the audio was lost ($EPOCHREALTIME), set by each way of losing it.
lost_at=""
kill_pulse() {
  local pid
  pid="$(pulse_pid)"
  [[ -n "$pid" ]] && kill -KILL $pid
  lost_at=$EPOCHREALTIME
  for feeder in $tone_feeders; do kill "$feeder" 2>/dev/null || true; done
  tone_feeders=""
  for _ in $(seq 1 50); do pactl info >/dev/null 2>&1 || return 0; sleep 0.1; done
}
start_pulse() {
  rm -f "$PULSE_RUNTIME_PATH/native" "$PULSE_RUNTIME_PATH/pid"
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --system=false \
    --load="module-native-protocol-unix auth-anonymous=1 socket=$PULSE_RUNTIME_PATH/native" \
    --load="module-null-sink sink_name=velmora_null" \
    --load="module-always-sink" >>"$work/pulse-restarted.log" 2>&1 &
  restarted_pulse+=" $!"
  speakers+=" $!"
  for _ in $(seq 1 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  add_tone_source velmora_tone Ton-Mikrofon 440
  pactl set-default-source velmora_tone
}

# The status texts the program was given, one a line, from the log's line $1 on.
statuses_since() {
  tail -n +"$1" "$artifacts/$2.velmora.log" 2>/dev/null | sed -n 's/.*Setting recording status to: //p' || true
}
# The program's log may not be there yet right after its start.
log_lines() { cat "$artifacts/$1.velmora.log" 2>/dev/null | wc -l; }
# The uploads' lengths in seconds, one a line, for the uploads from the $1-th on.
upload_seconds() {
  jq -r 'select(.path=="/api/transcribe") | .kept // empty' "$journal" | tail -n +"$1" |
    while read -r kept; do "$build/velmora_recording_probe" "$kept" 2>&1 | head -1 | awk '{print $NF}'; done
}

lose_suspend() { lost_at=$EPOCHREALTIME; pactl suspend-source velmora_tone 1; }
restore_suspend() { pactl suspend-source velmora_tone 0; pactl suspend-sink velmora_tone_feed 0; }
lose_mute() { lost_at=$EPOCHREALTIME; pactl set-source-mute velmora_tone 1; }
restore_mute() { pactl set-source-mute velmora_tone 0; }
lose_server() { kill_pulse; }
lose_and_restart_server() { kill_pulse; sleep 1; start_pulse; }
restore_server() { pactl info >/dev/null 2>&1 || start_pulse; }
restore_nothing() { :; }

capture_case() {
  # $4: how much audio after the loss the recording may hold (a muted source records silence
  # until the silence has lasted long enough to count).
  # $6: whether the next dictation is the first on an audio server started just before it.
  local name="$1" lose="$2" restore="$3" after_loss="${4:-0.5}" may_come_back="${5:-no}" next_on_new_server="${6:-no}"
  local first_line statuses last played fields told_at spoken recorded
  start_case "$name" false "--keep-uploads $work" velmora_tone
  first_line=$(($(log_lines "$name") + 1))
  lost_after=0 stop_at=0
  # The clinician dictates on for 3 s after the loss and clicks, unless the overlay has stopped
  # recording by then (its button no longer red): a click then would start a new recording.
  dictate_with_loss() {
    sleep 3
    $lose
    lost_after="$(awk "BEGIN { print $lost_at - $clicked_at }")"
    sleep 3
    # The page posts the recording state false when the recording ends, by a click or by itself.
    # Not grep -q: it leaves tail writing into a closed pipe, which pipefail counts as not found.
    if tail -n +"$first_line" "$artifacts/$name.velmora.log" | grep -F "Setting recording state to: false" >/dev/null; then
      log "$name: the recording ended before the clinician's click"
      second_click=no
    else
      log "$name: still recording 3 s after the loss: the clinician clicks"
    fi
    stop_at="$(awk "BEGIN { print $EPOCHREALTIME - $clicked_at }")"
  }
  second_click=yes
  dictate "$name" dictate_with_loss || { stop_case; $restore; return; }
  fields="$(wait_for_notes "$transcript")" || true
  expect_status_sequence "$name" "Snimanje u toku..." "Prekinuto u" "hidden"
  shot "$name-4-done"
  [[ "$(jq -r .notes <<<"$fields")" == "$transcript" ]] && pass "$name: the field holds what was captured" ||
    fail "$name: field holds $(jq .notes <<<"$fields")"
  statuses="$(statuses_since "$first_line" "$name" | { grep -v '^$' || true; } | tr '\n' '/')"
  last="$(statuses_since "$first_line" "$name" | { grep -v '^$' || true; } | tail -1)"
  played="$(upload_seconds 1 | head -1)"
  jq -r 'select(.path=="/api/transcribe") | .kept // empty' "$journal" | head -1 | xargs -r -I{} cp {} "$artifacts/$name.webm"
  # Never a cut recording with "Gotovo!": either it ends near the loss and the status says where,
  # or (a capture that came back at once) it holds the whole dictation.
  if [[ "$last" =~ ^Prekinuto\ u\ [0-9]:[0-9][0-9]$ && "$statuses" != *Gotovo* ]]; then
    pass "$name: the status ends with \"$last\""
    # The time told is where the audio ended: the recording starts a moment after the click, so
    # it is at most the loss's time after the click (and a cut-off told late would exceed it).
    told_at="${last#Prekinuto u }"
    told_at=$((10#${told_at%%:*} * 60 + 10#${told_at##*:}))
    if awk "BEGIN { exit !($told_at <= $lost_after + 0.5 && $told_at >= $lost_after - 3.0) }"; then
      pass "$name: the time told ($told_at s) is where the audio was lost ($lost_after s after the click)"
    else
      fail "$name: the status tells $told_at s; the audio was lost $lost_after s after the click"
    fi
    if awk "BEGIN { exit !(${played:-0} >= 1.0 && ${played:-0} <= $lost_after + $after_loss) }"; then
      pass "$name: the upload holds $played s, the audio until the loss ($lost_after s after the click)"
    else
      fail "$name: the upload holds ${played:-nothing} s; the capture was lost $lost_after s after the click"
    fi
  elif [[ "$may_come_back" == yes && "$last" == "Gotovo!" ]] &&
    awk "BEGIN { exit !(${played:-0} >= $stop_at - 2.0) }"; then
    pass "$name: the capture came back: the upload holds the whole dictation ($played s of $stop_at s) and says \"Gotovo!\""
  else
    fail "$name: the statuses were $statuses; the upload holds ${played:-nothing} s; the capture was lost $lost_after s and the stop came $stop_at s after the click"
  fi
  # The next dictation, the audio world restored, is whole.
  $restore
  target_cmd 'set notes ""' >/dev/null
  first_line=$(($(log_lines "$name") + 1))
  spoke_from=0 spoke_until=0
  speak_timed() { spoke_from=$EPOCHREALTIME; sleep 4; spoke_until=$EPOCHREALTIME; }
  second_click=yes
  dictate "$name-next" speak_timed || { stop_case; return; }
  fields="$(wait_for_notes "$transcript")" || true
  [[ "$(jq -r .notes <<<"$fields")" == "$transcript" ]] && pass "$name: the next dictation's transcript is in the field" ||
    fail "$name: after the next dictation the field holds $(jq .notes <<<"$fields")"
  for _ in $(seq 1 50); do statuses_since "$first_line" "$name" | grep -qE '^(Gotovo!|Prekinuto u)' && break; sleep 0.1; done
  statuses="$(statuses_since "$first_line" "$name" | { grep -v '^$' || true; } | tr '\n' '/')"
  last="$(statuses_since "$first_line" "$name" | { grep -v '^$' || true; } | tail -1)"
  played="$(upload_seconds 2 | head -1)"
  jq -r 'select(.path=="/api/transcribe") | .kept // empty' "$journal" | sed -n 2p | xargs -r -I{} cp {} "$artifacts/$name-next.webm"
  spoken="$(awk "BEGIN { print $spoke_until - $spoke_from }")"
  if [[ "$statuses" == *Gotovo!/ && "$statuses" != *Prekinuto* ]] &&
    awk "BEGIN { exit !(${played:-0} >= $spoken - 0.5) }"; then
    pass "$name: the next dictation ends with \"Gotovo!\" and its upload is whole ($played s of $spoken s spoken)"
  elif [[ "$next_on_new_server" == yes && "$last" =~ ^Prekinuto\ u\ ([0-9]):([0-9][0-9])$ && "$statuses" != *Gotovo* ]] &&
    told_at=$((10#${BASH_REMATCH[1]} * 60 + 10#${BASH_REMATCH[2]})) &&
    recorded="$(tail -n +"$first_line" "$artifacts/$name.velmora.log" |
      sed -n 's/.*Recording plays [0-9.]* s of the \([0-9.]*\) s recorded.*/\1/p' | tail -1)" &&
    awk "BEGIN { p = ${played:-0}; exit !(${recorded:-0} - p > 0.65 && $told_at <= p && $told_at > p - 1) }"; then
    # A server started a moment ago may deliver its first capture a second late: what was said
    # meanwhile is not in the recording, and the clinician is told how much it holds. The notice
    # must stand for a real shortfall: the upload, decoded here, against the time recorded.
    pass "$name: the first capture on the new audio server came late: the upload holds $played s of $recorded s recorded, and the status says \"$last\""
  else
    fail "$name: the next dictation's statuses were $statuses; its upload holds ${played:-nothing} s of $spoken s spoken"
  fi
  stop_case
}

capture_losses="${E2E_CAPTURE_LOSSES:-suspend mute restart kill gone}"
for loss in $capture_losses; do
  case "$loss" in
    suspend) capture_case capture-suspended lose_suspend restore_suspend ;;
    mute) capture_case capture-muted lose_mute restore_mute 2.2 ;;
    # The engine's capture finds the restarted server, and may record on.
    restart) capture_case capture-server-restarted lose_and_restart_server restore_nothing 0.5 yes ;;
    kill) capture_case capture-server-killed lose_server restore_server 0.5 no yes ;;
  esac
done

# Started with the server gone: the clinician is told at once, without a stop click: the engine
# either fails to open the microphone, or opens a capture that never delivers.
if [[ " $capture_losses " == *" gone "* ]]; then
name=capture-server-gone
start_case "$name" false "--keep-uploads $work" velmora_tone
at="$(wait_for_overlay)" || fail "$name: the overlay never reached its place"
x="${at#+}"; x="${x%%+*}"; y="${at##*+}"
bx=$((x + 98)) by=$((y + 68))
target_cmd 'set notes ""' >/dev/null
target_cmd "focus notes" >/dev/null
wait_for_colour $((bx - 14)) "$by" blue || fail "$name: the microphone button never turned blue"
kill_pulse
first_line=$(($(log_lines "$name") + 1))
clicked_at=$EPOCHREALTIME
xdotool mousemove "$bx" "$by" click 1
told="" notice=""
for _ in $(seq 1 150); do
  notice="$(statuses_since "$first_line" "$name" | grep -E '^(Prekinuto u 0:00|Mikrofon nije dostupan)$' | head -1 || true)"
  if [[ -n "$notice" ]]; then
    told="$(awk "BEGIN { print $EPOCHREALTIME - $clicked_at }")"
    break
  fi
  sleep 0.1
done
[[ -n "$told" ]] && pass "$name: told \"$notice\" $told s after the click, with no stop click" ||
  fail "$name: never told; statuses $(statuses_since "$first_line" "$name" | tr '\n' '/')"
expect_status_sequence "$name" "${notice:-Prekinuto u}" "hidden"
wait_for_colour $((bx - 14)) "$by" blue && pass "$name: the button is ready again" || fail "$name: the button never turned blue again"
[[ "$(journal_count "$journal" /api/transcribe)" == 0 ]] && pass "$name: nothing was sent" ||
  fail "$name: $(journal_count "$journal" /api/transcribe) uploads"
[[ "$(jq -r .notes <<<"$(target_cmd get)")" == "" ]] && pass "$name: nothing inserted" || fail "$name: text inserted"
start_pulse
stop_case
fi
fi

# --- a long dictation (E2E_LONG_SECONDS, 600 unless set) from a source whose tone turns from
# 440 Hz to 880 Hz one second before the stop click: the upload holds the whole recording up to
# the click, the last second's tone included, carried over from MP4 without encoding it again,
# and the note is in the field soon after the click. Too long for every run: bench/e2e runs it.
if [[ "${E2E_CASES:-}" == *long* ]]; then
seconds="${E2E_LONG_SECONDS:-600}"
name=long
pactl load-module module-null-sink sink_name=velmora_long_feed >/dev/null
pactl load-module module-virtual-source source_name=velmora_long master=velmora_long_feed.monitor \
  "source_properties=\"device.description='Dugi-Mikrofon'\"" >/dev/null
tone_feed() {
  sox -q -n -t raw -e signed-integer -b 16 -c 1 -r 48000 - synth 7200 sine "$1" vol 0.5 2>/dev/null |
    pacat --latency-msec=20 -d velmora_long_feed --raw --format=s16le --rate=48000 --channels=1 >/dev/null 2>&1 &
  feeder=$!
  speakers+=" $feeder"
}
tone_feed 440
pactl set-default-source velmora_long
start_case "$name" false "--keep-uploads $work" velmora_long
peak_memory=""
# The program's and its web process's peak resident memory (VmHWM), in MiB.
read_peaks() {
  local pid comm
  peak_memory=""
  for pid in $(pgrep -f "$build/velmora$") $(pgrep WebKitWebProces); do
    grep -qzxF "VELMORA_SESSION_DIR=$VELMORA_SESSION_DIR" "/proc/$pid/environ" 2>/dev/null || continue
    comm="$(cat "/proc/$pid/comm")"
    peak_memory+=" $comm=$(awk '/VmHWM/ {printf "%.0f", $2 / 1024}' "/proc/$pid/status")MiB"
  done
}
long_recording() {
  sleep "$((seconds - 1))"
  # The last second: the other tone.
  kill "$feeder" 2>/dev/null
  tone_feed 880
  sleep 1
}
dictate "$name" long_recording
stop_clicked=$EPOCHREALTIME
arrived=""
for _ in $(seq 1 600); do
  if [[ "$(jq -r .notes <<<"$(target_cmd get)")" == "$transcript" ]]; then
    arrived="$(awk "BEGIN { printf \"%.2f\", $EPOCHREALTIME - $stop_clicked }")"
    break
  fi
  sleep 0.05
done
read_peaks
[[ -n "$arrived" ]] && pass "$name: the note was in the field $arrived s after the stop click" ||
  fail "$name: the note never arrived"
kept="$(jq -r 'select(.path=="/api/transcribe") | .kept // empty' "$journal" | head -1)"
probe="$("$build/velmora_recording_probe" --tones "$kept" 2>&1)"
played="$(head -1 <<<"$probe" | awk '{print $NF}')"
# The second that ends the upload: on a busy machine the other tone's feeder starts late and the
# stop click lands late, so the last whole second from the start may hold both tones.
last_tone="$(sed -n 's/^end-tone //p' <<<"$probe")"
awk "BEGIN { exit !(${played:-0} >= $seconds - 0.6) }" && pass "$name: the upload plays $played s of $seconds s" ||
  fail "$name: the upload plays ${played:-nothing} s of $seconds s"
# The probe's pitch is a count of zero crossings: 880 Hz reads somewhat above, 440 Hz near 440.
awk "BEGIN { exit !(${last_tone:-0} > 660) }" && pass "$name: the last second's tone is in the upload ($last_tone Hz)" ||
  fail "$name: the upload's last second is at ${last_tone:-nothing} Hz ($(grep '^tone ' <<<"$probe" | tail -3 | tr '\n' ' '))"
if grep -qF "Opus in MP4 carried over into WebM" "$artifacts/$name.velmora.log" &&
  ! grep -qF "encoding it again" "$artifacts/$name.velmora.log"; then
  pass "$name: carried over without encoding it again"
else
  fail "$name: $(grep -F "MP4 recording" "$artifacts/$name.velmora.log" | head -1)"
fi
grep -F "Recording plays" "$artifacts/$name.velmora.log" | sed 's/^/e2e: /' || true
log "$name: peak memory:$peak_memory"
stop_case
fi

# The buttons the program's windows offer, as an accessibility client reads them: the signed-out
# settings show theirs light on dark or faint, which the reading of the screen misses.
program_buttons() {
  "$build/tests/desktop/support/velmora_atspi_press" --app velmora --dump 2>/dev/null | grep -o "push button '[^']*'"
}
offers_sign_in() {
  local buttons
  buttons="$(program_buttons)"
  [[ "$buttons" == *"'Prijavite se'"* && "$buttons" != *"'Odjavite se'"* ]] && echo yes
  return 0
}

# --- case 9: the backend sends the recorded minutes as a text ("1.5"), as a backend that writes
# its decimals as text does. The settings window, opened with the overlay's gear, shows its
# controls and the minutes as a number, and a click on the sign-out button signs the user out.
if [[ "${E2E_CASES:-all}" == all || "$E2E_CASES" == *profile* ]]; then
printf '%s' '{"profile":{"id":"u-1","email":"lekar@example.org","first_name":"Ana","last_name":"Petrović"},"usage_stats":{"total_recording_minutes":"1.5","total_time_saved_minutes":40,"total_transcriptions":7,"total_summarizations":3}}' \
  >"$work/profile-answer.json"
start_case profile true "--profile-file $work/profile-answer.json"
at="$(wait_for_overlay)" || fail "profile: the overlay never reached its place"
x="${at#+}"; x="${x%%+*}"; y="${at##*+}"
wait_for_colour $((x + 84)) $((y + 68)) blue || fail "profile: the overlay's page never showed"
if open_settings_by_gear profile $((x + 33)) $((y + 68)); then
  settings_area="$(rectangle_of "$settings")"
  # The page asks for the profile as it loads, and shows the account once it has the answer.
  # Words are matched by their start: the reading sometimes loses a last letter.
  if ! signout="$(answer_within 60 0.5 find_word "$settings_area" '^odjav')"; then
    shot profile-1-no-controls
    fail "profile: the settings window never showed its sign-out button"
  else
    shot profile-1-settings
    [[ "$(journal_count "$journal" /api/user/profile)" -ge 1 ]] && pass "profile: the page asked for the profile" ||
      fail "profile: the page never asked for the profile"
    missing="" words="$(words_in "$settings_area")"
    for word in '^sumarizacija' '^mikrofon' '^1[.,]5$' '^ana$'; do
      grep -qE "$word" <<<"$words" || missing+=" $word"
    done
    [[ -z "$missing" ]] && pass "profile: the window shows its controls, the name and 1.5 minutes" ||
      fail "profile: the window shows no word matching:$missing"
    xdotool mousemove $signout click 1
    # Signed out: the backend was told, the stored session is gone, and the window offers sign-in.
    for _ in $(seq 1 100); do
      [[ "$(journal_count "$journal" /api/auth/signout)" -ge 1 && ! -e "$app_data/user_session.json" ]] && break
      sleep 0.1
    done
    [[ "$(journal_count "$journal" /api/auth/signout)" == 1 ]] && pass "profile: the backend was told of the sign-out" ||
      fail "profile: $(journal_count "$journal" /api/auth/signout) sign-out requests"
    [[ ! -e "$app_data/user_session.json" ]] && pass "profile: the stored session is gone" ||
      fail "profile: user_session.json is still there"
    if answer_within 30 0.5 offers_sign_in >/dev/null; then
      shot profile-2-signed-out
      pass "profile: the window offers sign-in instead of sign-out"
    else
      shot profile-2-not-signed-out
      fail "profile: the window did not turn to sign-in after the click ($(program_buttons | tr '\n' ' '))"
    fi
  fi
fi
stop_case
fi

# --- case 10: the overlay's gear closes the settings window after a microphone was picked from
# its list, round after round (E2E_GEAR_ROUNDS), all with the pointer: the gear opens the window,
# a click opens the list, a click picks the other microphone, the gear closes the window. What the
# list's closing leaves behind must not undo the last click (a focus-loss hide landing first, so
# that the click's toggle found the window hidden and showed it again). The program starts afresh
# every five rounds: the first rounds after a start, while its pages are still settling, are the
# ones that lost the click.
if [[ "${E2E_CASES:-all}" == all || "$E2E_CASES" == *gear* ]]; then
[[ "$(pactl list short sources)" == *$'\t'velmora_headset_mic$'\t'* ]] ||
  add_speaking_source velmora_headset_mic "USB Headset Mono" "Temperatura je trideset osam i po."
gear_rounds="${E2E_GEAR_ROUNDS:-5}"
closed=0
pick=(headset test-mikrofon)  # the microphone each round picks, in turn
for k in $(seq 1 "$gear_rounds"); do
  if (((k - 1) % 5 == 0)); then
    ((k == 1)) || stop_case
    start_case "gear-$k" false "" velmora_mic
    at="$(wait_for_overlay)" || { fail "gear: the overlay never reached its place"; break; }
    x="${at#+}"; x="${x%%+*}"; y="${at##*+}"
    gear_x=$((x + 33)) gear_y=$((y + 68))
    wait_for_colour $((x + 84)) $((y + 68)) blue || { fail "gear: the overlay's page never showed"; break; }
    selector_at=""
  fi
  open_settings_by_gear "gear round $k" "$gear_x" "$gear_y" || break
  # The selector stays where it is: read off the screen once a start, showing the stored choice.
  if [[ -z "$selector_at" ]] &&
    ! selector_at="$(first_answer 60 0.5 find_word "$(rectangle_of "$settings")" '^test-mikrofon')"; then
    shot "gear-$k-not-loaded"
    fail "gear: the selector never showed the stored microphone"
    break
  fi
  xdotool mousemove $selector_at click 1
  if ! list="$(first_answer 100 0.1 list_window "$settings")"; then
    shot "gear-$k-no-list"
    fail "gear round $k: the click did not open the microphone list"
    break
  fi
  # Each start begins with the stored choice, the test microphone, so the first pick of a start
  # is the headset.
  want="${pick[$(((k - 1) % 5 % 2))]}"
  if ! item="$(first_answer 10 0.3 find_word "$(rectangle_of "$list")" "$want")"; then
    shot "gear-$k-list"
    fail "gear round $k: the list shows no $want"
    break
  fi
  xdotool mousemove $item click 1
  for _ in $(seq 1 100); do on_screen "$list" || break; sleep 0.1; done
  xdotool mousemove "$gear_x" "$gear_y" click 1
  # Closed within ten seconds, and still closed a second later.
  gone=""
  for _ in $(seq 1 100); do on_screen "$settings" || { gone=1; break; }; sleep 0.1; done
  [[ -n "$gone" ]] && sleep 1 && on_screen "$settings" && gone=""
  if [[ -z "$gone" ]]; then
    shot "gear-$k-still-open"
    fail "gear round $k: the gear left the settings window open after a pick from its list"
    break
  fi
  closed=$((closed + 1))
done
((closed == gear_rounds)) && pass "gear: the gear closed the settings window after each of $gear_rounds picks"
stop_case
fi

# --- case 11: the first dictation after the program starts, over program start after program
# start (E2E_FIRST_STARTS): each stop click stops the recording. The first click comes as soon
# as the button shows, while the page may still be finishing its own start, and the first
# recording of a run opens the capture for the first time.
if [[ "${E2E_CASES:-all}" == all || "$E2E_CASES" == *first* ]]; then
first_starts="${E2E_FIRST_STARTS:-5}"
first_stopped=0
for k in $(seq 1 "$first_starts"); do
  name="first-$k"
  start_case "$name" false ""
  if ! at="$(wait_for_overlay)"; then
    fail "$name: the overlay never reached its place"
    stop_case
    continue
  fi
  x="${at#+}"; x="${x%%+*}"; y="${at##*+}"
  bx=$((x + 98)) by=$((y + 68))
  if ! wait_for_colour $((bx - 14)) "$by" blue; then
    shot "$name-never-blue"
    fail "$name: the microphone button never turned blue"
    stop_case
    continue
  fi
  xdotool mousemove "$bx" "$by" click 1
  if ! wait_for_colour $((bx - 14)) "$by" red; then
    shot "$name-never-red"
    fail "$name: the button never showed recording"
    stop_case
    continue
  fi
  sleep 2
  xdotool mousemove "$bx" "$by" click 1
  stop_clicked=$EPOCHREALTIME
  # Stopped: the program's capture closes and the button leaves the recording look for the idle
  # one (after the processing look and the final status). A stop click that was lost leaves both
  # as they were, until a click that never comes.
  capture_open=1
  for _ in $(seq 1 100); do
    [[ -z "$(program_capture_sources)" ]] && { capture_open=""; break; }
    sleep 0.2
  done
  if [[ -n "$capture_open" ]]; then
    shot "$name-still-recording"
    fail "$name: the stop click did not stop the recording (the capture was still open $(awk "BEGIN { printf \"%.1f\", $EPOCHREALTIME - $stop_clicked }") s after it)"
  elif ! wait_for_colour $((bx - 14)) "$by" blue; then
    shot "$name-not-idle"
    fail "$name: the button did not go back to idle after the stop click"
  else
    first_stopped=$((first_stopped + 1))
  fi
  stop_case
done
if ((first_stopped == first_starts)); then
  pass "first: the stop click stopped the first dictation after each of $first_starts program starts"
else
  fail "first: the stop click stopped the first dictation after $first_stopped of $first_starts program starts"
fi
fi

# --- case 12: the overlay's page loses its web process (kill -SEGV, as a crashing graphics driver
# does) while idle, while recording and while its note is being inserted into the target: the
# program logs it, loads the page again and the overlay answers a click; the recording is told as
# lost; the note in flight lands in the field or on the clipboard; the next dictation lands. A
# process that keeps dying is not loaded again in a loop. Each part starts the program afresh: it
# gives up after the third end within a minute.
if [[ "${E2E_CASES:-all}" == all || "$E2E_CASES" == *webprocess* ]]; then
transcript="Pacijent se žali na glavobolju već dva dana."
# The program's web processes (every window's page shares one at the start).
web_processes() { pgrep -P "$velmora" -x WebKitWebProces || true; }
ended_lines() { grep -c "The web process of window overlay crashed" "$program_log" || true; }
# A segfault of each process. The engine's own handler takes the first SIGSEGV that comes from
# outside (it only knows what to do with faults of its own code) and hands the next to the system.
segfault() {
  local pid
  for pid in "$@"; do
    for _ in $(seq 1 20); do
      kill -SEGV "$pid" 2>/dev/null || break
      sleep 0.2
      [[ "$(ps -o stat= -p "$pid")" != Z* ]] || break
    done
  done
}
# Kills the web processes and waits until the program has logged the overlay's page lost.
kill_pages() {
  local name="$1" pids before
  if ! pids="$(first_answer 100 0.1 web_processes)"; then
    fail "$name: the program has no web process to kill"
    return 1
  fi
  before="$(ended_lines)"
  segfault $pids
  for _ in $(seq 1 300); do
    (($(ended_lines) > before)) && { pass "$name: the log tells of the overlay's page lost"; return 0; }
    sleep 0.1
  done
  fail "$name: the log says nothing of the web process ending"
  return 1
}
# After the page is back: a click on the button records, and the dictation lands.
dictation_lands() {
  local name="$1" fields
  if ! wait_for_log "$program_log" "The page of window overlay is back"; then
    fail "$name: the overlay's page never came back"
    return 1
  fi
  dictate "$name-after" || return 1
  fields="$(wait_for_notes "$transcript")" || true
  if [[ "$(jq -r .notes <<<"$fields")" == "$transcript" ]]; then
    pass "$name: the overlay answered the click and the next dictation landed"
  else
    fail "$name: after the page came back the field holds $(jq .notes <<<"$fields")"
  fi
}

start_case webprocess-idle false "--transcribe-delay-ms 500"
at="$(wait_for_overlay)" && x="${at#+}" && x="${x%%+*}" && y="${at##*+}" &&
  wait_for_colour $((x + 84)) $((y + 68)) blue || fail "webprocess-idle: the overlay's page never showed"
if kill_pages webprocess-idle; then
  shot webprocess-idle-killed
  dictation_lands webprocess-idle
fi
stop_case

start_case webprocess-recording false "--transcribe-delay-ms 500"
# The status window's pictures from before the kill on: while no page paints them, the windows
# show whatever lies in their memory, which the watcher may take for new pictures.
kill_while_recording() {
  sleep 1
  status_from="$(wc -l <"$status_log")"
  kill_pages webprocess-recording
}
second_click=no dictate webprocess-recording kill_while_recording
if wait_for_log "$program_log" "The page of window recording-status is back"; then
  from="${status_from:-0}"
  for _ in $(seq 1 100); do tail -n "+$((from + 1))" "$status_log" | grep -qx hidden && break; sleep 0.3; done
  told=""
  while read -r line; do
    [[ "$line" == hidden ]] && break
    frame="${line#frame }"
    convert "$frame" -resize 400% -colorspace Gray "$work/ocr.png" 2>/dev/null
    [[ "$(fold "$(tesseract "$work/ocr.png" - --psm 6 2>/dev/null)" | tr -d "\n")" == *snimakjeizgubljen* ]] && told=1
  done < <(tail -n "+$((from + 1))" "$status_log")
  if [[ -n "$told" && "$line" == hidden ]]; then
    pass "webprocess-recording: the status window said the recording was lost, then hid"
  else
    fail "webprocess-recording: after the page came back the status window did not say \"Snimak je izgubljen\" and hide"
  fi
else
  fail "webprocess-recording: the status window's page never came back"
fi
shot webprocess-recording-lost
[[ "$(journal_count "$journal" /api/transcribe)" == 0 ]] && pass "webprocess-recording: nothing uploaded" ||
  fail "webprocess-recording: $(journal_count "$journal" /api/transcribe) uploads"
dictation_lands webprocess-recording
stop_case

start_case webprocess-typed false "--transcribe-delay-ms 500"
# While the recording runs, the target is told to hold its loop for ten seconds once the note has
# arrived in its field, so that the insertion is still under way when the page goes (the test takes
# seconds to see the hold on a busy machine).
hold_insertion() {
  [[ "$(target_cmd "hold notes 10000")" == ok ]] || fail "webprocess-typed: the target took no hold"
  sleep 4
}
if dictate webprocess-typed hold_insertion; then
  holding=""
  while read -r -t 40 line <&"${TARGET[0]}"; do
    [[ "$line" == holding ]] && { holding=1; break; }
  done
  if [[ -z "$holding" ]]; then
    fail "webprocess-typed: the insertion never reached the target"
  else
    kill_pages webprocess-typed
    # Judged once the insertion has ended: the note shows in the field as soon as the target lets
    # go, while the program may still be confirming it (the next dictation clears the field).
    wait_for_log "$program_log" "The answer to append_text_to_focused_element could not reach window overlay" &&
      pass "webprocess-typed: the program handled the insertion's answer itself" ||
      fail "webprocess-typed: the insertion's answer was not seen to miss its page"
    fields="$(wait_for_notes "$transcript")" || true
    if [[ "$(jq -r .notes <<<"$fields")" == "$transcript" ]]; then
      pass "webprocess-typed: the note in flight is in the field"
    elif [[ "$(target_cmd clipboard | jq -r .)" == "$transcript" ]]; then
      pass "webprocess-typed: the note in flight is on the clipboard"
    else
      fail "webprocess-typed: the note is neither in the field ($(jq .notes <<<"$fields")) nor on the clipboard"
    fi
    dictation_lands webprocess-typed
  fi
fi
stop_case

# Killed again and again: the page comes back after the first two ends, the third is the last.
start_case webprocess-loop false ""
at="$(wait_for_overlay)" && x="${at#+}" && x="${x%%+*}" && y="${at##*+}" &&
  wait_for_colour $((x + 84)) $((y + 68)) blue || fail "webprocess-loop: the overlay's page never showed"
kills=0
for k in 1 2 3 4; do
  # The page back (or given up) before the next kill, as a driver that crashes at start.
  if ((k > 1)); then
    for _ in $(seq 1 300); do
      (($(grep -c "The page of window overlay is back" "$program_log" || true) >= k - 1)) && break
      grep -qF "window overlay crashed, 3 times within a minute" "$program_log" && break
      sleep 0.1
    done
  fi
  pids="$(web_processes)"
  [[ -n "$pids" ]] || break
  segfault $pids
  kills=$((kills + 1))
  for _ in $(seq 1 300); do (($(ended_lines) >= kills)) && break; sleep 0.1; done
done
# Whatever a reload loop would start comes within these seconds.
sleep 5
shot webprocess-loop-given-up
reloads="$(grep -c "The web process of window overlay crashed; loading its page again" "$program_log" || true)"
if grep -qF "The web process of window overlay crashed, 3 times within a minute: its page is not loaded again" "$program_log" &&
  ((kills == 3 && reloads == 2)) && [[ -z "$(web_processes)" ]] && kill -0 "$velmora" 2>/dev/null; then
  pass "webprocess-loop: after $kills kills the program stopped loading the page again, and said so"
else
  fail "webprocess-loop: $kills kills, $reloads reloads, web processes now: '$(web_processes)'"
fi
if [[ -n "${at:-}" ]] && words_in "196 106 $x $y" | grep -q prikaz; then
  pass "webprocess-loop: the overlay tells the user"
else
  fail "webprocess-loop: the overlay does not say that it stopped working"
fi
stop_case
fi

echo "$passes passed, $failures failed"
[[ $failures -eq 0 ]]
