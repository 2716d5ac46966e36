#!/bin/sh
# Times loading a 1M-line tagline file into the tagline list plus one search
# of every entry, and `zarpo --list AREATAG PATTERN` on it (a copy of zarpo
# beside a ZARPO.INI naming the file; its lines go to a pipe), against
# `grep -ic PATTERN FILE` on the same file.
#   bench/list_vs_grep.sh [BUILD_DIR] [PATTERN...]
# BUILD_DIR defaults to build/release (configure and build it first). The
# file is generated once as $ZARPO_BENCH_FILE (default
# ${TMPDIR:-/tmp}/zarpo-bench-1m.txt) and kept for later runs; for real text
# instead: ZARPO_BENCH_FILE=$(sh bench/quotes.sh) bench/list_vs_grep.sh. Each
# command is timed by hyperfine (no shell, after warm-up runs, RUNS timed
# runs, default 50); the medians are reported, and the ratios list / grep
# and --list / grep (below 1 means zarpo is faster).
set -eu

build=${1:-build/release}
[ $# -gt 0 ] && shift
[ $# -eq 0 ] && set -- pet sheep typewriter
scan=$build/bench/tagline_scan
file=${ZARPO_BENCH_FILE:-${TMPDIR:-/tmp}/zarpo-bench-1m.txt}
runs=${RUNS:-50}

[ -x "$scan" ] || { echo "list_vs_grep: $scan not built" >&2; exit 1; }
if [ ! -s "$file" ]; then
  echo "generating $file" >&2
  "$scan" --generate "$file" 1000000
fi
echo "file: $file ($(wc -c <"$file") bytes, $(wc -l <"$file") lines)"

command -v hyperfine >/dev/null 2>&1 || { echo "list_vs_grep: hyperfine is required" >&2; exit 1; }
export LC_ALL=C  # the fastest grep -i

json=$(mktemp)
cli=$(mktemp -d)
trap 'rm -f "$json"; rm -rf "$cli"' EXIT
cp "$build/zarpo" "$cli/zarpo"
printf 'default "%s"\n' "$file" >"$cli/ZARPO.INI"

# median_ms CMD...: the median wall time of $runs runs, in milliseconds.
# (Timing with date(1) around each run would add two process starts to
# every sample and squeeze the ratios towards 1.) The output goes to a
# pipe: GNU grep stops at the first match, even with -c, when its output is
# /dev/null (hyperfine's default), which would time a different job.
median_ms() {
  hyperfine -N -i --output=pipe --warmup 5 --runs "$runs" --export-json "$json" "$*" >/dev/null 2>&1
  python3 -c 'import json,sys; print("%.2f" % (json.load(open(sys.argv[1]))["results"][0]["median"] * 1000))' "$json"
}

printf '%-12s %12s %12s %12s %8s %8s   %s\n' pattern "list (ms)" "--list (ms)" "grep (ms)" ratio ratio \
  "list detail / --list lines / grep count"
for p in "$@"; do
  list_ms=$(median_ms "$scan" "$file" "$p")
  cli_ms=$(median_ms "$cli/zarpo" --list default "$p")
  grep_ms=$(median_ms grep -ic "$p" "$file")
  detail=$("$scan" "$file" "$p")
  lines=$("$cli/zarpo" --list default "$p" 2>/dev/null | wc -l)
  count=$(grep -ic "$p" "$file" || true)
  awk -v p="$p" -v l="$list_ms" -v z="$cli_ms" -v g="$grep_ms" -v d="$detail" -v n="$lines" -v c="$count" 'BEGIN {
    printf "%-12s %12.2f %12.2f %12.2f %8.2f %8.2f   %s / %s / %s lines\n", p, l, z, g, l / g, z / g, d, n, c }'
done
