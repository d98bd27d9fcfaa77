#!/usr/bin/env bash
# Runs one command inside a private desktop session made for it: an Xvfb display at 1920x1080,
# a D-Bus session bus, the AT-SPI accessibility bus and a PulseAudio daemon with a null sink.
# Everything started here is stopped when the command ends; its exit status is passed on.
#
#   tests/desktop/session.sh COMMAND [ARGS...]
#
# Inside, DISPLAY, DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR, PULSE_SERVER, GTK_MODULES and Qt's
# accessibility switches are set; VELMORA_SESSION_DIR is a scratch folder that lives as long as
# the session, and VELMORA_LOG=debug makes Velmora's code write its log lines to standard error.
#
# With VELMORA_SESSION_DESKTOP=wayland the display is a Wayland desktop instead: weston at
# 1920x1080 with XWayland, as on a Wayland session of GNOME or KDE. Then WAYLAND_DISPLAY names the
# compositor and DISPLAY its XWayland server, so GTK programs open natively on Wayland unless they
# ask for X11; VELMORA_COMPOSITOR_DISPLAY is the Xvfb display weston itself runs in, whose
# pointer is the compositor's (a click there activates a Wayland window).
#
# With VELMORA_ARTIFACT_DIR set, that folder is emptied at the start, and the command's output
# and the logs of the session's own servers are kept there after the session ends. With
# VELMORA_SESSION_TIMEOUT (seconds) set, a command still running after that long has the stacks
# of the session's processes written there and is ended.
set -euo pipefail

