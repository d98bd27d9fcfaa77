#!/usr/bin/env bash
# Watches the recording-status window (Velmora's 142x53 window) and appends to OUTPUT one line
# per change of what it shows: "frame FILE" with a capture of the window when its picture changed,
# or "hidden" when the window is not mapped. Capturing is kept cheap so that short-lived states
# are not missed; the test reads the captures afterwards (status_frames_to_text). Runs until killed.
#
#   status_watch.sh OUTPUT SCRATCH_DIR
set -uo pipefail
out="$1"
scratch="$2"
mkdir -p "$scratch"
last=""
n=0
id=""
while true; do
  # The window is looked up until found, then kept: walking the whole window tree takes a
  # third of a second on a busy machine, and a short-lived state would fall between two looks.
  if [[ -z "$id" ]]; then
    id="$(xwininfo -root -tree 2>/dev/null | awk '/"Velmora": \("velmora" "Velmora"\)  142x53\+/ {print $1; exit}')"
  fi
  state="hidden"
  if [[ -n "$id" ]]; then
    if ! info="$(xwininfo -id "$id" 2>/dev/null)"; then
      id=""
    elif grep -q 'Map State: IsViewable' <<<"$info"; then
      n=$((n + 1))
      frame="$scratch/frame-$n.png"
      # The window's own picture: grabbing the whole screen to cut it out took most of a second
      # a frame on a busy machine (and XWayland keeps no picture of its root window at all).
      # A window unmapped while import reads it can leave import waiting for an event that never
      # comes with the X server grabbed, and every client of the display then waits too (the
      # program could not even connect): it is killed, which ends its grab, and the look skipped.
      if timeout -s KILL 5 import -window "$id" "$frame" 2>/dev/null; then
        state="picture $(md5sum <"$frame" | cut -c1-32)"
      else
        state="$last"
      fi
    fi
  fi
  if [[ "$state" != "$last" ]]; then
    if [[ "$state" == hidden ]]; then echo hidden >>"$out"; else echo "frame $frame" >>"$out"; fi
    last="$state"
  elif [[ "$state" != hidden ]]; then
    rm -f "$frame"
  fi
  sleep 0.05
done
