#!/usr/bin/env bash
# Watches the recording-status window (Velmora's 142x53 window) and appends to OUTPUT one line
# per change of what it shows: the text it reads off the screen (tesseract), or "hidden" when the
# window is not mapped. Runs until killed.
#
#   status_watch.sh OUTPUT SCRATCH_DIR
set -uo pipefail
out="$1"
scratch="$2"
mkdir -p "$scratch"
last=""
while true; do
  line="$(xwininfo -root -tree 2>/dev/null | awk '/"Velmora": \("velmora" "Velmora"\)  142x53\+/ {print $1; exit}')"
  state="hidden"
  if [[ -n "$line" ]] && xwininfo -id "$line" 2>/dev/null | grep -q 'Map State: IsViewable'; then
    geometry="$(xwininfo -id "$line" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} END {print x "+" y}')"
    import -window root -crop "142x53+${geometry%+*}+${geometry#*+}" +repage "$scratch/status.png" 2>/dev/null
    convert "$scratch/status.png" -resize 400% -colorspace Gray "$scratch/status-big.png" 2>/dev/null
    text="$(tesseract "$scratch/status-big.png" - --psm 6 2>/dev/null | tr '\n' ' ' | tr -s ' ' | sed 's/^ //; s/ $//')"
    state="shown: ${text}"
  fi
  if [[ "$state" != "$last" ]]; then
    echo "$state" >>"$out"
    last="$state"
  fi
  sleep 0.1
done
