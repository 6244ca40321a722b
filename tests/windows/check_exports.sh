#!/usr/bin/env bash
# Checks the built Windows outputs of one architecture from their PE tables (objdump -p):
# Sorbel.dll exports exactly the thirty-nine functions, undecorated, at ordinals 1..39; it and
# the programs beside it are of the architecture and import Windows system DLLs only;
# programs linked with the GNU import library import the undecorated names from Sorbel.dll;
# the MSVC import library Sorbel.lib binds the same names for the symbols an MSVC caller's
# objects reference.
#
#   tests/windows/check_exports.sh OUTPUT_DIR [x86|x64]   (x86 when not given)
# Prints one line per case and "N passed, N failed" last; exits non-zero on a failure.
set -uo pipefail

out_dir=${1:?usage: $0 OUTPUT_DIR [x86|x64]}
arch=${2:-x86}
case "$arch" in
  x86) pe_format=pei-i386 pe_kind="(PE32)" objdump=${OBJDUMP:-i686-w64-mingw32-objdump} lib_format=COFF-i386 ;;
  x64) pe_format=pei-x86-64 pe_kind="(PE32+)" objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump} lib_format=COFF-x86-64 ;;
  *) echo "usage: $0 OUTPUT_DIR [x86|x64]" >&2; exit 2 ;;
esac
dll="$out_dir/Sorbel.dll"

expected_exports="1 Initialize
2 Uninitialize
3 GetCountEndpoint
4 GetDefaultEndpointIndex
5 GetEndPointName
6 InitializeEndPoint
7 UninitializeEndPoint
8 SetNotifyParam
9 ResetNotifyParam
10 SetMainMute
11 GetMainMute
12 SetMainVolume
13 GetMainVolume
14 SetNotifyGUID
15 SetAppMute
16 GetAppMute
17 SetAppVolume
18 GetAppVolume
19 SetNotifyParamForApp
20 ResetNotifyParamForApp
21 SetNotifyParamForEndpoints
22 RefreshEndpoints
23 GetBoundEndpointIndex
24 GetEndPointId
25 GetCountCaptureEndpoint
26 GetCaptureEndPointName
27 GetCaptureEndPointId
28 GetDefaultCaptureEndpointIndex
29 GetDefaultCommunicationsEndpointIndex
30 GetDefaultCommunicationsCaptureEndpointIndex
31 InitializeCaptureEndPoint
32 UninitializeCaptureEndPoint
33 SetCaptureMute
34 GetCaptureMute
35 SetCaptureVolume
36 GetCaptureVolume
37 SetNotifyParamForCapture
38 ResetNotifyParamForCapture
39 GetBoundCaptureEndpointIndex"

# The system DLLs an output may import (compared without regard to case).
system_dlls="kernel32.dll user32.dll ole32.dll msvcrt.dll"

. "$(dirname "$0")/report.sh"

# "ordinal name" per export, the ordinal being the table index plus the ordinal base.
exports_of() {
  "$objdump" -p "$1" | awk '
    /^Export Address Table -- Ordinal Base/ { base = $NF }
    /^\[Ordinal\/Name Pointer\] Table/ { inside = 1; next }
    inside && /^[ \t]*$/ { inside = 0 }
    inside && match($0, /\[ *[0-9]+\]/) {
      index_text = substr($0, RSTART + 1, RLENGTH - 2); gsub(/ /, "", index_text)
      name = substr($0, RSTART + RLENGTH); gsub(/^[ \t]+|[ \t]+$/, "", name)
      print index_text + base, name
    }' | sort -n
}

# Lower-cased names of the DLLs a PE file imports.
imports_of() {
  "$objdump" -p "$1" | awk '/DLL Name:/ { print tolower($3) }' | sort -u
}

# The names a PE file imports from one DLL (second argument, any case).
names_imported_from() {
  "$objdump" -p "$1" | awk -v dll="$(echo "$2" | tr '[:upper:]' '[:lower:]')" '
    /DLL Name:/ { inside = (tolower($3) == dll); next }
    inside && /^[ \t]*$/ { inside = 0 }
    inside && /^\t[0-9a-f]+\t/ { print $NF }' | sort -u
}

count_field() {  # the count after "Export Address Table" / "[Name Pointer/Ordinal] Table" under "Number in:"
  "$objdump" -p "$dll" | awk -v key="$1" '
    /^Number in:/ { inside = 1; next }
    inside && index($0, key) { print $NF; exit }
    inside && /^Table Addresses/ { inside = 0 }'
}

if [ ! -f "$dll" ]; then
  report "Sorbel.dll is built" 1 "$dll is missing"
  finish
fi

format=$("$objdump" -f "$dll" | awk '/file format/ { print $NF }')
headers=$("$objdump" -p "$dll")
[ "$format" = "$pe_format" ] && grep -qF "$pe_kind" <<<"$headers" && grep -qx $'\tDLL' <<<"$headers"
report "Sorbel.dll is an $arch DLL" $? "file format: $format
$(echo "$headers" | sed -n '/^Characteristics/,/^$/p')"

actual_exports=$(exports_of "$dll")
difference=$(diff <(echo "$expected_exports") <(echo "$actual_exports"))
report "Sorbel.dll exports exactly the thirty-nine functions at ordinals 1..39" $? "expected < > actual:
$difference"

