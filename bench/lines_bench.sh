#!/bin/bash
# Whole lines on realistic text, side by side with an older build:
#   - the random choice at fixed draw positions (bench/tagline_draw) on a
#     quotation corpus of 100 MB and on the generated 1M-line tagline file,
#     against wc -l of the same file, with peak RSS;
#   - the 100 MB rewrite on disk against dd bs=64K conv=fsync && mv && sync,
#     with the read and write calls counted;
#   - the tagline list load plus a full search (bench/tagline_scan) of the
#     15,000-line corpus against grep -ic.
#
# Usage: bench/lines_bench.sh [BEFORE_DIR]
#   BEFORE_DIR: a source tree of the older build, built with the release
#   preset (e.g. git worktree add /tmp/before main && cmake --preset release
#   && cmake --build --preset release); tagline_draw is compiled there
#   against its libraries. Without it only this build is measured.
# Environment: ZARPO_BENCH_TMPFS (/dev/shm), ZARPO_BENCH_DISK (/var/tmp),
#              ZARPO_BENCH_RUNS (20).
set -eu
export LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)
before=${1:-}
runs=${ZARPO_BENCH_RUNS:-20}
tmpfs=$(mktemp -d "${ZARPO_BENCH_TMPFS:-/dev/shm}/zarpo-lines.XXXXXX")
disk=$(mktemp -d "${ZARPO_BENCH_DISK:-/var/tmp}/zarpo-lines.XXXXXX")
trap 'rm -rf "$tmpfs" "$disk"' EXIT

cd "$root"
cmake --build --preset release --target zarpo gen_data tagline_draw tagline_scan >/dev/null
after_bin=$root/build/release
gen=$after_bin/bench/gen_data

builds="after"
if [ -n "$before" ]; then
  g++ -std=c++20 -O3 -DNDEBUG -I"$before/src" bench/tagline_draw.cpp \
    "$before/build/release/src/taglines/libzarpo_taglines.a" "$before/build/release/src/platform/libzarpo_platform.a" \
    -static-libstdc++ -static-libgcc -o "$tmpfs/tagline_draw.before"
  builds="before after"
fi
draw_of() { [ "$1" = before ] && echo "$tmpfs/tagline_draw.before" || echo "$after_bin/bench/tagline_draw"; }
zarpo_of() { [ "$1" = before ] && echo "$before/build/release/zarpo" || echo "$after_bin/zarpo"; }
scan_of() { [ "$1" = before ] && echo "$before/build/release/bench/tagline_scan" || echo "$after_bin/bench/tagline_scan"; }

"$gen" quotes-mb 100 >"$tmpfs/quotes100m.txt"
"$gen" quotes 15000 >"$tmpfs/quotes15k.txt"
"$gen" taglines 1000000 >"$tmpfs/taglines1m.txt"
"$gen" message 104857600 >"$disk/message.orig"

# What each build passes to RandomBelow: the lines, or the 249-character
# pieces of the older count (less the read that finds the end).
below_of() {
  python3 - "$1" "$2" <<'PY'
import sys
data = open(sys.argv[2], 'rb').read().split(b'\x1a')[0].replace(b'\r', b'')
lines = data.split(b'\n')
if lines[-1] == b'': lines.pop(); ends = True
else: ends = False
if sys.argv[1] == 'after': print(len(lines))
else:
    pieces = sum((len(l) + 1 + 248) // 249 for l in lines)
    print(pieces if ends else pieces - 1)
PY
}

# median_ms CMD...: the hyperfine median in milliseconds.
median_ms() {
  hyperfine -N --warmup 3 --runs "$runs" --export-json "$tmpfs/h.json" "$@" >/dev/null 2>&1
  python3 -c "import json;print('%.2f'%(json.load(open('$tmpfs/h.json'))['results'][0]['median']*1000))"
}
rss_kib() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }

echo "| File | Draw at | Build | choice ms | wc -l ms | ratio | peak RSS KiB |"
echo "|---|---|---|---:|---:|---:|---:|"
for file in quotes100m taglines1m; do
  f=$tmpfs/$file.txt
  wc_ms=$(median_ms "wc -l $f")
  for at in 0.01 0.25 0.5 0.75 0.99 1.0; do
    for b in $builds; do
      draw=$(draw_of "$b")
      seed=$("$draw" --seed "$(below_of "$b" "$f")" "$at")
      ms=$(median_ms "$draw $f $seed")
      rss=$(rss_kib "$draw" "$f" "$seed")
      ratio=$(python3 -c "print('%.2f'%($ms/$wc_ms))")
      echo "| $file | $at | $b | $ms | $wc_ms | $ratio x | $rss |"
    done
  done
done

echo
echo "| Rewrite 100 MB on disk | Build | median ms | ratio | read calls | write calls |"
echo "|---|---|---:|---:|---:|---:|"
mkdir -p "$disk/run"
printf 'default %s\n' "$tmpfs/quotes15k.txt" >"$disk/run/ZARPO.INI"
prep="cp $disk/message.orig $disk/run/MSG.TXT && sync"
dd_ms=$(hyperfine --warmup 1 --runs "$runs" --prepare "$prep" --export-json "$tmpfs/h.json" \
  "cd $disk/run && dd if=MSG.TXT of=COPY bs=64K conv=fsync status=none && mv COPY MSG.TXT && sync" >/dev/null 2>&1 &&
  python3 -c "import json;print('%.2f'%(json.load(open('$tmpfs/h.json'))['results'][0]['median']*1000))")
echo "| dd bs=64K conv=fsync && mv && sync |  | $dd_ms | 1 |  |  |"
for b in $builds; do
  cp "$(zarpo_of "$b")" "$disk/run/zarpo"
  ms=$(hyperfine --warmup 1 --runs "$runs" --prepare "$prep" --export-json "$tmpfs/h.json" \
    "cd $disk/run && ./zarpo MSG.TXT net" >/dev/null 2>&1 &&
    python3 -c "import json;print('%.2f'%(json.load(open('$tmpfs/h.json'))['results'][0]['median']*1000))")
  cp "$disk/message.orig" "$disk/run/MSG.TXT"
  calls=$(cd "$disk/run" && strace -f -c -e trace=read,write ./zarpo MSG.TXT net 2>&1 >/dev/null |
    awk '$NF == "read" { r = $4 } $NF == "write" { w = $4 } END { print r, w }')
  ratio=$(python3 -c "print('%.2f'%($ms/$dd_ms))")
  echo "| zarpo MSG.TXT | $b | $ms | $ratio x | ${calls% *} | ${calls#* } |"
done

echo
echo "| List load + search, 15,000-line corpus | Build | median ms | grep -ic ms | ratio |"
echo "|---|---|---:|---:|---:|"
f=$tmpfs/quotes15k.txt
for p in wisdom typewriter; do
  grep_ms=$(hyperfine -N -i --warmup 3 --runs "$runs" --export-json "$tmpfs/h.json" --output=pipe "grep -ic $p $f" >/dev/null 2>&1 &&
    python3 -c "import json;print('%.2f'%(json.load(open('$tmpfs/h.json'))['results'][0]['median']*1000))")
  for b in $builds; do
    ms=$(median_ms "$(scan_of "$b") $f $p")
    ratio=$(python3 -c "print('%.2f'%($ms/$grep_ms))")
    echo "| \"$p\" ($(grep -ic "$p" "$f" || true) lines) | $b | $ms | $grep_ms | $ratio x |"
  done
done
