#!/usr/bin/env bash
# bindings/delphi/Sorbel.pas compiled by Free Pascal in Delphi mode into names_test.pas and
# run here, natively, against standin.c (the discovery exports as a shared library): the
# names and ids that the helpers hand out, non-ASCII and of the longest length.
#
#   tests/bindings/fpc/names_test.sh
# Prints one line per case and "N passed, N failed" last; exits non-zero on a failure.
set -uo pipefail
cd "$(dirname "$0")/../../.."
here=tests/bindings/fpc
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for tool in fpc cc; do
  command -v "$tool" >/dev/null || { echo "[ FAIL ] $tool is installed"; echo "0 passed, 1 failed"; exit 1; }
done
if ! cc -shared -fPIC -o "$work/libSorbel.dll.so" "$here/standin.c" >"$work/build.log" 2>&1 ||
   ! fpc -Mdelphi -Fu"$here" -Fubindings/delphi -FU"$work" -FE"$work" -Fl"$work" "$here/names_test.pas" \
       >>"$work/build.log" 2>&1; then
  echo "[ FAIL ] names_test.pas and the stand-in build"
  tail -20 "$work/build.log" | sed 's/^/    /'
  echo "0 passed, 1 failed"
  exit 1
fi
LD_LIBRARY_PATH="$work" "$work/names_test"
