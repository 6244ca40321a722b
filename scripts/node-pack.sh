#!/usr/bin/env bash
# Makes the Node.js package of the release: bindings/node with both architectures' Sorbel.dll
# (from the release folder) packed by npm pack into RELEASE_DIR/bindings/sorbel-<version>.tgz.
# The package's version must be the release's (the project version in CMakeLists.txt).
# npm pack writes every entry with one fixed date and mode and in a fixed order, so the same
# files give the same tarball; the files are copied with fixed dates anyway.
#
#   scripts/node-pack.sh RELEASE_DIR   (the staged Sorbel-<version>-windows folder)
set -euo pipefail
cd "$(dirname "$0")/.."
release=$(cd "${1:?usage: $0 RELEASE_DIR}" && pwd)
version=$(basename "$release" | sed -n 's/^Sorbel-\(.*\)-windows$/\1/p')
package_version=$(node -p 'require("./bindings/node/package.json").version')
if [ -z "$version" ] || [ "$package_version" != "$version" ]; then
  echo "bindings/node/package.json is version $package_version, the release ${version:-(no version in $release)}" >&2
  exit 1
fi
command -v npm >/dev/null || { echo "npm is needed to pack bindings/node (Debian's package npm)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/sorbel/x86" "$work/sorbel/x64" "$work/out"
cp bindings/node/package.json bindings/node/index.js bindings/node/index.d.ts bindings/node/README.md "$work/sorbel/"
cp "$release/x86/Sorbel.dll" "$work/sorbel/x86/"
cp "$release/x64/Sorbel.dll" "$work/sorbel/x64/"
chmod -R u=rwX,go=rX "$work/sorbel" && find "$work/sorbel" -type f -exec chmod 0644 {} +
(cd "$work/sorbel" && npm pack --silent --ignore-scripts --pack-destination "$work/out" >"$work/pack.log" 2>&1) || {
  cat "$work/pack.log" >&2
  exit 1
}
mkdir -p "$release/bindings"
mv "$work/out/sorbel-$version.tgz" "$release/bindings/"
