#!/usr/bin/env bash
# Cross-builds the real Sorbel.dll for 32-bit Windows with mingw-w64 (CMake preset
# windows-i686) and puts everything a host developer needs into one folder:
#   build-windows/out/  Sorbel.dll, Sorbel.h, libSorbel.dll.a, sorbelctl.exe (+ test programs)
# Then shows the demo host: sorbelctl.exe list under Wine, against a private PulseAudio
# daemon with a few null sinks.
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

build_dir="$root/build-windows"
out_dir="$build_dir/out"
mkdir -p "$build_dir"
log="$build_dir/windows-build.log"
echo "== Sorbel.dll (i686 mingw-w64 cross build)"
if ! { cmake --preset windows-i686 && cmake --build --preset windows-i686 -j"$(nproc)"; } >"$log" 2>&1; then
  grep -E -A5 "error|Error" "$log" | head -60 >&2 || tail -40 "$log" >&2
  echo "the Windows build failed; the whole log is in $log" >&2
  exit 1
fi
grep -E "warning:" "$log" | sort -u | head -20 || true

echo "outputs in $out_dir:"
for file in Sorbel.dll Sorbel.h libSorbel.dll.a sorbelctl.exe sorbelmixer.exe; do
  if [ -f "$out_dir/$file" ]; then
    printf '  %-18s %8d bytes\n' "$file" "$(stat -c %s "$out_dir/$file")"
  else
    printf '  %-18s (not built)\n' "$file"
  fi
done

[ "$demo" -eq 1 ] || exit 0

if [ ! -f "$out_dir/sorbelctl.exe" ]; then
  echo "sorbelctl.exe is not built (demo/sorbelctl.cpp is not there yet); no demo run"
  exit 0
fi

. scripts/wine-env.sh
echo
echo "== sorbelctl.exe list (under Wine; PulseAudio null sinks as endpoints)"
sorbel_wine_start
status=0
(cd "$out_dir" && sorbel_wine_run 120 ./sorbelctl.exe list) || status=$?
if [ $status -ne 0 ]; then
  echo "sorbelctl.exe list exited with $status" >&2
  exit $status
fi

# The same tool and the real DLL against the simulated Core Audio, in a prefix of its own:
# the linked-mode fold of demo/session.txt, as the native run showed it.
sim_dll="$(dirname "$out_dir")/sim/sorbelsim.dll"
if [ -f "$sim_dll" ]; then
  echo
  echo "== sorbelctl.exe --script demo/session.txt (under Wine; the simulated Core Audio)"
  sorbel_wine_start_sim "$sim_dll"
  (cd "$out_dir" && sorbel_wine_run 120 ./sorbelctl.exe --script - <"$root/demo/session.txt") || status=$?
  if [ $status -ne 0 ]; then
    echo "sorbelctl.exe --script exited with $status" >&2
    exit $status
  fi
fi
echo
echo "Sorbel.dll, Sorbel.h, libSorbel.dll.a, sorbelctl.exe and sorbelmixer.exe are in $out_dir"
