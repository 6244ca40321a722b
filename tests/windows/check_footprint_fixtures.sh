#!/usr/bin/env bash
# Shows that tests/windows/check_footprint.sh refuses each fault it is there for: it runs the
# check on the footprint fixtures of a Windows build tree (tests/windows/footprint/, DLLs
# built like Sorbel.dll with one fault each) and expects exactly the named cases to fail.
#
#   tests/windows/check_footprint_fixtures.sh BUILD_DIR
# Prints one line per fixture and "N passed, N failed" last; exits non-zero on a failure.
set -uo pipefail

build_dir=${1:?usage: $0 BUILD_DIR}
check="$(dirname "$0")/check_footprint.sh"

# fixture|the cases that must fail (substrings of their names, comma-separated)
fixtures="static_initializer|no static initializer
extra_import|imports only the functions
oversized|KiB
with_c_runtime|imports only the functions,no static initializer,no TLS directory,only the sections"

. "$(dirname "$0")/report.sh"

while IFS='|' read -r fixture expected; do
  dll="$build_dir/footprint/$fixture.dll"
  map="$build_dir/sorbel_footprint_$fixture.map"
  status=0
  output=$("$check" "$dll" "$map") || status=$?
  actual=$(echo "$output" | sed -n 's/^\[ FAIL \] //p')
  problems=""
  [ "$status" -ne 0 ] || problems+="the check passed the fixture; "
  IFS=',' read -r -a cases <<<"$expected"
  for case_name in "${cases[@]}"; do
    grep -qF "$case_name" <<<"$actual" || problems+="\"$case_name\" did not fail; "
  done
  # Nothing else fails: each case looks at its own fault only.
  while IFS= read -r line; do
    [ -n "$line" ] || continue
    matched=0
    for case_name in "${cases[@]}"; do
      case "$line" in *"$case_name"*) matched=1 ;; esac
    done
    [ $matched -eq 1 ] || problems+="\"$line\" failed as well; "
  done <<<"$actual"
  [ -z "$problems" ]
  report "the footprint check refuses $fixture.dll" $? "$problems
$(echo "$output" | sed 's/^/| /')"
done <<<"$fixtures"

finish
