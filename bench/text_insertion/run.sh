#!/usr/bin/env bash
# Runs the text-insertion benchmark inside a private desktop session (Xvfb, D-Bus, AT-SPI).
#   bench/text_insertion/run.sh [build-dir] [rounds]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$here/build}"
exec "$here/tests/desktop/session.sh" "$build/bench/text_insertion/text_insertion_bench" ${2:+"$2"}
