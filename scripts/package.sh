#!/usr/bin/env bash
# Packs the program built in build/ (or $CAIRNOTE_BUILD_DIR) as a release: the release tree
# dist/cairnote-<version>-linux-<arch>/ (the program "cairnote" and the marker file
# "cairnote-release" that gives the tree to the self-updater and records the names the release
# puts at the top of the tree, which a later update may replace or remove) and the same tree as
# the update package dist/cairnote-<version>-linux-<arch>.tar.gz. Unpack the tree anywhere (for
# example ~/.local/opt/cairnote) and start the program from there; only such a tree is ever
# updated, and anything else kept in it stays the user's.
#
#   scripts/package.sh [--sign minisign-secret-key]
#
# With --sign, the package is signed with minisign, the trusted comment naming the version and
# the platform ("cairnote <version> linux-<arch>") as the updater requires, and the manifest's
# platform entry is printed.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${CAIRNOTE_BUILD_DIR:-$here/build}
version=$(sed -n 's/^project(cairnote VERSION \([0-9.]*\).*/\1/p' "$here/CMakeLists.txt")
platform=linux-$(uname -m)
name=cairnote-$version-$platform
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
installed=$(cd "$tree" && { LC_ALL=C ls -A; echo cairnote-release; } | LC_ALL=C sort -u)
{
  printf 'cairnote %s\n' "$version"
  printf 'installed: %s\n' $installed
} >"$tree/cairnote-release"
tar -czf "$package" -C "$tree" .
echo "package: $tree"
echo "package: $package"

if [[ ${1:-} == --sign ]]; then
  minisign -S -s "${2:?the minisign secret key}" -m "$package" -t "cairnote $version $platform"
  printf '"%s": {"url": "https://…/%s", "signature": "%s"}\n' "$platform" "$(basename "$package")" \
    "$(base64 -w0 "$package.minisig")"
fi
