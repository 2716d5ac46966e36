#!/bin/sh
# A random run (--print) with /max=300 and with ZARPO_RECENT=50 against the
# same run without either, on the quotations of Debian's fortunes
# (bench/quotes.sh) and on that file 70 times over (about 1M lines, 175 MB,
# read from the page cache); also /max=40 and /max=5, under which 9 % and
# 0.05 % of the lines fit; and Debian's computers fortune file read as it
# is, a record a tagline, against its records joined into lines as
# bench/quotes.sh joins them. The runs take turns (bench/interleave.py):
#   bench/draw_rules.sh [ZARPO]     (default build/release/zarpo)
# Every variant runs under `env`, so the exec of env is in each figure; the
# state of ZARPO_RECENT is kept beside the files (TMPDIR, else /tmp).
set -eu
zarpo=$(readlink -f "${1:-build/release/zarpo}")
interleave=$(readlink -f "$(dirname "$0")/interleave.py")
dir=$(mktemp -d "${TMPDIR:-/tmp}/zarpo-draw.XXXXXX")
trap 'rm -rf "$dir"' EXIT
quotes=$(sh "$(dirname "$0")/quotes.sh" "$dir/quotes.txt")
i=0
while [ $i -lt 70 ]; do cat "$quotes"; i=$((i + 1)); done >"$dir/big.txt"
cp "$zarpo" "$dir/zarpo"
fortune=/usr/share/games/fortunes/computers
awk 'BEGIN { RS = "\n%\n" } { gsub(/[ \t]*\n[ \t]*/, " "); if ($0 != "%" && $0 != "") print }' "$fortune" \
  >"$dir/records_as_lines.txt"
printf 'default quotes.txt\nbig big.txt\nrecords %s\nlines records_as_lines.txt\n' "$fortune" >"$dir/ZARPO.INI"
cd "$dir"
export XDG_STATE_HOME="$dir/state"
for area in default big; do
  python3 "$interleave" "${ZARPO_BENCH_RUNS:-100}" \
    "env ZARPO_RECENT=0 ./zarpo --print $area" \
    "env ZARPO_RECENT=0 ./zarpo --print /max=300 $area" \
    "env ZARPO_RECENT=50 ./zarpo --print $area" \
    "env ZARPO_RECENT=0 ./zarpo --print /max=40 $area" \
    "env ZARPO_RECENT=0 ./zarpo --print /max=5 $area"
done
python3 "$interleave" "${ZARPO_BENCH_RUNS:-100}" \
  "env ZARPO_RECENT=0 ./zarpo --print lines" \
  "env ZARPO_RECENT=0 ./zarpo --print records" \
  "env ZARPO_RECENT=0 ./zarpo --print /max=40 records" \
  "env ZARPO_RECENT=50 ./zarpo --print records"
