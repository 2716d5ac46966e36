#!/bin/bash
# --tidy of a 1M-line tagline file (gen_data taglines: 900 000 lines and the
# first 100 000 of them again) against LC_ALL=C sort -u of it, taken in
# turn round after round (bench/interleave.py), the file put back before
# each run; then the peak RSS of one run of each (GNU time). With
# ZARPO_BENCH_HUGE=1 also the peak RSS and time of --tidy and --delete on a
# 1 GB file (gen_data quotes-mb 1024 and its first 64 MiB again).
#
# Usage: bench/tidy_ratio.sh
# Environment: ZARPO_BENCH_TMPFS (/dev/shm), ZARPO_BENCH_RUNS (11),
# ZARPO_BENCH_HUGE.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${ZARPO_BENCH_RUNS:-11}
base=${ZARPO_BENCH_TMPFS:-/dev/shm}
[ -d "$base" ] || base=/tmp
command -v /usr/bin/time >/dev/null 2>&1 || { echo "tidy_ratio.sh: /usr/bin/time is required" >&2; exit 1; }

cd "$root"
cmake --preset release >/dev/null
cmake --build --preset release --target zarpo gen_data >/dev/null
bin=$root/build/release

d=$(mktemp -d "$base/zarpo-tidy.XXXXXX")
trap 'rm -rf "$d"' EXIT
"$bin/bench/gen_data" taglines 900000 >"$d/orig"
head -n 100000 "$d/orig" >>"$d/orig"
cp "$bin/zarpo" "$d/zarpo"
printf 'default %s/tags.txt\n' "$d" >"$d/ZARPO.INI"
printf '#!/bin/sh\nexec cp %s/orig %s/tags.txt\n' "$d" "$d" >"$d/prepare.sh"
printf '#!/bin/sh\nLC_ALL=C exec sort -u -o %s/sorted %s/tags.txt\n' "$d" "$d" >"$d/sort.sh"
printf '#!/bin/sh\nexec %s/zarpo --tidy net\n' "$d" >"$d/tidy.sh"
chmod +x "$d"/*.sh
echo "1M lines, $(wc -c <"$d/orig") bytes"
python3 "$root/bench/interleave.py" --prepare "$d/prepare.sh" "$runs" "$d/sort.sh" "$d/tidy.sh"
for s in sort tidy; do
  "$d/prepare.sh"
  /usr/bin/time -f "%M KiB peak  %e s  $s" "$d/$s.sh" >/dev/null
done

if [ "${ZARPO_BENCH_HUGE:-}" = 1 ]; then
  "$bin/bench/gen_data" quotes-mb 1024 >"$d/tags.txt"
  head -c $((64 << 20)) "$d/tags.txt" | sed '$d' >>"$d/tags.txt"
  echo "1 GB: $(wc -l <"$d/tags.txt") lines, $(wc -c <"$d/tags.txt") bytes"
  /usr/bin/time -f "%M KiB peak  %e s  tidy" "$d/zarpo" --tidy net
  /usr/bin/time -f "%M KiB peak  %e s  delete" "$d/zarpo" --delete net "no such tagline at all" || true
fi