if [[ "${1:-}" != "--inner" ]]; then
  session_dir="$(mktemp -d /tmp/velmora-session.XXXXXX)"
  export VELMORA_SESSION_DIR="$session_dir"
  export VELMORA_LOG="${VELMORA_LOG:-debug}"
  export XDG_RUNTIME_DIR="$session_dir/runtime"
  export HOME="$session_dir/home"
  export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
  # The program asks its real update server at every start; here any request to another host
  # ends at a closed loopback port, so nothing a test starts reaches the network.
  export https_proxy="http://127.0.0.1:9" HTTPS_PROXY="http://127.0.0.1:9"
  export http_proxy="http://127.0.0.1:9" HTTP_PROXY="http://127.0.0.1:9"
  export no_proxy="127.0.0.1,localhost,::1" NO_PROXY="127.0.0.1,localhost,::1"
  mkdir -p -m 700 "$XDG_RUNTIME_DIR" "$HOME"
  if [[ -n "${VELMORA_ARTIFACT_DIR:-}" ]]; then
    rm -rf "$VELMORA_ARTIFACT_DIR"
    mkdir -p "$VELMORA_ARTIFACT_DIR"
  fi

  # Xvfb picks a free display itself and reports it. Weston picks XWayland's display by the same
  # lock files, and the two can both take one number when they start at the same moment (each
  # may take the other's lock file, just made and still empty, for a stale one): sessions take
  # their displays one at a time.
  exec {displays_lock}>"${TMPDIR:-/tmp}/velmora-session-displays.lock"
  flock "$displays_lock"
  exec {display_fd}<> <(:)
  # -noreset: by default the server resets when its last client leaves, and a program connecting
  # in that moment is refused (a test's own short connections come and go between its steps).
  Xvfb -displayfd "$display_fd" -screen 0 1920x1080x24 -nolisten tcp -ac -noreset {displays_lock}>&- \
    >"$session_dir/xvfb.log" 2>&1 &
  xvfb_pid=$!
  weston_pid=""
  # Every process started in the session: they all inherit VELMORA_SESSION_DIR (this script
  # itself does not: it exported the variable after it started).
  session_processes() {
    local environ pid
    for environ in /proc/[0-9]*/environ; do
      pid="${environ#/proc/}"
      pid="${pid%/environ}"
      [[ "$pid" != "$$" ]] || continue
      grep -qzxF "VELMORA_SESSION_DIR=$session_dir" "$environ" 2>/dev/null && echo "$pid"
    done
    return 0
  }
  cleanup() {
    for pid in $weston_pid $xvfb_pid; do
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    done
    # Web processes and helpers outlive the command that started them by a moment; removing the
    # folder while they still write to it fails, so end them first.
    local left
    for attempt in $(seq 1 50); do
      left="$(session_processes)"
      [[ -n "$left" ]] || break
      if ((attempt < 20)); then kill $left 2>/dev/null || true; else kill -KILL $left 2>/dev/null || true; fi
      sleep 0.1
    done
    if [[ -n "${VELMORA_ARTIFACT_DIR:-}" ]]; then
      mkdir -p "$VELMORA_ARTIFACT_DIR"
      cp "$session_dir"/*.log "$VELMORA_ARTIFACT_DIR/" 2>/dev/null || true
    fi
    rm -rf "$session_dir" 2>/dev/null || true
    return 0
  }
  trap cleanup EXIT
  display=""
  read -r -t 30 display <&"$display_fd" || true
  exec {display_fd}<&-
  if [[ -z "$display" ]]; then
    echo "session: Xvfb did not start" >&2
    cat "$session_dir/xvfb.log" >&2
    exit 1
  fi
  export DISPLAY=":$display"
  if [[ "${VELMORA_SESSION_DESKTOP:-x11}" == wayland ]]; then
    # Weston in a window of the Xvfb display: its X11 back-end brings a seat (keyboard and
    # pointer), without which no Wayland window is ever active. No panel (it would cover the top
    # of the screen) and no on-screen keyboard. XWayland gets the next free X display, named in
    # weston's log.
    printf '[core]\nxwayland=true\nidle-time=0\n[shell]\npanel-position=none\nlocking=false\n[input-method]\npath=\n' \
      >"$session_dir/weston.ini"
    weston --backend=x11-backend.so --use-pixman --width=1920 --height=1080 --xwayland \
      --socket=wayland-velmora --config="$session_dir/weston.ini" --log="$session_dir/weston.log" \
      {displays_lock}>&- >"$session_dir/weston-output.log" 2>&1 &
    weston_pid=$!
    xwayland=""
    for _ in $(seq 1 300); do
      # weston makes its log a moment after it starts; until then sed fails, which must not end
      # the session (errexit with pipefail did, silently, on a busy machine).
      xwayland="$(sed -n 's/.*xserver listening on display :\([0-9]*\).*/\1/p' "$session_dir/weston.log" 2>/dev/null | head -1)" || true
      [[ -z "$xwayland" ]] && kill -0 "$weston_pid" 2>/dev/null || break
      sleep 0.1
    done
    export VELMORA_COMPOSITOR_DISPLAY="$DISPLAY"
    # XWayland itself starts at the first X client: this one waits until it answers.
    if [[ -n "$xwayland" ]]; then
      export WAYLAND_DISPLAY=wayland-velmora DISPLAY=":$xwayland"
      for _ in $(seq 1 300); do
        xwininfo -root >/dev/null 2>&1 && break
        sleep 0.1
      done
    fi
    if [[ -z "$xwayland" ]] || ! xwininfo -root >/dev/null 2>&1; then
      echo "session: weston with XWayland did not start" >&2
      cat "$session_dir/weston.log" "$session_dir/weston-output.log" >&2 2>/dev/null
      exit 1
    fi
  fi
  flock -u "$displays_lock"
  exec {displays_lock}>&-
  status=0
  dbus-run-session -- "$0" --inner "$@" || status=$?
  exit "$status"
fi

shift
pids=()
stop_all() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop_all EXIT

# The accessibility bus, so AT-SPI clients and GTK applications find each other.
launcher=""
for candidate in /usr/libexec/at-spi-bus-launcher /usr/lib/at-spi2-core/at-spi-bus-launcher; do
  [[ -x "$candidate" ]] && launcher="$candidate" && break
done
if [[ -n "$launcher" ]]; then
  "$launcher" --launch-immediately >"$VELMORA_SESSION_DIR/atspi.log" 2>&1 &
  pids+=($!)
fi
export GTK_MODULES="gail:atk-bridge"
export NO_AT_BRIDGE=0
export GTK_A11Y=atspi
# Qt programs put their accessibility bridge on the bus only when told an assistive technology
# runs; they find the bus through the root window's AT_SPI_BUS property or the session bus.
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1

# PulseAudio with a null sink (so capture sources have something to monitor); tests add their
# own virtual sources with pactl.
export PULSE_RUNTIME_PATH="$XDG_RUNTIME_DIR/pulse"
mkdir -p -m 700 "$PULSE_RUNTIME_PATH"
pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --system=false \
  --load="module-native-protocol-unix auth-anonymous=1 socket=$PULSE_RUNTIME_PATH/native" \
  --load="module-null-sink sink_name=velmora_null" \
  --load="module-always-sink" >"$VELMORA_SESSION_DIR/pulse.log" 2>&1 &
pids+=($!)
export PULSE_SERVER="unix:$PULSE_RUNTIME_PATH/native"
# Waits (up to 30 s: a loaded machine starts servers slowly) until the command succeeds.
wait_until() {
  local what="$1"
  shift
  for _ in $(seq 1 300); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "session: $what did not start" >&2
  return 1
}
wait_until "PulseAudio" pactl info || { cat "$VELMORA_SESSION_DIR/pulse.log" >&2; exit 1; }

# Let the accessibility bus register before the command's first client asks for it.
if [[ -n "$launcher" ]]; then
  wait_until "the accessibility bus" dbus-send --session --print-reply --dest=org.a11y.Bus \
    /org/a11y/bus org.a11y.Bus.GetAddress || { cat "$VELMORA_SESSION_DIR/atspi.log" >&2; exit 1; }
fi

artifacts="${VELMORA_ARTIFACT_DIR:-$VELMORA_SESSION_DIR}"
mkdir -p "$artifacts"

# A command that hangs says where: past VELMORA_SESSION_TIMEOUT seconds the threads' stacks of
# every process of the session (gdb) go to the artifacts, then the command is ended.
dump_stacks() {
  local environ pid
  for environ in /proc/[0-9]*/environ; do
    pid="${environ#/proc/}"
    pid="${pid%/environ}"
    grep -qzxF "VELMORA_SESSION_DIR=$VELMORA_SESSION_DIR" "$environ" 2>/dev/null || continue
    case "$(cat "/proc/$pid/comm" 2>/dev/null)" in
      bash | sleep | tee | Xvfb | Xwayland | weston* | dbus-daemon | dbus-run-sessio | gdb) continue ;;
    esac
    {
      echo "=== $pid: $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"
      gdb -p "$pid" -batch -nx -ex "thread apply all bt" 2>&1
    } >>"$artifacts/stacks.txt"
  done
  return 0
}

status=0
"$@" > >(tee "$artifacts/output.log") 2>&1 &
command_pid=$!
watchdog=""
if [[ "${VELMORA_SESSION_TIMEOUT:-0}" -gt 0 ]] && command -v gdb >/dev/null; then
  (
    sleep "$VELMORA_SESSION_TIMEOUT"
    echo "session: the command still runs after ${VELMORA_SESSION_TIMEOUT} s; stacks in $artifacts/stacks.txt" >&2
    dump_stacks
    kill "$command_pid" 2>/dev/null
  ) &
  watchdog=$!
fi
wait "$command_pid" || status=$?
if [[ -n "$watchdog" ]]; then
  kill "$watchdog" 2>/dev/null || true
fi
exit "$status"
