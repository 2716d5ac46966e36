#!/bin/bash
# The start-up of a run without the picker: zarpo MSG.TXT with a one-line
# tagline file, its message on tmpfs, against wc -l of the tagline file, in
# one hyperfine run so that both see the same machine at the same moments.
# The message is put back before every run of either command.
#
# Usage: bench/startup.sh [ZARPO]   (default: build/release/zarpo)
# Environment: ZARPO_BENCH_TMPFS  directory on tmpfs (default /dev/shm)
#              ZARPO_BENCH_RUNS   timed runs per command (default 300)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
zarpo=$(realpath "${1:-$root/build/release/zarpo}")
runs=${ZARPO_BENCH_RUNS:-300}
base=${ZARPO_BENCH_TMPFS:-/dev/shm}
command -v hyperfine >/dev/null 2>&1 || { echo "startup.sh: hyperfine is required" >&2; exit 1; }
work=$(mktemp -d "$base/zarpo-startup.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$zarpo" "$work/zarpo"
printf 'default %s/tags.txt\n' "$work" >"$work/ZARPO.INI"
printf 'The one tagline.\n' >"$work/tags.txt"
printf 'Hello all,\r\n\r\nthis is only a test.\r\n--- Editor 1.0\r\n' >"$work/msg.base"
cd "$work"
hyperfine -N --style basic --warmup 20 --runs "$runs" --prepare "cp msg.base MSG.TXT" \
  --export-csv "$work/startup.csv" "./zarpo MSG.TXT" "wc -l tags.txt" >&2
awk -F, 'NR > 1 { m[NR - 1] = $4 * 1e6; c[NR - 1] = $1 }
  END { printf "zarpo %.0f us, wc -l %.0f us: %.2f x wc -l\n", m[1], m[2], m[1] / m[2] }' "$work/startup.csv"
