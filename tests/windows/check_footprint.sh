#!/usr/bin/env bash
# Checks that Sorbel.dll stays a small DLL without C runtime, from its PE tables and the
# link map that the build writes beside it:
#   - at most 24 KiB (x86) or 28 KiB (x64) on disk;
#   - imports nothing but the functions the library calls (the one list below);
#   - no static initializer or terminator (.ctors/.dtors/.init_array/.CRT$X* input sections
#     in the link map: without the C runtime's start-up code nothing would ever run them);
#   - no TLS directory and no .tls or .CRT section;
#   - only the sections the library needs: on x86 no DWARF unwind tables (.eh_frame), on
#     x64 the .pdata/.xdata unwind data and an exception directory that covers the code.
#
#   tests/windows/check_footprint.sh DLL LINK_MAP
# Prints one line per case and "N passed, N failed" last; exits non-zero on a failure.
set -uo pipefail

dll=${1:?usage: $0 DLL LINK_MAP}
map=${2:?usage: $0 DLL LINK_MAP}

# What Sorbel.dll may import: "DLL function", DLL names compared without regard to case.
allowed_imports="kernel32.dll GetProcessHeap
kernel32.dll HeapAlloc
kernel32.dll HeapFree
kernel32.dll lstrcmpW
kernel32.dll Sleep
user32.dll PostMessageW
user32.dll wsprintfW
ole32.dll CoCreateInstance
ole32.dll CoCreateGuid
ole32.dll PropVariantClear
ole32.dll CoTaskMemFree"

. "$(dirname "$0")/report.sh"

for file in "$dll" "$map"; do
  if [ ! -f "$file" ]; then
    report "$(basename "$file") is there" 1 "$file is missing"
    finish
  fi
done

name=$(basename "$dll")
format=$(objdump -f "$dll" 2>/dev/null | awk '/file format/ { print $NF }')
case "$format" in
  pei-i386) arch=x86 objdump=i686-w64-mingw32-objdump limit=24576 ;;
  pei-x86-64) arch=x64 objdump=x86_64-w64-mingw32-objdump limit=28672 ;;
  *)
    report "$name is a Windows DLL" 1 "file format: ${format:-unknown}"
    finish
    ;;
esac
headers=$("$objdump" -p "$dll")
sections=$("$objdump" -h "$dll" | awk '/^ +[0-9]+ / { print $2 }')

size=$(stat -c %s "$dll")
[ "$size" -le "$limit" ]
report "$name ($arch) is at most $((limit / 1024)) KiB" $? "$size bytes, limit $limit"

# "dll function" per import, the DLL lower-cased.
imports=$(echo "$headers" | awk '
  /DLL Name:/ { dll = tolower($3); next }
  dll != "" && /^[ \t]*$/ { dll = "" }
  dll != "" && /^\t[0-9a-f]+\t/ { print dll, $NF }' | sort -u)
allowed=$(echo "$allowed_imports" | awk '{ print tolower($1), $2 }' | sort -u)
outside=$(comm -23 <(echo "$imports") <(echo "$allowed"))
[ -n "$imports" ] && [ -z "$outside" ]
report "$name imports only the functions the library calls" $? "imports outside the list:
${outside:-(no imports found at all)}"

# Input sections of static initializers and terminators, with their size and object. A
# section name longer than the map's column puts address and size on the next line.
initializers=$(awk '
  function flag(section, size, object) {
    if (size ~ /^0x0*[1-9a-fA-F]/) print section, size, object
  }
  pending != "" {
    if ($1 ~ /^0x/) flag(pending, $2, $3)
    pending = ""
  }
  /^ \.(ctors|ctor|dtors|dtor|init_array|fini_array|CRT\$X[A-Z]*|tls\$?[A-Z]*)(\.[0-9]+)?([ \t]|$)/ {
    if (NF == 1) pending = $1
    else if ($2 ~ /^0x/) flag($1, $3, $4)
  }' "$map")
[ -z "$initializers" ]
report "$name has no static initializer, terminator or thread-local data" $? "in the link map:
$initializers"

tls=$(echo "$headers" | awk '/Thread Storage Directory/ { print $4 }')
grep -qE '^\.(tls|CRT)$' <<<"$sections"
has_section=$?
[ -n "$tls" ] && [ $((16#$tls)) -eq 0 ] && [ $has_section -ne 0 ]
report "$name has no TLS directory and no .tls or .CRT section" $? "TLS directory size: ${tls:-?}
sections: $(echo $sections)"

if [ "$arch" = "x86" ]; then
  expected_sections=".text .data .rdata .bss .edata .idata .rsrc .reloc"
else
  expected_sections=".text .data .rdata .bss .pdata .xdata .edata .idata .rsrc .reloc"
fi
unexpected=""
for section in $sections; do
  case " $expected_sections " in
    *" $section "*) ;;
    *) unexpected+="$section " ;;
  esac
done
[ -z "$unexpected" ]
report "$name has only the sections the library needs" $? "unexpected sections: $unexpected
(expected among: $expected_sections)"

if [ "$arch" = "x64" ]; then
  # Every non-leaf function needs an entry: a .pdata of 12-byte entries, and an exception
  # directory that spans it.
  pdata=$(echo "$headers" | awk '/Exception Directory/ { print $4 }')
  pdata_section=$("$objdump" -h "$dll" | awk '$2 == ".pdata" { print $3 }')
  entries=$(( ${pdata:+16#$pdata} + 0 ))
  grep -qx '.xdata' <<<"$sections" && [ "$entries" -gt 0 ] && [ $((entries % 12)) -eq 0 ] &&
    [ -n "$pdata_section" ] && [ "$entries" -eq $((16#$pdata_section)) ]
  report "$name keeps its x64 unwind data (.pdata and .xdata)" $? "exception directory size: ${pdata:-none}
.pdata size: ${pdata_section:-none}
sections: $(echo $sections)"
fi

finish
