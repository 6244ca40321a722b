#!/usr/bin/env bash
# Builds the MSVC-ABI proof host (tests/windows/msvc_host/host.c) against an unpacked
# release, as a Visual C++ project would: clang for the *-pc-windows-msvc target with the
# release's include/Sorbel.h, lld-link with the release's <arch>/Sorbel.lib and
# mingw-w64's system import libraries, no C runtime. Copies the release's Sorbel.dll beside
# the program, so that it runs from OUTPUT_DIR.
#
#   tests/windows/build_msvc_host.sh x86|x64 RELEASE_DIR OUTPUT_DIR
set -euo pipefail

arch=${1:?usage: $0 x86|x64 RELEASE_DIR OUTPUT_DIR}
release=${2:?usage: $0 x86|x64 RELEASE_DIR OUTPUT_DIR}
out_dir=${3:?usage: $0 x86|x64 RELEASE_DIR OUTPUT_DIR}
here=$(cd "$(dirname "$0")" && pwd)

case "$arch" in
  x86) target=i686-pc-windows-msvc machine=x86 mingw=/usr/i686-w64-mingw32/lib extra=(/safeseh:no) ;;
  x64) target=x86_64-pc-windows-msvc machine=x64 mingw=/usr/x86_64-w64-mingw32/lib extra=() ;;
  *) echo "usage: $0 x86|x64 RELEASE_DIR OUTPUT_DIR" >&2; exit 2 ;;
esac

mkdir -p "$out_dir"
# -nostdlibinc: clang's own headers only, no system ones; the stand-in windows.h comes first.
clang --target="$target" -nostdlibinc -ffreestanding -fno-stack-protector -O1 -Wall -Wextra -Werror \
  -I "$here/msvc_host" -I "$release/include" -c "$here/msvc_host/host.c" -o "$out_dir/host.obj"
# 32-bit lld-link asks for safe exception handler tables, which mingw's import libraries lack.
lld-link /nologo /machine:$machine /subsystem:console /entry:HostMain /nodefaultlib "${extra[@]}" \
  /out:"$out_dir/sorbel_msvc_host.exe" "$out_dir/host.obj" "$release/$arch/Sorbel.lib" \
  "$mingw/libkernel32.a" "$mingw/libuser32.a" "$mingw/libole32.a"
cp "$release/$arch/Sorbel.dll" "$out_dir/"
