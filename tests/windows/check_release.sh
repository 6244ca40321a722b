#!/usr/bin/env bash
# Checks the release archive as a host developer receives it, and leaves it unpacked for
# the proofs that build against it (the MSVC-ABI host and the CMake consumer):
#   - Sorbel-<version>-windows.zip holds one folder of that name with exactly the files that
#     README.md's listing of the archive names (x86/ and x64/ with Sorbel.dll, Sorbel.lib,
#     libSorbel.dll.a, Sorbel.def and the demo hosts, include/Sorbel.h, cmake/, HOST-GUIDE.md
#     and SHA256SUMS): every one of them, and no test program or test DLL; the listing names
#     every demo host that cmake/release.cmake ships;
#   - SHA256SUMS covers every other file and holds;
#   - the archive name, Sorbel.h's SORBEL_VERSION_* and the package version are one version;
#   - Sorbel.h includes <windows.h> and nothing that the archive does not hold (the native
#     build's branch, around src/platform/native/wintypes.h, is left out of it);
#   - each folder's programs and DLL are of its architecture, its .def names the exports
#     as that architecture's import libraries need them;
#   - the host guide names the three ways to link;
#   - the host guide is docs/HOST-GUIDE.md with the version in its title, and the test
#     kit's guide, manifests, header and sample source are the tree's;
#   - bindings/ holds the tree's bindings/ file for file (bindings/node/ aside, which ships
#     as its npm package); README.md's listing names bindings/ as a folder, not its files.
#
#   tests/windows/check_release.sh ARCHIVE UNPACK_DIR
# Prints one line per case and "N passed, N failed" last; exits non-zero on a failure.
set -uo pipefail

archive=${1:?usage: $0 ARCHIVE UNPACK_DIR}
unpack=${2:?usage: $0 ARCHIVE UNPACK_DIR}
root=$(cd "$(dirname "$0")/../.." && pwd)

. "$(dirname "$0")/report.sh"

file_name=$(basename "$archive")
name=${file_name%.zip}
version=$(echo "$name" | sed -n 's/^Sorbel-\([0-9][0-9]*\.[0-9][0-9]*\.[0-9][0-9]*\)-windows$/\1/p')
[ -f "$archive" ] && [ -n "$version" ]
report "the archive is Sorbel-<version>-windows.zip" $? "archive: $archive"
[ -n "$version" ] && [ -f "$archive" ] || finish

rm -rf "$unpack"
mkdir -p "$unpack"
unzip -q "$archive" -d "$unpack"
report "the archive unpacks" $?
release="$unpack/$name"

