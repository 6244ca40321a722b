#!/usr/bin/env bash
# The install line that the package's README gives for Linux and macOS (a Windows app
# packaged from there), run here on the release's packed package: npm installs it into a
# scratch folder, with the package's DLLs of both architectures and koffi's Windows
# binaries of both (a plain `npm install` of the package here fails with EBADPLATFORM,
# and installs only this machine's koffi binary).
#
#   tests/windows/node/install-test.sh PACKAGE   (the release's bindings/sorbel-<version>.tgz)
# Prints one line per case and "N passed, N failed" last; exits non-zero on a failure.
set -uo pipefail
cd "$(dirname "$0")/../../.."
. tests/windows/report.sh
package=$(cd "$(dirname "${1:?usage: $0 PACKAGE}")" && pwd)/$(basename "$1")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

line=$(grep -m1 -o 'npm install --force --os=win32 \./sorbel-[0-9.]*\.tgz[^`]*' bindings/node/README.md)
report "the README gives an install line for Linux and macOS" $([ -n "$line" ]; echo $?) "no 'npm install --force --os=win32 ./sorbel-<version>.tgz ...' in bindings/node/README.md"
[ -n "$line" ] || finish

echo '{"private": true}' >"$scratch/package.json"
cp "$package" "$scratch/"
# The README's line with this release's file name, npm's prompts and reports off.
command=$(sed "s#\./sorbel-[0-9.]*\.tgz#./$(basename "$package")#" <<<"$line")
(cd "$scratch" && timeout 600 $command --no-audit --no-fund --ignore-scripts) >"$scratch/npm.log" 2>&1
report "the README's line installs the package here: $line" $? "$(tail -20 "$scratch/npm.log")"

modules="$scratch/node_modules"
for file in sorbel/index.js sorbel/x64/Sorbel.dll sorbel/x86/Sorbel.dll koffi/package.json; do
  [ -f "$modules/$file" ]
  report "installed: node_modules/$file" $? "$(ls -R "$modules" 2>&1 | head -30)"
done
for cpu in x64 ia32; do
  binary=$(find "$modules/@koromix/koffi-win32-$cpu" -name '*.node' 2>/dev/null | head -1)
  [ -n "$binary" ]
  report "koffi's Windows $cpu binary is installed beside it (@koromix/koffi-win32-$cpu)" $? \
    "$(ls -R "$modules/@koromix" 2>&1 | head -20)"
done
finish
