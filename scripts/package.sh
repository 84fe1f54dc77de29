#!/usr/bin/env bash
# Packs the program built in build/ (or $CAIRNOTE_BUILD_DIR) as a release: the release tree
# dist/cairnote-<version>-linux-<arch>/ (the program "cairnote" and the marker file
# "cairnote-release" that gives the tree to the self-updater) and the same tree as the update
# package dist/cairnote-<version>-linux-<arch>.tar.gz. Unpack the tree anywhere (for example
# ~/.local/opt/cairnote) and start the program from there; only such a tree is ever updated.
#
#   scripts/package.sh [--sign minisign-secret-key]
#
# With --sign, the package is signed with minisign, the trusted comment naming the version
# ("cairnote <version>") as the updater requires, and the manifest's platform entry is printed.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${CAIRNOTE_BUILD_DIR:-$here/build}
version=$(sed -n 's/^project(cairnote VERSION \([0-9.]*\).*/\1/p' "$here/CMakeLists.txt")
name=cairnote-$version-linux-$(uname -m)
out=$here/dist
tree=$out/$name
package=$out/$name.tar.gz

if [[ ! -x $build/cairnote ]]; then
  echo "package: $build/cairnote is not built (scripts/build.sh)" >&2
  exit 1
fi
rm -rf "$tree" "$package" "$package.minisig"
mkdir -p "$tree"
install -m 0755 "$build/cairnote" "$tree/cairnote"
printf 'cairnote %s\n' "$version" >"$tree/cairnote-release"
tar -czf "$package" -C "$tree" .
echo "package: $tree"
echo "package: $package"

if [[ ${1:-} == --sign ]]; then
  minisign -S -s "${2:?the minisign secret key}" -m "$package" -t "cairnote $version"
  printf '{"url": "https://…/%s", "signature": "%s"}\n' "$(basename "$package")" "$(base64 -w0 "$package.minisig")"
fi