# The release's files, as README.md lists them under the archive's name: a folder line
# ("x86/  Sorbel.dll  ...") names the files in that folder, a line without a folder those
# at the top.
listing=$(awk '
  /^build-windows\/Sorbel-<version>-windows\.zip$/ { inside = 1; next }
  inside && /^```/ { exit }
  inside && $1 !~ /^Sorbel-/ {
    folder = ""
    for (i = 1; i <= NF; ++i) {
      if (i == 1 && $i ~ /\/$/) { folder = $i; continue }
      print folder $i
    }
  }' "$root/README.md" | LC_ALL=C sort)
expected=$(sed "s|^|$name/|" <<<"$listing")
for arch in x86 x64; do
  grep -qx "$arch/Sorbel.dll" <<<"$listing"
  report "README.md's listing names $arch/Sorbel.dll" $? "listing:
${listing:-(nothing found under build-windows/Sorbel-<version>-windows.zip)}"
done
# The demo hosts, from the one list in cmake/release.cmake: each ships in both folders,
# so the README lists it there.
host_programs=$(sed -n 's/^set(SORBEL_RELEASE_HOST_PROGRAMS \(.*\))$/\1/p' "$root/cmake/release.cmake")
[ -n "$host_programs" ] && grep -qw sorbelctl <<<"$host_programs"
report "cmake/release.cmake names the demo hosts, sorbelctl among them" $? "names: ${host_programs:-none}"
unlisted=""
for program in $host_programs; do
  for arch in x86 x64; do
    grep -qx "$arch/$program.exe" <<<"$listing" || unlisted+="$arch/$program.exe "
  done
done
[ -z "$unlisted" ]
report "README.md's listing names every demo host of cmake/release.cmake in both folders" $? "not listed: $unlisted"
# bindings/ is named in the listing as a folder; its files are held to the tree below.
grep -q '^bindings/' <<<"$listing"
report "README.md's listing names bindings/" $? "listing:
$listing"
actual=$(cd "$unpack" && find . -type f ! -path "./$name/bindings/*" | sed 's|^\./||' | LC_ALL=C sort)
expected=$(grep -v "^$name/bindings/" <<<"$expected")
difference=$(diff <(echo "$expected" | LC_ALL=C sort) <(echo "$actual"))
report "the archive holds exactly the files README.md lists" $? "expected < > actual:
$difference"
[ -f "$release/x86/sorbelctl.exe" ] && [ -f "$release/x64/sorbelctl.exe" ]
report "both architectures ship sorbelctl.exe" $?

listed=$(awk '{ print $2 }' "$release/SHA256SUMS" 2>/dev/null | LC_ALL=C sort)
others=$(cd "$release" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort)
check=$(cd "$release" && sha256sum -c --quiet SHA256SUMS 2>&1)
status=$?
[ $status -eq 0 ] && [ "$listed" = "$others" ]
report "SHA256SUMS covers every file and holds" $? "sha256sum -c: $check
listed < > present:
$(diff <(echo "$listed") <(echo "$others"))"

header_version=$(awk '/^#define SORBEL_VERSION_(MAJOR|MINOR|PATCH) / { printf "%s%s", sep, $3; sep = "." }' "$release/include/Sorbel.h")
package_version=$(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")$/\1/p' "$release/cmake/SorbelConfigVersion.cmake")
[ "$header_version" = "$version" ] && [ "$package_version" = "$version" ]
report "archive name, Sorbel.h and the package carry one version" $? "archive $version, Sorbel.h ${header_version:-none}, package ${package_version:-none}"

header="$release/include/Sorbel.h"
includes=$(sed -n 's/^[ \t]*#[ \t]*include[ \t]*\(.*\)$/\1/p' "$header" 2>/dev/null | tr '\n' ' ')
[ -f "$header" ] && [ "$includes" = "<windows.h> " ]
report "include/Sorbel.h includes <windows.h> alone" $? "it includes: ${includes:-nothing}"

for arch in x86 x64; do
  case "$arch" in
    x86) format=pei-i386 def_line="Initialize@0 @1" ;;
    x64) format=pei-x86-64 def_line="Initialize @1" ;;
  esac
  wrong=""
  for file in "$release/$arch"/*.dll "$release/$arch"/*.exe "$release/testkit/$arch"/*.dll "$release/testkit/$arch"/*.exe; do
    [ -f "$file" ] || continue
    actual_format=$(objdump -f "$file" | awk '/file format/ { print $NF }')
    [ "$actual_format" = "$format" ] || wrong+="$(basename "$file"): $actual_format "
  done
  [ -z "$wrong" ]
  report "$arch/ and testkit/$arch/ hold $arch programs and DLLs only" $? "$wrong"
  exports=$(grep -cE '^[ \t]+[A-Za-z]+(@[0-9]+)? @[0-9]+$' "$release/$arch/Sorbel.def")
  grep -qE "^[ \t]+$def_line\$" "$release/$arch/Sorbel.def" && [ "$exports" -eq 39 ] &&
    ! grep -q '=' "$release/$arch/Sorbel.def"
  report "$arch/Sorbel.def lists the thirty-nine exports as \"$def_line\"" $? "$(cat "$release/$arch/Sorbel.def")"
done

guide="$release/HOST-GUIDE.md"
missing=""
for term in "Sorbel.lib" "libSorbel.dll.a" "LoadLibrary" "find_package(Sorbel" "Sorbel::Sorbel" "x64" "x86"; do
  grep -qF "$term" "$guide" || missing+="$term "
done
head -1 "$guide" | grep -q "^# Sorbel $version" && [ -z "$missing" ]
report "HOST-GUIDE.md is the host guide of $version and names the three ways to link" $? "first line: $(head -1 "$guide")
missing: $missing"

# The shipped guides are the sources' own: the host guide with the version in its title,
# the test kit's files as the tree has them, each manifest beside a sample host the kit's.
differing=""
sed "1s/^# /# Sorbel $version: /" "$root/docs/HOST-GUIDE.md" | cmp -s - "$guide" || differing+="HOST-GUIDE.md "
for pair in "testkit/README.md:testkit/README.md" \
            "testkit/x86/sorbelsim.manifest:testkit/sorbelsim.manifest" \
            "testkit/x64/sorbelsim.manifest:testkit/sorbelsim.manifest" \
            "testkit/sample/kit_host.c:testkit/sample/kit_host.c" "testkit/sorbelsim.h:sim/windows/sorbelsim.h" \
            "testkit/x86/kit_host.exe.manifest:testkit/sorbelsim.manifest" \
            "testkit/x64/kit_host.exe.manifest:testkit/sorbelsim.manifest"; do
  cmp -s "$release/${pair%%:*}" "$root/${pair#*:}" || differing+="${pair%%:*} "
done
[ -z "$differing" ]
report "the host guide and the test kit's files are the sources' own" $? "differing: $differing"

# The bindings: the tree's files under bindings/ (but bindings/node/, whose package the
# archive carries as a .tgz) are the archive's, byte for byte, and nothing else is there.
tree_bindings=$(cd "$root" && find bindings -type f ! -path 'bindings/node/*' ! -path '*/__pycache__/*' | LC_ALL=C sort)
archive_bindings=$(cd "$release" 2>/dev/null && find bindings -type f ! -path 'bindings/node/*' ! -name '*.tgz' 2>/dev/null | LC_ALL=C sort)
differing=""
for file in $tree_bindings; do
  cmp -s "$root/$file" "$release/$file" || differing+="$file "
done
[ -n "$tree_bindings" ] && [ "$tree_bindings" = "$archive_bindings" ] && [ -z "$differing" ]
report "bindings/ is the tree's bindings, file for file" $? "tree < > archive:
$(diff <(echo "$tree_bindings") <(echo "$archive_bindings"))
differing: $differing"

# The Node.js package: npm pack's tarball of bindings/node, of the release's version, with
# the release's two DLLs inside.
package="$release/bindings/sorbel-$version.tgz"
node_problems=""
if [ -f "$package" ]; then
  unpacked_package=$(mktemp -d)
  tar xzf "$package" -C "$unpacked_package" || node_problems+="it does not unpack; "
  grep -q "\"version\": \"$version\"" "$unpacked_package/package/package.json" 2>/dev/null ||
    node_problems+="package.json is not version $version; "
  for arch in x86 x64; do
    cmp -s "$unpacked_package/package/$arch/Sorbel.dll" "$release/$arch/Sorbel.dll" ||
      node_problems+="its $arch/Sorbel.dll is not the release's; "
  done
  for file in index.js index.d.ts README.md; do
    cmp -s "$unpacked_package/package/$file" "$root/bindings/node/$file" || node_problems+="$file is not the tree's; "
  done
  rm -rf "$unpacked_package"
else
  node_problems="no bindings/sorbel-$version.tgz"
fi
[ -z "$node_problems" ]
report "bindings/sorbel-$version.tgz is the Node.js package with the release's DLLs" $? "$node_problems"

finish
