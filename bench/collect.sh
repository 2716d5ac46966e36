#!/bin/bash
# The cost of collecting taglines, each zarpo in a directory of its own
# with a ZARPO.INI of one default entry:
#   - --import of Debian's fortunes (every fortune file of
#     /usr/share/games/fortunes, about 15 000 records) into an empty file;
#   - --import of 1M records (gen_data quotes 1000000, one quotation a
#     line, so the import takes lines) into an empty file;
#   - --take of a message with 1 and with 200 new taglines into the 1M-line
#     tagline file (gen_data taglines 1000000): the duplicate lookup costs
#     one read of the file whatever the number of taglines;
#   - the memory bound: --take of a message whose tagline is one 100 MB line,
#     --import of one 100 MB line (both skipped as over 1 MiB), and --import
#     of 32 MB of unique lines into an empty file;
#   - with ZARPO_BENCH_HUGE=1 also --import and --take of 1 GB from standard
#     input (the import: the fortunes again and again, so that the new
#     ones stay few; the message: plain text without a tagline).
# Times are hyperfine means; peak RSS is GNU time's "Maximum resident set
# size" of one run.
#
# Usage: bench/collect.sh
# Environment: ZARPO_BENCH_TMPFS (/dev/shm), ZARPO_BENCH_RUNS (10),
# ZARPO_BENCH_HUGE. Prints a Markdown table.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${ZARPO_BENCH_RUNS:-10}
base=${ZARPO_BENCH_TMPFS:-/dev/shm}
[ -d "$base" ] || base=/tmp
for tool in hyperfine /usr/bin/time; do
  command -v "$tool" >/dev/null 2>&1 || { echo "collect.sh: $tool is required" >&2; exit 1; }
done

cd "$root"
cmake --preset release >/dev/null
cmake --build --preset release --target zarpo gen_data >/dev/null
bin=$root/build/release

d=$(mktemp -d "$base/zarpo-collect.XXXXXX")
trap 'rm -rf "$d"' EXIT
cp "$bin/zarpo" "$d/zarpo"
printf 'default %s/tags.txt\n' "$d" >"$d/ZARPO.INI"

find /usr/share/games/fortunes -type f ! -name '*.dat' ! -name '*.u8' -print0 | sort -z | xargs -0 cat >"$d/fortunes"
"$bin/bench/gen_data" quotes 1000000 >"$d/quotes"
"$bin/bench/gen_data" taglines 1000000 >"$d/tags.orig"
: >"$d/msg1" && : >"$d/msg200"
printf 'Hi\n\n... A brand new tagline for the bench\n--- Ed\n' >"$d/msg1"
for i in $(seq 1 200); do printf '... Brand new tagline number %d for the bench\n\n' "$i"; done >"$d/msg200"
{ printf 'Hi\n\n... '; head -c 100000000 /dev/zero | tr '\0' x; printf '\n--- Ed\n'; } >"$d/msg_huge"
{ head -c 100000000 /dev/zero | tr '\0' x; echo; } >"$d/line_huge"
seq -f 'Unique tagline number %.0f' 1 1200000 | head -c 32M >"$d/unique"

row() {  # name, csv
  awk -F, -v name="$1" 'NR == 2 { printf "| %s | %.0f | %.0f |", name, $2 * 1000, $3 * 1000 }' "$2"
}
rss() {  # command...
  /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1
}

echo "| command | mean ms | ± ms | peak RSS KiB |"
echo "|---|---:|---:|---:|"
measure() {  # name, prepare, command, hyperfine options...
  hyperfine -N -w 1 -r "$runs" "${@:4}" --prepare "$2" --export-csv "$d/t.csv" "$3" >/dev/null 2>&1
  sh -c "$2"
  printf '%s %s |\n' "$(row "$1" "$d/t.csv")" "$(rss sh -c "$3")"
}
measure "--import of the fortunes ($(grep -c '^%$' "$d/fortunes") '%' lines, $(du -m "$d/fortunes" | cut -f1) MB)" \
  "rm -f $d/tags.txt" "$d/zarpo --import $d/fortunes net"
measure "--import of 1M lines ($(du -m "$d/quotes" | cut -f1) MB)" "rm -f $d/tags.txt" "$d/zarpo --import $d/quotes net"
measure "--take of 1 tagline into 1M lines" "cp $d/tags.orig $d/tags.txt" "$d/zarpo --take $d/msg1 net"
measure "--take of 200 taglines into 1M lines" "cp $d/tags.orig $d/tags.txt" "$d/zarpo --take $d/msg200 net"
# These two end in "no tagline", exit status 1.
measure "--take of one 100 MB tagline" "rm -f $d/tags.txt" "$d/zarpo --take $d/msg_huge net" -i
measure "--import of one 100 MB line" "rm -f $d/tags.txt" "$d/zarpo --import $d/line_huge net" -i
measure "--import of 32 MB of unique lines" "rm -f $d/tags.txt" "$d/zarpo --import $d/unique net"

if [ "${ZARPO_BENCH_HUGE:-}" = 1 ]; then
  rm -f "$d/tags.txt"
  start=$(date +%s.%N)
  kib=$( { /usr/bin/time -f %M sh -c "yes $d/fortunes | head -n 400 | xargs cat | head -c 1G | $d/zarpo --import - net" >/dev/null; } 2>&1 | tail -1)
  end=$(date +%s.%N)
  printf '| --import - of 1 GB (the fortunes again and again) | %.0f | | %s |\n' "$(echo "($end - $start) * 1000" | bc)" "$kib"
  cp "$d/tags.orig" "$d/tags.txt"
  start=$(date +%s.%N)
  kib=$( { /usr/bin/time -f %M sh -c "yes 'Plain text of a long message, line after line.' | head -c 1G | $d/zarpo --take - net" >/dev/null; } 2>&1 | tail -1)
  end=$(date +%s.%N)
  printf '| --take - of 1 GB without a tagline | %.0f | | %s |\n' "$(echo "($end - $start) * 1000" | bc)" "$kib"
fi
