#!/usr/bin/env bash
# The program started where no X11 display can be opened (a Wayland session without XWayland,
# a DISPLAY naming no server, none at all) ends at once with a message that says what it needs.
#
#   start_without_display.sh PROGRAM
set -uo pipefail
program="$1"
scratch="$(mktemp -d /tmp/velmora-nodisplay.XXXXXX)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p -m 700 "$scratch/runtime"
failures=0

# $1 = case name, $2 = the text the message must hold, rest = env arguments for the display.
check() {
  local name="$1" wanted="$2" status
  shift 2
  (cd "$scratch" && HOME="$scratch" XDG_RUNTIME_DIR="$scratch/runtime" https_proxy=http://127.0.0.1:9 \
    timeout 60 env "$@" "$program") >"$scratch/$name.out" 2>"$scratch/$name.err"
  status=$?
  if [[ $status -eq 0 || $status -eq 124 ]]; then
    echo "FAIL: $name: exit status $status"
    failures=$((failures + 1))
  elif ! grep -qF "$wanted" "$scratch/$name.err"; then
    echo "FAIL: $name: standard error does not say \"$wanted\":"
    grep -v ' \(info\|debug\) ' "$scratch/$name.err" | tail -5
    failures=$((failures + 1))
  else
    echo "ok: $name: exit status $status, $(grep -F "$wanted" "$scratch/$name.err" | head -1)"
  fi
}

check wayland_without_xwayland "no X11 display (DISPLAY is not set): Velmora needs an X11 session, or XWayland" \
  -u DISPLAY WAYLAND_DISPLAY=wayland-0
# Display 7999 has no server: nothing listens on its socket.
check display_without_server "cannot open the X11 display :7999: Velmora needs an X11 session" \
  -u WAYLAND_DISPLAY DISPLAY=:7999
check wayland_backend_forced "GDK_BACKEND=wayland leaves out x11" DISPLAY=:7999 GDK_BACKEND=wayland
[[ $failures -eq 0 ]]
