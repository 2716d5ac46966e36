#!/bin/sh
# A random run (--print) with /max=300 and with ZARPO_RECENT=50 against the
# same run without either, with hyperfine, on the quotations of Debian's
# fortunes (bench/quotes.sh) and on that file 70 times over (about 1M
# lines, 175 MB, read from the page cache):
#   bench/draw_rules.sh [ZARPO]     (default build/release/zarpo)
# Every variant runs under `env`, so the exec of env is in each figure.
set -eu
zarpo=$(readlink -f "${1:-build/release/zarpo}")
command -v hyperfine >/dev/null || { echo "draw_rules.sh: hyperfine is needed" >&2; exit 1; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/zarpo-draw.XXXXXX")
trap 'rm -rf "$dir"' EXIT
quotes=$(sh "$(dirname "$0")/quotes.sh" "$dir/quotes.txt")
i=0
while [ $i -lt 70 ]; do cat "$quotes"; i=$((i + 1)); done >"$dir/big.txt"
cp "$zarpo" "$dir/zarpo"
printf 'default quotes.txt\nbig big.txt\n' >"$dir/ZARPO.INI"
cd "$dir"
export XDG_STATE_HOME="$dir/state"
for area in default big; do
  hyperfine -N -w 5 -r "${ZARPO_BENCH_RUNS:-40}" \
    "env ZARPO_RECENT=0 ./zarpo --print $area" \
    "env ZARPO_RECENT=0 ./zarpo --print /max=300 $area" \
    "env ZARPO_RECENT=50 ./zarpo --print $area"
done
