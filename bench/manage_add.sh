#!/bin/bash
# The cost of "zarpo --add" on the 1M-line tagline file (bench/gen_data
# taglines 1000000, about 110 MB), on disk and on tmpfs:
#   - a new tagline: the file is scanned for the duplicate, then copied whole
#     into a file beside it, synced and renamed over it;
#   - a tagline the file already holds: the scan alone;
# against dd copying the same file with and without its sync (the floor of
# any whole copy), wc -l (the floor of a scan), and an append of one line in
# place with its sync (what the copy costs more than an in-place append).
#
# Usage: bench/manage_add.sh
# Environment: ZARPO_BENCH_TMPFS, ZARPO_BENCH_DISK, ZARPO_BENCH_RUNS (10) as
# for compare.sh. Prints a Markdown table of means.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${ZARPO_BENCH_RUNS:-10}
tmpfs_base=${ZARPO_BENCH_TMPFS:-/dev/shm}
disk_base=${ZARPO_BENCH_DISK:-/var/tmp}
[ -d "$tmpfs_base" ] || tmpfs_base=/tmp
command -v hyperfine >/dev/null 2>&1 || { echo "manage_add.sh: hyperfine is required" >&2; exit 1; }

cd "$root"
cmake --preset release >/dev/null
cmake --build --preset release --target zarpo gen_data >/dev/null
bin=$root/build/release

dirs=()
cleanup() { rm -rf "${dirs[@]}"; }
trap cleanup EXIT

echo "| where | command | mean ms | ± ms |"
echo "|---|---|---|---|"
for base in "$disk_base" "$tmpfs_base"; do
  d=$(mktemp -d "$base/zarpo-add.XXXXXX")
  dirs+=("$d")
  where=disk
  [ "$(stat -f -c %T "$d")" = tmpfs ] && where=tmpfs
  cp "$bin/zarpo" "$d/zarpo"
  printf 'default %s/tags.txt\n' "$d" >"$d/ZARPO.INI"
  "$bin/bench/gen_data" taglines 1000000 >"$d/tags.orig"
  new='A brand new tagline for the bench'
  printf '%s\n' "$new" >"$d/line.txt"
  hyperfine -w 1 -r "$runs" --export-csv "$d/new.csv" --prepare "cp $d/tags.orig $d/tags.txt && sync $d/tags.txt" \
    "$d/zarpo --add net '$new'" \
    "dd if=$d/tags.orig of=$d/copy.txt bs=1M conv=fsync status=none" \
    "dd if=$d/tags.orig of=$d/copy.txt bs=1M status=none" \
    "dd if=$d/line.txt of=$d/tags.txt oflag=append conv=notrunc conv=fsync status=none" >/dev/null 2>&1
  cp "$d/tags.orig" "$d/tags.txt"
  "$d/zarpo" --add net "$new"
  hyperfine -w 1 -r "$runs" --export-csv "$d/dup.csv" \
    "$d/zarpo --add net '$new'" "wc -l $d/tags.txt" >/dev/null 2>&1
  for f in new dup; do
    awk -F, -v where="$where" -v kind="$f" -v d="$d/" 'NR > 1 {
      cmd = $1; gsub(d, "", cmd); gsub(/"/, "", cmd)
      if (kind == "dup" && cmd ~ /^zarpo/) cmd = cmd " (already there)"
      printf "| %s | `%s` | %.0f | %.0f |\n", where, cmd, $2 * 1000, $3 * 1000 }' "$d/$f.csv"
  done
done
