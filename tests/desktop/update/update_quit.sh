#!/usr/bin/env bash
# Quitting right after start while the update server takes the request and never answers: the
# start-up check is still waiting for it, and the program must still end at once instead of
# staying frozen on screen until the request gives up. Runs inside
# tests/desktop/session.sh; the session's end (SIGTERM) quits the program as the tray's quit does.
#
#   update_quit.sh BUILD_DIR ARTIFACT_DIR
set -euo pipefail

build="$(cd "$1" && pwd)"
artifacts="$2"
mkdir -p "$artifacts"
work="$VELMORA_SESSION_DIR/update-quit"
mkdir -p "$work"
program_log="$artifacts/velmora.log"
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

(cd "$work" && exec "$build/tests/desktop/update/velmora_update_test_current" \
  --update-endpoint="http://127.0.0.1:$port/updates/manifest.json") >"$program_log" 2>&1 &
program=$!

# The start-up check's request has reached the server and waits there, and the overlay is on
# screen (so the event loop runs and takes the signal as a quit).
for _ in $(seq 1 600); do
  grep -qx accepted "$server_log" && grep -qF "Window positioned successfully on startup" "$program_log" && break
  sleep 0.1
done
grep -qx accepted "$server_log" || { log "the program never asked the update server"; exit 1; }
grep -qF "Window positioned successfully on startup" "$program_log" ||
  { log "the program never put its overlay on screen"; exit 1; }

asked=$(date +%s%N)
kill -TERM "$program"
status=0
wait "$program" || status=$?
took_ms=$((($(date +%s%N) - asked) / 1000000))
program=""
log "the program ended ${took_ms} ms after it was asked to quit, with status $status"
# About a second at most; it used to wait out the request's own 10-second limit.
if ((took_ms <= 3000)); then
  log "ok: quitting while the update server is silent is prompt"
else
  fail "quitting took ${took_ms} ms while the update server was silent"
fi
[[ $status -eq 0 ]] || fail "the program ended with status $status"
[[ $failures -eq 0 ]] && log "all passed" || log "$failures failed"
[[ $failures -eq 0 ]]
