#!/usr/bin/env bash
# Cross-builds the real Sorbel.dll with mingw-w64 for both architectures (CMake presets
# windows-x86 and windows-x64) and makes the release archive:
#   build-windows/x86/out/, build-windows/x64/out/   Sorbel.dll, Sorbel.h, Sorbel.lib,
#                        libSorbel.dll.a, Sorbel.def, sorbelctl.exe (+ test programs)
#   build-windows/Sorbel-<version>-windows.zip       what a host developer downloads:
#                        x86/, x64/, include/, cmake/, testkit/, bindings/, HOST-GUIDE.md,
#                        SHA256SUMS
# Then shows the demo host: sorbelctl.exe list of each architecture under a 64-bit Wine,
# against a private PulseAudio daemon with a few null sinks. Ends with the archive's
# contents and sizes.
#
#   scripts/windows-build.sh            build and run the demo
#   scripts/windows-build.sh --no-demo  build only
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

demo=1
for argument in "$@"; do
  case "$argument" in
    --no-demo) demo=0 ;;
    *) echo "usage: $0 [--no-demo]" >&2; exit 2 ;;
  esac
done

scripts/windows-deps.sh

architectures="x86 x64"
build_root="$root/build-windows"
jobs=$(nproc)
[ "$jobs" -le 6 ] || jobs=6
mkdir -p "$build_root"

for arch in $architectures; do
  log="$build_root/windows-build-$arch.log"
  echo "== Sorbel.dll ($arch, mingw-w64 cross build)"
  if ! { cmake --preset "windows-$arch" && cmake --build --preset "windows-$arch" -j"$jobs"; } >"$log" 2>&1; then
    grep -E -A5 "error|Error" "$log" | head -60 >&2 || tail -40 "$log" >&2
    echo "the $arch Windows build failed; the whole log is in $log" >&2
    exit 1
  fi
  grep -E "warning:" "$log" | sort -u | head -20 || true
  out_dir="$build_root/$arch/out"
  for file in Sorbel.dll Sorbel.lib libSorbel.dll.a sorbelctl.exe sorbelmixer.exe; do
    if [ -f "$out_dir/$file" ]; then
      printf '  %-18s %8d bytes\n' "$file" "$(stat -c %s "$out_dir/$file")"
    else
      printf '  %-18s (not built)\n' "$file"
    fi
  done
done

# --- the release archive ------------------------------------------------------------------
# Each build tree installs its part; the parts both share (header, package, guide) must be
# the same file from either tree, or the two builds did not come from one version.
name=$(cat "$build_root/x86/release-name.txt")
if [ "$(cat "$build_root/x64/release-name.txt")" != "$name" ]; then
  echo "the x86 and x64 builds name different releases: $name, $(cat "$build_root/x64/release-name.txt")" >&2
  exit 1
fi
stage="$build_root/release"
rm -rf "$stage"
for arch in $architectures; do
  cmake --install "$build_root/$arch" --prefix "$stage/$arch-part" >"$build_root/windows-install-$arch.log" 2>&1 || {
    cat "$build_root/windows-install-$arch.log" >&2
    exit 1
  }
done
shared_differences=$(diff -r -x x86 -x x64 "$stage/x86-part" "$stage/x64-part" || true)
if [ -n "$shared_differences" ]; then
  echo "the x86 and x64 builds install different shared files:" >&2
  echo "$shared_differences" >&2
  exit 1
fi
mkdir -p "$stage/$name"
cp -R "$stage/x86-part/." "$stage/$name/"
cp -R "$stage/x64-part/x64" "$stage/$name/"
cp -R "$stage/x64-part/testkit/x64" "$stage/$name/testkit/"
rm -rf "$stage/x86-part" "$stage/x64-part"
scripts/node-pack.sh "$stage/$name"  # bindings/sorbel-<version>.tgz, with both DLLs
(cd "$stage/$name" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort | xargs sha256sum >SHA256SUMS)
archive="$build_root/$name.zip"
rm -f "$archive"
# The same archive from every build of one source tree: its files in a fixed order, with
# modes that do not depend on the umask and every entry dated SOURCE_DATE_EPOCH when set,
# else 2000-01-01 00:00 UTC (the entries' DOS times are written in UTC, whatever the time
# zone), and no extra fields (they would carry access times and user ids).
entry_date=$(date -u -d "@${SOURCE_DATE_EPOCH:-946684800}" '+%Y-%m-%d %H:%M:%S UTC')
chmod -R u=rwX,go=rX "$stage/$name"
find "$stage/$name" -exec touch -h -d "$entry_date" {} +
(cd "$stage" && find "$name" -type f | LC_ALL=C sort >"$stage/files.txt" &&
  TZ=UTC zip -q -X -D "$archive" -@ <"$stage/files.txt")
rm -f "$stage/files.txt"

if [ "$demo" -eq 1 ]; then
  if [ ! -f "$build_root/x86/out/sorbelctl.exe" ]; then
    echo "sorbelctl.exe is not built (demo/sorbelctl.cpp is not there yet); no demo run"
  else
    . scripts/wine-env.sh
    # A 64-bit prefix runs both architectures' programs.
    sorbel_wine_start win64
    wine_architectures=$architectures
    runs32=0
    sorbel_wine_32bit_state || runs32=$?
    if [ $runs32 -eq 1 ]; then
      wine_architectures=x64
      echo
      echo "== x86: not run: $SORBEL_WINE32_MESSAGE"
    elif [ $runs32 -ne 0 ]; then
      echo "x86: $SORBEL_WINE32_MESSAGE" >&2
      exit 1
    fi
    for arch in $wine_architectures; do
      echo
      echo "== $arch/sorbelctl.exe list (under Wine; PulseAudio null sinks as endpoints)"
      status=0
      (cd "$stage/$name/$arch" && sorbel_wine_run 120 ./sorbelctl.exe list) || status=$?
      if [ $status -ne 0 ]; then
        echo "$arch/sorbelctl.exe list exited with $status" >&2
        exit $status
      fi
    done
    sorbel_wine_stop

    # The same tool and the real DLL against the simulated Core Audio, in a prefix of its
    # own: the linked-mode fold of demo/session.txt, as the native run showed it.
    for arch in $wine_architectures; do
      out_dir="$build_root/$arch/out"
      sim_dll="$build_root/$arch/sim/sorbelsim.dll"
      [ -f "$sim_dll" ] || continue
      echo
      echo "== $arch/sorbelctl.exe --script demo/session.txt (under Wine; the simulated Core Audio)"
      sorbel_wine_start_sim "$sim_dll"
      status=0
      (cd "$out_dir" && sorbel_wine_run 120 ./sorbelctl.exe --script - <"$root/demo/session.txt") || status=$?
      if [ $status -ne 0 ]; then
        echo "$arch/sorbelctl.exe --script exited with $status" >&2
        exit $status
      fi
    done
    sorbel_wine_stop
  fi
fi

echo
echo "== $archive ($(stat -c %s "$archive") bytes)"
unzip -l "$archive" | sed -e '1d'