base=$("$objdump" -p "$dll" | awk '/^Ordinal Base/ { print $NF; exit }')
functions=$(count_field "Export Address Table")
names=$(count_field "[Name Pointer/Ordinal] Table")
[ "$base" = "1" ] && [ $((16#${functions:-0})) -eq 39 ] && [ $((16#${names:-0})) -eq 39 ]
report "the export directory holds thirty-nine functions and thirty-nine names from ordinal 1" $? \
  "ordinal base: ${base:-?}, functions: ${functions:-?}, names: ${names:-?}"

! grep -q '@' <<<"$actual_exports"
report "no export name is decorated" $? "$(echo "$actual_exports" | grep '@')"

# Every output a host gets, and the test programs, import system DLLs only (no
# libgcc_s, libstdc++ or libwinpthread); the programs may import Sorbel.dll and version.dll too.
for file in "$out_dir"/Sorbel.dll "$out_dir"/*.exe; do
  [ -f "$file" ] || continue
  allowed=" $system_dlls "
  case "$(basename "$file")" in
    *.exe) allowed+="version.dll sorbel.dll " ;;  # the load tests read the version resource
  esac
  case "$(basename "$file")" in
    sorbelmixer*.exe) allowed+="comctl32.dll gdi32.dll " ;;  # the window's controls and drawing
  esac
  imports=$(imports_of "$file")
  unexpected=""
  for dll_name in $imports; do
    case "$allowed" in
      *" $dll_name "*) ;;
      *) unexpected+="$dll_name " ;;
    esac
  done
  name=$(basename "$file")
  [ -n "$imports" ] && [ -z "$unexpected" ]
  report "$name imports system DLLs only" $? "unexpected imports: ${unexpected:-none found at all}"
  file_format=$("$objdump" -f "$file" | awk '/file format/ { print $NF }')
  [ "$file_format" = "$pe_format" ]
  report "$name is built for $arch" $? "file format: $file_format, expected $pe_format"
done

imports=$(imports_of "$dll")
for needed in kernel32.dll ole32.dll user32.dll; do
  grep -qx "$needed" <<<"$imports"
  report "Sorbel.dll imports $needed" $? "imports: $(echo $imports)"
done

# A program linked with libSorbel.dll.a imports the undecorated names, and only exports.
linked="$out_dir/sorbel_integration_tests.exe"
if [ -f "$linked" ]; then
  from_sorbel=$(names_imported_from "$linked" Sorbel.dll)
  exported_names=$(echo "$expected_exports" | awk '{ print $2 }' | sort)
  unknown=$(comm -23 <(echo "$from_sorbel") <(echo "$exported_names"))
  # The program calls the twenty-four render exports at least; whatever it imports is an export.
  [ "$(echo "$from_sorbel" | grep -c .)" -ge 24 ] && [ -z "$unknown" ]
  report "the import library binds the undecorated names the program calls" $? "imported from Sorbel.dll:
$(echo $from_sorbel)
not exported: ${unknown:-none}"
else
  report "the import library binds the undecorated names the program calls" 1 "$linked is missing"
fi

# Sorbel.lib: one COFF short import of code per export, for this architecture, whose
# symbol is what an MSVC caller of Sorbel.h references (_Name@N on x86, Name on x64) and
# whose imported name is the undecorated export.
msvc_lib="$out_dir/Sorbel.lib"
if [ -f "$msvc_lib" ]; then
  lib_imports=$(llvm-readobj "$msvc_lib" 2>&1 | awk -v want="$lib_format" '
    /^Format: COFF-import-file/ { inside = 1; type = ""; name_type = ""; next }
    /^Format: / { if ($2 != want && $2 != "COFF-import-file") print "member of format", $2; inside = 0; next }
    inside && /^Type:/ { type = $2 }
    inside && /^Name type:/ { name_type = $3 }
    inside && /^Symbol:/ && $2 !~ /^__imp_/ {
      symbol = $2; imported = symbol
      if (name_type == "undecorate") { sub(/^[_@?]/, "", imported); sub(/@[0-9]+$/, "", imported) }
      else if (name_type != "name") imported = "(name type " name_type ")"
      print type, symbol, imported
    }' | sort -k3)
  expected_lib=$(echo "$expected_exports" | awk -v arch="$arch" '
    BEGIN {  # the stdcall argument bytes of each export on x86, by ordinal
      split("0 0 0 0 12 16 0 8 0 4 4 4 4 16 4 4 4 4 8 0 8 0 0 8 0 12 8 0 0 0 12 0 4 4 4 4 8 0 0", bytes, " ")
    }
    { symbol = arch == "x86" ? "_" $2 "@" bytes[$1] : $2; print "code", symbol, $2 }' | sort -k3)
  difference=$(diff <(echo "$expected_lib") <(echo "$lib_imports"))
  report "Sorbel.lib imports the thirty-nine undecorated names for the symbols MSVC callers use" $? "expected < > actual:
$difference"
else
  report "Sorbel.lib imports the thirty-nine undecorated names for the symbols MSVC callers use" 1 "$msvc_lib is missing"
fi

finish
