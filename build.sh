#!/usr/bin/env bash
# Builds everything and shows the demo host: the native library with the simulated audio
# system and a scripted session of sorbelctl, then the real Sorbel.dll of both
# architectures with sorbelctl.exe under Wine, and last the release archive
# build-windows/Sorbel-<version>-windows.zip with its contents and sizes.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)

scripts/native-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs" >/dev/null

echo "== sorbelctl list (simulated audio system)"
build/sorbelctl list
echo
echo "== sorbelctl --script demo/session.txt (a linked-mode fold)"
build/sorbelctl --script demo/session.txt

echo
scripts/windows-build.sh  # always: a missing script fails the build
