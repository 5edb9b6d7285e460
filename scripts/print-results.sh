#!/usr/bin/env bash
# Reads JUnit XML reports: ctest's (--output-junit FILE), which name each
# test as ctest does ("Suite.Case", "host.audio"), and GoogleTest's
# (--gtest_output=xml:FILE), whose suite and case make the same name.
#   print-results.sh LINUX WINDOWS   a table of every test with its result on
#                                    each side, then the totals per side
#   print-results.sh --counts REPORT "passed failed skipped" of one side
#   print-results.sh --summary DIR   the test command's summary: a line per
#                                    suite (each DIR/SUITE.xml), the totals,
#                                    and "all: N passed, M failed" last;
#                                    exits 1 when a test failed or a suite
#                                    wrote no report
# Each side is one XML file or a folder of them. A test absent from a side
# shows "-" (for example the Windows-only tests). Exits 0 whatever the results.
set -euo pipefail

usage() { echo "usage: print-results.sh LINUX WINDOWS | --counts REPORT | --summary DIR [SUITE...]" >&2; exit 2; }

reports() {
  if [ -d "$1" ]; then
    find "$1" -maxdepth 1 -name '*.xml' | sort
  elif [ -f "$1" ]; then
    echo "$1"
  fi
}

# One line per test that ran: "Suite.Name<TAB>passed|failed|skipped".
# Both write a test as <testcase .../> or as <testcase ...> with <failure>
# or <skipped> children and </testcase>; ctest also marks a failure
# status="fail". Tests filtered out are status="notrun"; a ctest entry
# skipped (SKIP_REGULAR_EXPRESSION, DISABLED) is "notrun" with <skipped>.
results() {
  local files
  mapfile -t files < <(reports "$1")
  [ ${#files[@]} -gt 0 ] || return 0
  awk '
    function attribute(line, name,    at, rest) {
      at = index(line, " " name "=\"")
      if (at == 0) return ""
      rest = substr(line, at + length(name) + 3)
      return substr(rest, 1, index(rest, "\"") - 1)
    }
    function finish() {
      if (open && (!notrun || skipped)) print key "\t" (failed ? "failed" : skipped ? "skipped" : "passed")
      open = 0
    }
    /<testcase / {
      finish()
      open = 1; failed = ($0 ~ /status="fail"/)
      suite = attribute($0, "classname"); name = attribute($0, "name")
      key = suite == name ? name : suite "." name
      # ctest names a value-parameterised case with its value after "  # ".
      sub(/  # GetParam\(\) = .*/, "", key)
      notrun = ($0 ~ /status="notrun"/)
      skipped = ($0 ~ /result="skipped"/)
      if ($0 ~ /\/>[[:space:]]*$/) finish()
      next
    }
    open && /<failure / { failed = 1 }
    open && /<skipped / { skipped = 1 }
    /<\/testcase>/ { finish() }
    END { finish() }
  ' "${files[@]}"
}

counts() {
  results "$1" | awk -F'\t' '{ n[$2]++ } END { printf "%d %d %d\n", n["passed"], n["failed"], n["skipped"] }'
}

if [ "${1:-}" = "--counts" ]; then
  [ $# -eq 2 ] || usage
  counts "$2"
  exit 0
fi
# The suites named after the folder are expected: one without a report (a
# suite that never got to write one) counts as a failure.
if [ "${1:-}" = "--summary" ]; then
  [ $# -ge 2 ] || usage
  folder=$2
  shift 2
  suites=("$@")
  for report in "$folder"/*.xml; do
    [ -f "$report" ] || continue
    name=$(basename "$report" .xml)
    [[ " ${suites[*]-} " == *" $name "* ]] || suites+=("$name")
  done
  printf '%-18s %8s %8s %8s\n' suite passed failed skipped
  total_passed=0 total_failed=0 total_skipped=0
  for name in ${suites[@]+"${suites[@]}"}; do
    if [ -f "$folder/$name.xml" ]; then
      read -r passed failed skipped < <(counts "$folder/$name.xml")
      note=""
    else
      passed=0 failed=1 skipped=0 note="  (no report)"
    fi
    printf '%-18s %8s %8s %8s%s\n' "$name" "$passed" "$failed" "$skipped" "$note"
    total_passed=$((total_passed + passed))
    total_failed=$((total_failed + failed))
    total_skipped=$((total_skipped + skipped))
  done
  echo "all: $total_passed passed, $total_failed failed$([ "$total_skipped" -eq 0 ] || echo ", $total_skipped skipped")"
  [ "$total_failed" -eq 0 ]
  exit
fi
[ $# -eq 2 ] || usage
for side in "$1" "$2"; do
  [ -n "$(reports "$side")" ] || echo "print-results: no XML report in $side" >&2
done

table=$(mktemp)
trap 'rm -f "$table"' EXIT
{ results "$1" | sed 's/^/L\t/'; results "$2" | sed 's/^/W\t/'; } > "$table"
awk -F'\t' '
  function total(side,    text) {
    text = passed[side] + 0 " passed, " failed[side] + 0 " failed"
    if (skipped[side]) text = text ", " skipped[side] " skipped"
    return text
  }
  {
    if (!($2 in seen)) { seen[$2] = 1; names[++count] = $2; if (length($2) > width) width = length($2) }
    result[$1, $2] = $3
    if ($3 == "passed") passed[$1]++; else if ($3 == "failed") failed[$1]++; else skipped[$1]++
  }
  END {
    if (width < 5) width = 5
    printf "%-" width "s  %-8s  %-8s\n", "test", "linux", "windows"
    for (i = 1; i <= count; ++i) {
      l = ((("L", names[i]) in result) ? result["L", names[i]] : "-")
      w = ((("W", names[i]) in result) ? result["W", names[i]] : "-")
      mark = (l == "failed" || w == "failed") ? "  <--" : ""
      printf "%-" width "s  %-8s  %-8s%s\n", names[i], l, w, mark
    }
    printf "%-" width "s  linux %s | windows %s\n", "total", total("L"), total("W")
  }
' "$table"
