#!/usr/bin/env bash
# The folders the update service checks for write access before an update are the folders the
# install rules put files into: installs this build into a temporary prefix and compares.
#
#   package_folders_test.sh BUILD_DIR
set -euo pipefail

build="$(cd "$1" && pwd)"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1 || {
  cat "$prefix.log"
  rm -f "$prefix.log"
  exit 1
}
rm -f "$prefix.log"

installed="$(cd "$prefix" && find . -type f -printf '%h\n' | sed 's|^\./||' | sort -u)"
listed="$(grep -o '^    "[^"]*",$' "$build/generated/platform/linux/update/package_folders.h" |
  sed 's/^    "\(.*\)",$/\1/' | sort -u)"
if [[ "$installed" != "$listed" ]]; then
  echo "package-folders: FAIL: the install rules fill these folders:"
  echo "$installed"
  echo "package-folders: the update service checks these:"
  echo "$listed"
  exit 1
fi
echo "package-folders: ok: $(echo "$listed" | tr '\n' ' ')"
