#!/usr/bin/env bash
# Idle CPU of the polling device monitor, inside a private session with its own PulseAudio
# daemon (tests/desktop/session.sh).
#   bench/audio/run.sh [build-dir] [seconds] [rounds]     (defaults: build, 60, 3)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
cmake --build "$build" --target device_monitor_idle_bench >/dev/null
exec "$here/tests/desktop/session.sh" "$here/bench/audio/idle_session.sh" \
  "$build/bench/audio/device_monitor_idle_bench" "${2:-60}" "${3:-3}"
