#!/usr/bin/env bash
# One long dictation through the whole program (the desktop tests' "long" case): a source whose
# tone turns from 440 Hz to 880 Hz one second before the stop click, the stand-in backend keeping
# the upload. Reports whether the upload holds the whole recording with the last second's tone,
# whether it was carried over from MP4 without encoding it again, how long after the stop click
# the note was in the field, and the peak memory of the program and its web process.
#
#   bench/e2e/long_dictation.sh BUILD_DIR [SECONDS]      600 s unless given
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:?usage: long_dictation.sh BUILD_DIR [SECONDS]}" && pwd)"
seconds="${2:-600}"
artifacts="$build/bench-artifacts/long-dictation-$seconds"
export E2E_CASES=long E2E_LONG_SECONDS="$seconds" VELMORA_ARTIFACT_DIR="$artifacts"
"$here/tests/desktop/session.sh" "$here/tests/desktop/e2e/dictation_e2e.sh" "$build" "$artifacts"
