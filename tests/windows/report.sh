# The case reporting of the Windows checks, sourced by each:
#
#   . "$(dirname "$0")/report.sh"
#   report NAME STATUS [DETAIL]   # one "[  OK  ] NAME" or "[ FAIL ] NAME" line; on a failure
#                                 # DETAIL follows, indented
#   finish                        # "N passed, N failed" last; exits non-zero on a failure
passed=0
failed=0
report() {  # name, status (0 = held), detail shown on failure
  if [ "$2" -eq 0 ]; then
    passed=$((passed + 1))
    echo "[  OK  ] $1"
  else
    failed=$((failed + 1))
    echo "[ FAIL ] $1"
    [ -n "${3:-}" ] && printf '%s\n' "$3" | sed 's/^/    /'
  fi
}
finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
}
