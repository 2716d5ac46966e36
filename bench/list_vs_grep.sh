#!/bin/sh
# Times loading a 1M-line tagline file into the tagline list plus one search
# of every entry, against `grep -ic PATTERN FILE` on the same file.
#   bench/list_vs_grep.sh [BUILD_DIR] [PATTERN...]
# BUILD_DIR defaults to build/release (configure and build it first). The
# file is generated once as $ZARPO_BENCH_FILE (default
# ${TMPDIR:-/tmp}/zarpo-bench-1m.txt) and kept for later runs; for real text
# instead: ZARPO_BENCH_FILE=$(sh bench/quotes.sh) bench/list_vs_grep.sh. Each command
# runs once to warm the page cache, then RUNS times (default 7); the best
# wall time of each is reported, and the ratio grep / list (above 1 means
# the list is faster).
set -eu

build=${1:-build/release}
[ $# -gt 0 ] && shift
[ $# -eq 0 ] && set -- pet sheep typewriter
scan=$build/bench/tagline_scan
file=${ZARPO_BENCH_FILE:-${TMPDIR:-/tmp}/zarpo-bench-1m.txt}
runs=${RUNS:-7}

[ -x "$scan" ] || { echo "list_vs_grep: $scan not built" >&2; exit 1; }
if [ ! -s "$file" ]; then
  echo "generating $file" >&2
  "$scan" --generate "$file" 1000000
fi
echo "file: $file ($(wc -c <"$file") bytes, $(wc -l <"$file") lines)"

now() { date +%s%N; }

# Output goes to a real file: GNU grep stops at the first match when its
# output is /dev/null, which would time a different job.
out=$(mktemp)
trap 'rm -f "$out"' EXIT

# best_ms CMD...: the least wall time of $runs runs, in milliseconds.
best_ms() {
  "$@" >"$out" 2>&1 || true
  best=""
  i=0
  while [ $i -lt "$runs" ]; do
    t0=$(now)
    "$@" >"$out" 2>&1 || true
    t1=$(now)
    t=$(( (t1 - t0) / 1000 ))
    if [ -z "$best" ] || [ $t -lt $best ]; then best=$t; fi
    i=$((i + 1))
  done
  echo $best
}

printf '%-12s %12s %12s %8s   %s\n' pattern "list (ms)" "grep (ms)" ratio "list detail / grep count"
for p in "$@"; do
  list_us=$(best_ms "$scan" "$file" "$p")
  grep_us=$(best_ms env LC_ALL=C grep -ic "$p" "$file")
  detail=$("$scan" "$file" "$p")
  count=$(env LC_ALL=C grep -ic "$p" "$file" || true)
  awk -v p="$p" -v l="$list_us" -v g="$grep_us" -v d="$detail" -v c="$count" 'BEGIN {
    printf "%-12s %12.1f %12.1f %8.2f   %s / %s lines\n", p, l / 1000, g / 1000, g / l, d, c }'
done
