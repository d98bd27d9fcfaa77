#!/usr/bin/env bash
# Prints the three figures of the dictation backend client. Needs curl and uconv (icu-devtools).
set -euo pipefail
build="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/build}"
cmake --build "$build" --target api_upload_bench api_decode_memory_bench api_transliteration_bench >/dev/null
"$build/bench/api/api_upload_bench"
"$build/bench/api/api_decode_memory_bench"
"$build/bench/api/api_transliteration_bench"
