#!/usr/bin/env bash
# Quitting right after start while the update server takes the request and never answers: the
# start-up check is still waiting for it, and the program must still end at once instead of
# staying frozen on screen until the request gives up. The same whatever the accessibility
# helper is doing: it cannot start (the focus monitor waits for its next start), it is still
# starting (the monitor's first request waits for its answer), or it runs. Runs inside
# tests/desktop/session.sh; the session's end (SIGTERM) quits the program as the tray's quit does.
#
#   update_quit.sh BUILD_DIR ARTIFACT_DIR
set -euo pipefail

build="$(cd "$1" && pwd)"
artifacts="$2"
mkdir -p "$artifacts"
work="$VELMORA_SESSION_DIR/update-quit"
mkdir -p "$work"
server_log="$work/server.log"
failures=0
log() { echo "update-quit: $*"; }
fail() {
  log "FAIL: $*"
  failures=$((failures + 1))
}

server="" program=""
cleanup() {
  for pid in $program $server; do kill -KILL "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  cp "$server_log" "$artifacts/" 2>/dev/null || true
}
trap cleanup EXIT

# Accepts every connection, notes it, and never answers.
python3 -u -c '
import socket
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(16)
print("port", listener.getsockname()[1])
held = []
while True:
    connection, _ = listener.accept()
    held.append(connection)
    print("accepted")
' >"$server_log" 2>&1 &
server=$!
port=""
for _ in $(seq 1 100); do
  port="$(sed -n 's/^port \([0-9]*\)$/\1/p' "$server_log")"
  [[ -n "$port" ]] && break
  sleep 0.05
done
[[ -n "$port" ]] || { log "the silent update server did not start"; exit 1; }

# A helper that is still connecting to the accessibility bus: started, it answers nothing.
slow_helper="$work/slow-helper"
printf '#!/bin/sh\nwhile :; do sleep 1; done\n' >"$slow_helper"
chmod +x "$slow_helper"

# name | the helper the program starts | the log line that shows the helper in that state
cases=(
  "the helper cannot start|$work/no-such-helper|The accessibility helper did not start"
  "the helper is still starting|$slow_helper|🔍 [UIA] Initializing COM for monitor..."
  "the helper runs|$build/velmora-atspi-helper|🔍 [UIA] COM initialized successfully"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name helper shown <<<"$entry"
  log "case: $name"
  program_log="$artifacts/velmora ($name).log"
  accepted=$(grep -cx accepted "$server_log" || true)
  (cd "$work" && exec "$build/tests/desktop/update/velmora_update_test_current" \
    --update-endpoint="http://127.0.0.1:$port/updates/manifest.json" \
    --accessibility-helper="$helper") >"$program_log" 2>&1 &
  program=$!

  # The start-up check's request has reached the server and waits there, the overlay is on
  # screen (so the event loop runs and takes the signal as a quit), the focus monitor asks the
  # helper, and the helper is as named.
  ready=""
  for _ in $(seq 1 600); do
    if (($(grep -cx accepted "$server_log" || true) > accepted)) &&
      grep -qF "Window positioned successfully on startup" "$program_log" &&
      grep -qF "🔍 [UIA] Monitor thread started" "$program_log" &&
      grep -qF "$shown" "$program_log"; then
      ready=yes
      break
    fi
    sleep 0.1
  done
  if [[ -z "$ready" ]]; then
    fail "$name: the program never got there (update request, overlay, \"$shown\")"
    kill -KILL "$program" 2>/dev/null || true
    wait "$program" 2>/dev/null || true
    program=""
    continue
  fi

  asked=$(date +%s%N)
  kill -TERM "$program"
  status=0
  wait "$program" || status=$?
  ended=$(date +%s%N)
  took_ms=$(((ended - asked) / 1000000))
  program=""
  # Beside the program's log, whose shutdown lines tell the steps between the two.
  log "$name: asked to quit at $(date -d "@${asked:0:-9}.${asked: -9}" +%T.%3N), ended at $(date -d "@${ended:0:-9}.${ended: -9}" +%T.%3N)"
  log "$name: the program ended ${took_ms} ms after it was asked to quit, with status $status"
  # About a second at most; it used to wait out the request's own 10-second limit, and then the
  # helper's next start or its first answer.
  if ((took_ms <= 3000)); then
    log "ok: $name: quitting while the update server is silent is prompt"
  else
    fail "$name: quitting took ${took_ms} ms while the update server was silent"
  fi
  [[ $status -eq 0 ]] || fail "$name: the program ended with status $status"
done
[[ $failures -eq 0 ]] && log "all passed" || log "$failures failed"
[[ $failures -eq 0 ]]
