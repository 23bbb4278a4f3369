#!/usr/bin/env bash
# Names the tests of a ctest log (Testing/Temporary/LastTest.log) that failed
# and then passed when run again: one name a line, in the order they ran.
# Usage: scripts/flaky-tests.sh LOG
set -euo pipefail
awk '
  /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); awaiting = 0; next }
  /^<end of output>$/ { awaiting = 1; next }
  awaiting && /^Test [A-Z]/ {
    awaiting = 0
    if ($0 ~ /^Test Passed\./) {
      if (failed[name] && !(name in listed)) { listed[name] = 1; order[++n] = name }
    } else {
      failed[name] = 1
    }
  }
  END { for (i = 1; i <= n; ++i) print order[i] }
' "$1"
