#!/bin/bash
# The body of `make test`: tools/test.sh [FUZZ_SECONDS]. Builds and runs the
# release suite and the asan-ubsan suite, then every fuzz harness for
# FUZZ_SECONDS (20) at once, and ends with one line "N passed, M failed"
# (", K skipped" when some were) over every test it ran: each ctest case and
# each harness. A build failure stops at once; a failing test does not, so
# that the line counts everything. Exit status 1 when anything failed.
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
logs=$(mktemp -d "${TMPDIR:-/tmp}/zarpo-test.XXXXXX")
trap 'rm -rf "$logs"' EXIT
passed=0 failed=0 skipped=0

build() {
  cmake --preset "$1" && cmake --build --preset "$1" || { echo "make test: the $1 build failed" >&2; exit 1; }
}

# As many tests at once as the machine has processors (ZARPO_TEST_JOBS
# overrides it): the tests wait by polling, never by the clock, so a loaded
# machine slows them down without failing them.
jobs=${ZARPO_TEST_JOBS:-$(nproc 2>/dev/null || echo 2)}

# suite PRESET: ctest's own closing lines give the counts; no closing line
# (ctest could not run) counts as one failure.
suite() {
  build "$1"
  ctest --preset "$1" -j "$jobs" 2>&1 | tee "$logs/$1.log"
  local line total bad skip
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$logs/$1.log" | tail -n 1)
  if [ -z "$line" ]; then
    failed=$((failed + 1))
    return
  fi
  total=${line##* out of }
  bad=$(sed -E 's/.* passed, ([0-9]+) tests? failed.*/\1/' <<<"$line")
  skip=$(grep -cE '^[[:space:]]*[0-9]+ - .*\(Skipped\)$' "$logs/$1.log")
  passed=$((passed + total - bad - skip))
  failed=$((failed + bad))
  skipped=$((skipped + skip))
}

suite release
suite asan-ubsan
build fuzz
sh fuzz/run.sh build/fuzz "$seconds" | tee "$logs/fuzz.log"
passed=$((passed + $(grep -c '^fuzz .*: ok' "$logs/fuzz.log")))
failed=$((failed + $(grep -c '^fuzz .*: FAILED' "$logs/fuzz.log")))
[ "$(grep -c '^fuzz ' "$logs/fuzz.log")" -eq 0 ] && failed=$((failed + 1))

summary="$passed passed, $failed failed"
[ "$skipped" -gt 0 ] && summary="$summary, $skipped skipped"
echo "$summary"
[ "$failed" -eq 0 ]
