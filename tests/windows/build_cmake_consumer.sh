#!/usr/bin/env bash
# Configures and builds the consumer project (tests/windows/cmake_consumer/) against an
# unpacked release with the project's mingw-w64 toolchain file of one architecture, as a
# host project would, and checks what find_package(Sorbel) gave it: the imported target of
# that architecture with the GNU import library, the release's DLL and header folder; that
# a project for the MSVC ABI is given Sorbel.lib instead; and that versions of another
# major number are refused. The program it builds
# (BUILD_DIR/sorbel_consumer.exe, with Sorbel.dll beside it) is run under Wine afterwards.
#
#   tests/windows/build_cmake_consumer.sh x86|x64 RELEASE_DIR BUILD_DIR
# Prints one line per case and "N passed, N failed" last; exits non-zero on a failure.
set -uo pipefail

arch=${1:?usage: $0 x86|x64 RELEASE_DIR BUILD_DIR}
release=${2:?usage: $0 x86|x64 RELEASE_DIR BUILD_DIR}
build=${3:?usage: $0 x86|x64 RELEASE_DIR BUILD_DIR}
root=$(cd "$(dirname "$0")/../.." && pwd)
case "$arch" in
  x86) toolchain="$root/cmake/mingw-i686.cmake" ;;
  x64) toolchain="$root/cmake/mingw-x86_64.cmake" ;;
  *) echo "usage: $0 x86|x64 RELEASE_DIR BUILD_DIR" >&2; exit 2 ;;
esac

. "$(dirname "$0")/report.sh"

configure() {  # build dir, required version
  cmake -S "$root/tests/windows/cmake_consumer" -B "$1" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DSorbel_DIR="$release/cmake" -DSORBEL_REQUIRED_VERSION="$2"
}

rm -rf "$build"
log=$({ configure "$build" 1.0 && cmake --build "$build"; } 2>&1)
[ -f "$build/sorbel_consumer.exe" ] && [ -f "$build/Sorbel.dll" ]
report "find_package(Sorbel 1.0) configures and builds the consumer ($arch)" $? "$(echo "$log" | tail -30)"

package=$(cat "$build/sorbel-package.txt" 2>/dev/null)
expected="arch $arch
implib $release/$arch/libSorbel.dll.a
dll $release/$arch/Sorbel.dll
include $release/include"
actual=$(echo "$package" | grep -E '^(arch|implib|dll|include) ')
[ "$actual" = "$expected" ]
report "Sorbel::Sorbel is the $arch DLL with libSorbel.dll.a and the release's header folder" $? "expected:
$expected
got:
$actual"

cmp -s "$build/Sorbel.dll" "$release/$arch/Sorbel.dll"
report "the consumer's build copies the release's $arch Sorbel.dll beside the program" $?

imports=$(objdump -p "$build/sorbel_consumer.exe" 2>/dev/null | awk '/DLL Name:/ { print $3 }')
grep -qx "Sorbel.dll" <<<"$imports"
report "the consumer imports Sorbel.dll" $? "imports: $(echo $imports)"

# A project for the MSVC ABI (clang for the *-windows-msvc target, as clang-cl or Visual
# C++ would be) is given Sorbel.lib. Only configured: it has no Windows SDK to build with.
msvc_build="$build-msvc-abi"
rm -rf "$msvc_build"
case "$arch" in
  x86) msvc_target=i686-pc-windows-msvc msvc_processor=X86 ;;
  x64) msvc_target=x86_64-pc-windows-msvc msvc_processor=AMD64 ;;
esac
log=$(cmake -S "$root/tests/windows/cmake_consumer" -B "$msvc_build" -DCMAKE_SYSTEM_NAME=Windows \
  -DCMAKE_SYSTEM_PROCESSOR=$msvc_processor -DCMAKE_C_COMPILER=clang -DCMAKE_C_COMPILER_TARGET=$msvc_target \
  -DCMAKE_LINKER=lld-link -DCMAKE_AR="$(command -v llvm-ar || command -v llvm-ar-14)" -DCMAKE_RC_COMPILER=false \
  -DCMAKE_TRY_COMPILE_TARGET_TYPE=STATIC_LIBRARY -DSorbel_DIR="$release/cmake" 2>&1)
msvc_package=$(grep -E '^(arch|implib) ' "$msvc_build/sorbel-package.txt" 2>/dev/null)
[ "$msvc_package" = "arch $arch
implib $release/$arch/Sorbel.lib" ]
report "an MSVC-ABI project ($msvc_target) is given $arch/Sorbel.lib" $? "package: ${msvc_package:-none}
$(echo "$log" | tail -15)"
rm -rf "$msvc_build"

# The version file accepts the same major version only.
for version in 2.0 0.9; do
  refused="$build-refuses-$version"
  rm -rf "$refused"
  log=$(configure "$refused" "$version" 2>&1)
  status=$?
  [ $status -ne 0 ] && grep -q "compatible" <<<"$log" && grep -qF "SorbelConfig.cmake, version: " <<<"$log"
  report "find_package(Sorbel $version) is refused by the version file" $? "$(echo "$log" | tail -15)"
  rm -rf "$refused"
done

finish
