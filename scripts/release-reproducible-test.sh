#!/usr/bin/env bash
# Rebuilds the release from a second copy of the source tree and compares the archives:
# two builds of one source must give the same Sorbel-<version>-windows.zip, byte for byte.
# The copy lies at another path, is built later, in another time zone and with another
# umask, so that neither the place, the time, the zone nor the file modes of a build may
# reach the archive. The copy holds the files git tracks and the untracked ones it does not
# ignore, as the working tree has them, so a change is tested before it is committed.
#
#   scripts/release-reproducible-test.sh [ARCHIVE]   (after scripts/windows-build.sh; ARCHIVE
#                                                    defaults to build-windows' archive)
# Prints one line per case and "N passed, N failed" last; exits non-zero on a failure.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
. tests/windows/report.sh

name=$(cat "$root/build-windows/x86/release-name.txt" 2>/dev/null)
archive=${1:-$root/build-windows/$name.zip}
if [ -z "$name" ] || [ ! -f "$archive" ]; then
  report "a first build's archive is there" 1 "no archive at $archive: run scripts/windows-build.sh first"
  finish
fi

copy=$(mktemp -d /tmp/sorbel-rebuild.XXXXXX)
trap 'rm -rf "$copy"' EXIT
source_copy="$copy/another/place/sorbel"
mkdir -p "$source_copy"
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
  xargs -0 cp --parents -t "$source_copy"

status=0
(cd "$source_copy" && umask 002 && TZ=Pacific/Kiritimati scripts/windows-build.sh --no-demo) \
  >"$copy/rebuild.log" 2>&1 || status=$?
second="$source_copy/build-windows/$name.zip"
[ $status -eq 0 ] && [ -f "$second" ]
report "the release builds again from a copy of the source elsewhere" $? "$(tail -30 "$copy/rebuild.log")"
[ -f "$second" ] || finish

first_sum=$(sha256sum <"$archive" | cut -d' ' -f1)
second_sum=$(sha256sum <"$second" | cut -d' ' -f1)
detail=""
if [ "$first_sum" != "$second_sum" ]; then
  mkdir -p "$copy/first" "$copy/second"
  unzip -q "$archive" -d "$copy/first"
  unzip -q "$second" -d "$copy/second"
  differing=$(cd "$copy/first" && find . -type f | LC_ALL=C sort | while read -r file; do
                cmp -s "$file" "$copy/second/$file" || echo "  ${file#./}"
              done)
  detail="first  $first_sum
second $second_sum
files that differ:
${differing:-  none: the archives differ in the dates, modes or order of the entries}
entries of the first < > of the second:
$(diff <(unzip -Z -l "$archive" | sed 1d) <(unzip -Z -l "$second" | sed 1d) | head -20)"
fi
[ "$first_sum" = "$second_sum" ]
report "the second build gives the same archive, byte for byte" $? "$detail"

# Every entry in a fixed order and of the fixed date (SOURCE_DATE_EPOCH, else 2000-01-01).
expected_date=$(TZ=UTC date -d "@${SOURCE_DATE_EPOCH:-946684800}" '+%Y%m%d.%H%M%S')
entries=$(unzip -Z1 "$archive")
dates=$(TZ=UTC unzip -Z -T "$archive" | awk '/^-/ { print $(NF - 1) }' | sort -u)
[ "$entries" = "$(LC_ALL=C sort <<<"$entries")" ] && [ "$dates" = "$expected_date" ]
report "the archive's entries come sorted and all dated $expected_date (UTC)" $? "dates: $dates
entries:
$entries"
finish
