#!/usr/bin/env bash
# A real update on a desktop: the "next" build (one version newer) packed as the release
# installer, signed with a key made here and served on 127.0.0.1, is found at start-up by a
# per-user install of the "current" build, installed over it, and started in its place.
# Runs inside tests/desktop/session.sh.
#
#   update_e2e.sh BUILD_DIR ARTIFACT_DIR CURRENT_VERSION NEXT_VERSION
set -euo pipefail

build="$(cd "$1" && pwd)"
artifacts="$2" current="$3" next="$4"
source_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
variants="$build/tests/desktop/update"
mkdir -p "$artifacts"
work="$VELMORA_SESSION_DIR/update"
mkdir -p "$work/served" "$work/packages"
failures=0

log() { echo "update: $*"; }
fail() {
  log "FAIL: $*"
  failures=$((failures + 1))
}
# A step the rest depends on failed: the later ones would only wait out their deadlines.
give_up() {
  fail "$*"
  log "$failures failed"
  exit 1
}
pass() { log "ok: $*"; }

server="" program_log="$artifacts/velmora.log"
prefix="$HOME/.local/opt/velmora"
# Processes running the installed program file as it is now (not a replaced, deleted one).
running_installed() {
  local exe
  for exe in /proc/[0-9]*/exe; do
    [[ "$(readlink "$exe" 2>/dev/null)" == "$prefix/bin/velmora" ]] && { exe="${exe#/proc/}"; echo "${exe%/exe}"; }
  done
  return 0
}

cleanup() {
  for pid in $(running_installed) $server; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  cp "$work"/*.log "$work"/served/*.json "$artifacts/" 2>/dev/null || true
}
trap cleanup EXIT

# --- two install trees that differ in bin/velmora, each packed by CPack as the release is,
# with the build's own package settings.
package() {
  local variant="$1" version="$2" tree="$work/tree-$1"
  cmake --install "$build" --prefix "$tree" --strip >/dev/null
  strip -o "$tree/bin/velmora" "$variants/velmora_update_test_$variant"
  cat >"$work/cpack-$variant.cmake" <<CPACK
include("$build/CPackConfig.cmake")
set(CPACK_INSTALL_CMAKE_PROJECTS "")
set(CPACK_INSTALLED_DIRECTORIES "$tree;.")
set(CPACK_PACKAGE_VERSION "$version")
set(CPACK_PACKAGE_FILE_NAME "velmora-$version-linux-x86_64")
set(CPACK_PACKAGE_DIRECTORY "$work/packages/$variant")
CPACK
  cpack -G STGZ --config "$work/cpack-$variant.cmake" >"$work/cpack-$variant.log" 2>&1 ||
    { cat "$work/cpack-$variant.log"; return 1; }
  echo "$work/packages/$variant/velmora-$version-linux-x86_64.sh"
}
current_package="$(package current "$current")"
next_package="$(package next "$next")"
cp "$next_package" "$work/served/"

# --- the update server: a test key pair, the signed package and its manifest on 127.0.0.1.
minisign -G -W -p "$work/test.pub" -s "$work/test.key" >/dev/null
public_key="$(sed -n 2p "$work/test.pub")"
(cd "$work/served" && exec python3 -u -m http.server --bind 127.0.0.1 0) >"$work/server.log" 2>&1 &
server=$!
port=""
for _ in $(seq 1 100); do
  port="$(sed -n 's/.* port \([0-9]*\) .*/\1/p' "$work/server.log" | head -1)"
  [[ -n "$port" ]] && break
  sleep 0.05
done
[[ -n "$port" ]] || { log "the update server did not start"; cat "$work/server.log"; exit 1; }
# A test release: the variants trust the key given on their command line, not the one the
# package's header names (the build's).
"$source_dir/scripts/sign-package" --test-release "$work/served/$(basename "$next_package")" "$work/test.key" \
  "$next" "http://127.0.0.1:$port" "Test release" >/dev/null
endpoint="http://127.0.0.1:$port/velmora-$next-linux-x86_64.json"

# --- the user's install of the current build, from its installer.
sh "$current_package" --prefix="$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
entry="$XDG_DATA_HOME/applications/com.halvorn.app.desktop"
if grep -qxF "Exec=\"$prefix/bin/velmora\"" "$entry" 2>/dev/null &&
  [[ -f "$XDG_DATA_HOME/icons/hicolor/32x32/apps/com.halvorn.app.png" ]]; then
  pass "the installer put the desktop entry and the icon into the user's data folder"
else
  fail "no desktop entry naming $prefix/bin/velmora, or no icon, in $XDG_DATA_HOME"
fi

# Waits until the program's log has a line holding the text (or $2 seconds pass).
wait_for_log() {
  for _ in $(seq 1 $(($2 * 10))); do
    grep -qF "$1" "$program_log" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

(cd "$work" && exec "$prefix/bin/velmora" --update-endpoint="$endpoint" --update-public-key="$public_key") \
  >"$program_log" 2>&1 &

wait_for_log "Update available on startup: $current -> $next" 60 ||
  give_up "the installed program never found $next at start-up"
pass "the installed program, version $current, found $next at start-up"
wait_for_log "Ending the program so the installed version starts" 60 ||
  give_up "the program never ended for an installed update"
pass "the update was installed and the program ended for the new version"
import -window root "$artifacts/after-install.png" 2>/dev/null || true

# The new version answers its version command when its settings page loads (the old one may
# still answer once while it ends, so only lines after the new start count).
restarted="$(awk '/Ending the program so the installed version starts/ {ending = 1} ending && /STARTUP\] Starting background update check/ {started = 1} started && /Command get_current_version returned: / {print $NF; exit}' "$program_log" 2>/dev/null || true)"
for _ in $(seq 1 450); do
  [[ -n "$restarted" ]] && break
  sleep 0.1
  restarted="$(awk '/Ending the program so the installed version starts/ {ending = 1} ending && /STARTUP\] Starting background update check/ {started = 1} started && /Command get_current_version returned: / {print $NF; exit}' "$program_log" 2>/dev/null || true)"
done
if [[ "$restarted" == "$next" ]]; then
  pass "the program running after the update answers version $next"
else
  fail "after the update the version command answered '${restarted}', not $next"
fi
if [[ -n "$(running_installed)" ]] && cmp -s "$prefix/bin/velmora" "$work/tree-next/bin/velmora"; then
  pass "the running program is the installed next build"
else
  fail "no process runs the installed next build"
fi
import -window root "$artifacts/after-restart.png" 2>/dev/null || true

# The stages the installation sent to the update panels, as the program logs them (the
# per-chunk download and the installing stage are sent without a log line): the download at
# 25 %, then restarting, the percentage never going back.
stages="$(awk '/Installing update version: / {on = 1} on && /\[UPDATE\] Progress: / {sub(/.*Progress: /, ""); print}
               /Ending the program so the installed version starts/ {exit}' "$program_log")"
log "stages sent: $(tr '\n' '|' <<<"$stages")"
if awk -F'%' '{ p = $1 + 0; if (NR == 1 && (p != 25 || !/Downloading/)) bad = 1; if (p < last) bad = 1; last = p }
              /Restarting/ { restarting = NR }
              END { exit (NR == 0 || bad || !restarting) }' <<<"$stages"; then
  pass "the update panels were sent the download and restarting stages in order"
else
  fail "the stages sent to the update panels were not the download, then restarting"
fi
grep -F "[UPDATE]" "$program_log" >"$work/update-lines.log" || true

[[ $failures -eq 0 ]] && log "all passed" || log "$failures failed"
[[ $failures -eq 0 ]]
