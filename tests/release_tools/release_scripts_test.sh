#!/usr/bin/env bash
# The release scripts refuse a release that no installed copy could take: scripts/sign-package a
# key other than the one the package's program trusts, or a version other than the package's
# own; scripts/package the placeholder update server and key. A test release passes when asked
# for on purpose. The packages are made by CPack with the build's own package settings.
#
#   release_scripts_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail

source_dir="$(cd "$1" && pwd)"
build="$(cd "$2" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
log() { echo "release-scripts: $*"; }
fail() {
  log "FAIL: $*"
  failures=$((failures + 1))
}

# Runs a script; its output goes to $work/out and its status to $status.
run() {
  status=0
  "$@" >"$work/out" 2>&1 || status=$?
}
expect_refused() {
  local what="$1" text="$2"
  if [[ $status -ne 1 ]] || ! grep -qF "$text" "$work/out"; then
    fail "$what: not refused with \"$text\" (status $status): $(cat "$work/out")"
  else
    log "ok: $what: refused"
  fi
}
expect_done() {
  local what="$1"
  if [[ $status -ne 0 ]]; then
    fail "$what: failed (status $status): $(cat "$work/out")"
  else
    log "ok: $what"
  fi
}

minisign -G -W -p "$work/release.pub" -s "$work/release.key" >/dev/null
minisign -G -W -p "$work/stranger.pub" -s "$work/stranger.key" >/dev/null
release_key="$(sed -n 2p "$work/release.pub")"

# --- scripts/sign-package, on a package of version 1.0.1 whose program trusts release.pub.
mkdir -p "$work/tree/bin"
printf '#!/bin/sh\n' >"$work/tree/bin/velmora"
cat >"$work/cpack.cmake" <<CPACK
include("$build/CPackConfig.cmake")
set(CPACK_INSTALL_CMAKE_PROJECTS "")
set(CPACK_INSTALLED_DIRECTORIES "$work/tree;.")
set(CPACK_STRIP_FILES OFF)
set(CPACK_PACKAGE_VERSION "1.0.1")
set(CPACK_PACKAGE_FILE_NAME "velmora-1.0.1-linux-x86_64")
set(CPACK_PACKAGE_DIRECTORY "$work/packages")
set(CPACK_VELMORA_UPDATE_PUBLIC_KEY "$release_key")
CPACK
cpack -G STGZ --config "$work/cpack.cmake" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
package="$work/packages/velmora-1.0.1-linux-x86_64.sh"
sign() {
  rm -f "$package.minisig" "${package%.sh}.json"
  run "$source_dir/scripts/sign-package" "$@"
}
nothing_written() {
  [[ ! -e "$package.minisig" && ! -e "${package%.sh}.json" ]] || fail "$1: a signature or manifest was left"
}

sign "$package" "$work/release.key" 1.0.1 https://updates.example.org/velmora
expect_done "signing with the release key as the package's version"
if minisign -V -q -P "$release_key" -m "$package" -x "$package.minisig" &&
  [[ "$(jq -r .version "${package%.sh}.json")" == 1.0.1 ]]; then
  log "ok: the signature verifies with the release key and the manifest names 1.0.1"
else
  fail "the signature or the manifest is not what the release key and version make"
fi

sign "$package" "$work/stranger.key" 1.0.1 https://updates.example.org/velmora
expect_refused "another key" "is not the key the package's program trusts ($release_key)"
nothing_written "another key"

sign "$package" "$work/release.key" 1.0.2 https://updates.example.org/velmora
expect_refused "another version" "is version 1.0.1, not 1.0.2"
nothing_written "another version"

sign --test-release "$package" "$work/stranger.key" 1.0.1 http://127.0.0.1:9
expect_done "a test release signed with another key on purpose"
sign --test-release "$package" "$work/release.key" 1.0.2 http://127.0.0.1:9
expect_refused "a test release as another version" "is version 1.0.1, not 1.0.2"

# --- scripts/package, in a build folder of its own. The configure step is real; the build and
# CPack stand-ins only note that they were reached.
mkdir -p "$work/stand-ins"
real_cmake="$(command -v cmake)"
cat >"$work/stand-ins/cmake" <<STANDIN
#!/bin/sh
if [ "\$1" = --build ]; then echo built >>"$work/built"; exit 0; fi
exec "$real_cmake" "\$@"
STANDIN
cat >"$work/stand-ins/cpack" <<'STANDIN'
#!/bin/sh
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' CMakeCache.txt)"
mkdir -p package && printf '#!/bin/sh\n' >"package/velmora-$version-linux-x86_64.sh"
STANDIN
chmod +x "$work/stand-ins/cmake" "$work/stand-ins/cpack"
make_package() {
  rm -f "$work/built"
  run env PATH="$work/stand-ins:$PATH" "$source_dir/scripts/package" --build-dir "$work/release-build" "$@"
}

make_package
expect_refused "a release with the placeholder server and key" "refused: the build would ask the placeholder update server"
[[ ! -e "$work/built" ]] || fail "the placeholder release was built before it was refused"

make_package --test-release
expect_done "a test release with the placeholders on purpose"
[[ -e "$work/built" ]] || fail "the test release was not built"

make_package -DVELMORA_UPDATE_ENDPOINT=https://updates.example.org/velmora/manifest.json \
  -DVELMORA_UPDATE_PUBLIC_KEY="$release_key"
expect_done "a release with its own server and key"
[[ -e "$work/built" ]] || fail "the release with its own server and key was not built"

[[ $failures -eq 0 ]] && log "all passed" || log "$failures failed"
[[ $failures -eq 0 ]]
