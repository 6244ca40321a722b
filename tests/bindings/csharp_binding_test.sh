#!/usr/bin/env bash
# Runs bindings/csharp/Sorbel.cs's SorbelBinding under Mono, here on Linux, against
# tests/bindings/csharp/standin.c: a stand-in for Sorbel.dll, user32 and kernel32 as the
# binding uses them (the run's .config maps those DLL names to it). The stand-in takes the
# binding's WNDCLASSEXW only at its Windows size and its window only as message-only.
#   tests/bindings/csharp_binding_test.sh
# Prints one line per case and "N passed, N failed" last; exits non-zero on a failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -shared -fPIC -O1 -Wall -Werror -o "$work/libsorbelstandin.so" "$root/tests/bindings/csharp/standin.c"
mcs -warnaserror+ -out:"$work/BindingTest.exe" "$root/bindings/csharp/Sorbel.cs" "$root/tests/bindings/csharp/BindingTest.cs"
{
  echo "<configuration>"
  for dll in Sorbel.dll user32.dll kernel32.dll standin; do
    echo "  <dllmap dll=\"$dll\" target=\"$work/libsorbelstandin.so\"/>"
  done
  echo "</configuration>"
} >"$work/BindingTest.exe.config"
mono "$work/BindingTest.exe"
