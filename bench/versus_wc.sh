#!/bin/sh
# A random run on a message (zarpo MSG.TXT) and --print against wc -l of the
# same tagline file, on a one-line file, the quotations of Debian's fortunes
# (bench/quotes.sh), their first 100 KB and 1 MB, and 1M generated lines
# (111 MB); files and message on tmpfs, the runs taking turns
# (bench/interleave.py) on one core:
#   bench/versus_wc.sh [ZARPO [OLD_ZARPO]]   (default build/release/zarpo)
# With OLD_ZARPO the older build's runs take the same turns.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
zarpo=$(readlink -f "${1:-$root/build/release/zarpo}")
old=${2:+$(readlink -f "$2")}
interleave=$root/bench/interleave.py
base=${ZARPO_BENCH_TMPFS:-/dev/shm}
[ -d "$base" ] || base=${TMPDIR:-/tmp}
dir=$(mktemp -d "$base/zarpo-wc.XXXXXX")
trap 'rm -rf "$dir"' EXIT
sh "$root/bench/quotes.sh" "$dir/fortunes.txt" >/dev/null
head -c 100000 "$dir/fortunes.txt" | sed '$d' >"$dir/k100.txt"
head -c 1000000 "$dir/fortunes.txt" | sed '$d' >"$dir/m1.txt"
echo "A single tagline" >"$dir/one.txt"
"$root/build/release/bench/gen_data" taglines 1000000 >"$dir/lines1m.txt"
printf 'Hello all,\r\n\r\nthis is only a test.\r\n--- Editor 1.0\r\n * Origin: here\r\n' >"$dir/msg.base"
for build in new ${old:+old}; do
  mkdir "$dir/$build"
  if [ $build = new ]; then cp "$zarpo" "$dir/$build/zarpo"; else cp "$old" "$dir/$build/zarpo"; fi
  for f in one fortunes k100 m1 lines1m; do printf '%s %s\n' "$f" "$dir/$f.txt"; done >"$dir/$build/ZARPO.INI"
done
cd "$dir"
export ZARPO_RECENT=0 XDG_STATE_HOME="$dir/state"
for f in one k100 m1 fortunes lines1m; do
  echo "== $f.txt ($(wc -c <"$f.txt") bytes, $(wc -l <"$f.txt") lines)"
  cmds="wc -l $dir/$f.txt|new/zarpo --print $f|new/zarpo $dir/msg.txt $f"
  [ -n "$old" ] && cmds="$cmds|old/zarpo --print $f|old/zarpo $dir/msg.txt $f"
  IFS='|'
  # shellcheck disable=SC2086
  taskset -c "${ZARPO_BENCH_CPU:-1}" python3 "$interleave" --prepare "cp $dir/msg.base $dir/msg.txt" \
    "${ZARPO_BENCH_RUNS:-100}" $cmds
  unset IFS
done
