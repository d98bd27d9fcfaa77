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
while true; do
  id="$(xwininfo -root -tree 2>/dev/null | awk '/"Velmora": \("velmora" "Velmora"\)  142x53\+/ {print $1; exit}')"
  state="hidden"
  if [[ -n "$id" ]]; then
    info="$(xwininfo -id "$id" 2>/dev/null)"
    if grep -q 'Map State: IsViewable' <<<"$info"; then
      x="$(awk '/Absolute upper-left X/ {print $NF}' <<<"$info")"
      y="$(awk '/Absolute upper-left Y/ {print $NF}' <<<"$info")"
      n=$((n + 1))
      frame="$scratch/frame-$n.png"
      # XWayland keeps no picture of its root window: there the window's own is read.
      if [[ -n "${WAYLAND_DISPLAY:-}" ]]; then
        import -window "$id" "$frame" 2>/dev/null
      else
        import -window root -crop "142x53+$x+$y" +repage "$frame" 2>/dev/null
      fi
      state="picture $(md5sum <"$frame" | cut -c1-32)"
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
