#!/bin/bash
# Whole-process comparison of zarpo with the standard tools, in one run on the
# same generated files:
#   - random choice (zarpo MSG.TXT) on 1k, 100k and 1M-line tagline files
#     against wc -l and shuf -n 1 of the same file, with zarpo's peak memory;
#   - a 100 MB message rewritten against cp of the same file, on tmpfs and on
#     disk, with and without the sync of the work file;
#   - the picker's start-up (tagline list load) plus a full search against
#     grep -ic, when bench/tagline_scan is built;
#   - the line numbers that random draws reach on the 1M-line file.
#
# Usage: bench/compare.sh          (or: make bench)
# Environment: ZARPO_BENCH_TMPFS  directory on tmpfs   (default /dev/shm)
#              ZARPO_BENCH_DISK   directory on disk    (default /var/tmp)
#              ZARPO_BENCH_RUNS   timed runs per command (default 40)
#              ZARPO_BENCH_KEEP=1 keep the generated files
#              ZARPO_BENCH_BINARY another zarpo to time (e.g. an older build)
# Prints a Markdown table of medians and ratios; a copy goes to
# build/bench-results.md.
set -eu
export LC_ALL=C  # the fastest grep -i; the other tools do not care

root=$(cd "$(dirname "$0")/.." && pwd)
runs=${ZARPO_BENCH_RUNS:-40}
tmpfs_base=${ZARPO_BENCH_TMPFS:-/dev/shm}
disk_base=${ZARPO_BENCH_DISK:-/var/tmp}
[ -d "$tmpfs_base" ] || tmpfs_base=/tmp

# --- tools -------------------------------------------------------------------
need=""
command -v hyperfine >/dev/null 2>&1 || need="$need hyperfine"
[ -x /usr/bin/time ] || need="$need time"
dpkg-query -W -f='${Status}' faketime 2>/dev/null | grep -q "install ok installed" || need="$need faketime"
dpkg-query -W -f='${Status}' libeatmydata1 2>/dev/null | grep -q "install ok installed" || need="$need eatmydata"
if [ -n "$need" ]; then
  if [ "$(id -u)" = 0 ]; then
    echo "compare.sh: installing$need" >&2
    apt-get update -qq >&2 || true
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $need >&2 || true
  else
    echo "compare.sh: missing packages:$need (apt-get install them as root)" >&2
  fi
fi
command -v hyperfine >/dev/null 2>&1 || { echo "compare.sh: hyperfine is required" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "compare.sh: /usr/bin/time (package time) is required" >&2; exit 1; }
faketime_lib=$(dpkg -L libfaketime 2>/dev/null | grep '/libfaketime\.so\.1$' | head -n 1 || true)
eatmydata_lib=$(dpkg -L libeatmydata1 2>/dev/null | grep '/libeatmydata\.so$' | head -n 1 || true)
[ -n "$eatmydata_lib" ] || eatmydata_lib=$(dpkg -L libeatmydata1 2>/dev/null | grep '/libeatmydata\.so' | head -n 1 || true)

# --- build -------------------------------------------------------------------
cd "$root"
cmake --preset release >/dev/null
targets="zarpo gen_data"
grep -q tagline_scan bench/CMakeLists.txt 2>/dev/null && targets="$targets tagline_scan"
cmake --build --preset release --target $targets >/dev/null
bin=$root/build/release
zarpo=${ZARPO_BENCH_BINARY:-$bin/zarpo}
gen=$bin/bench/gen_data
scan=$bin/bench/tagline_scan
[ -x "$scan" ] || scan=""

# --- data ----------------------------------------------------------------------
work=$(mktemp -d "$tmpfs_base/zarpo-bench.XXXXXX")
disk=$(mktemp -d "$disk_base/zarpo-bench.XXXXXX")
cleanup() { [ "${ZARPO_BENCH_KEEP:-0}" = 1 ] || rm -rf "$work" "$disk"; }
trap cleanup EXIT
echo "compare.sh: generating data in $work" >&2
for n in 1000 100000 1000000; do "$gen" taglines $n >"$work/tag$n.txt"; done
"$gen" message 100000000 >"$work/msg100.txt"
cp "$work/msg100.txt" "$disk/msg100.txt"
printf 'Hello all,\r\n\r\nthis is only a test.\r\n--- Editor 1.0\r\n * Origin: here\r\n' >"$work/msg.base"

# A directory with its own copy of the program and ZARPO.INI naming tagfile.
setup() {
  mkdir -p "$1"
  cp "$zarpo" "$1/zarpo"
  printf 'default %s\n' "$2" >"$1/ZARPO.INI"
}

csv_median() { awk -F, -v c="$2" 'NR > 1 && $1 == c { printf "%.2f", $4 * 1000 }' "$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
peak_kib() {  # peak resident KiB over 5 runs of a command; $1 = prepare
  local prep=$1 max=0 kib
  shift
  for _ in 1 2 3 4 5; do
    sh -c "$prep"
    /usr/bin/time -o "$work/rss" -f %M "$@" >/dev/null 2>&1 || true
    kib=$(tail -n 1 "$work/rss")
    [ "$kib" -gt "$max" ] && max=$kib
  done
  echo "$max"
}

table=$work/table.md
note=$work/notes.md
: >"$note"
{
  echo "| Case | Command | Median ms | Ratio | Peak RSS KiB |"
  echo "|---|---|---:|---:|---:|"
} >"$table"
row() { echo "| $1 | \`$2\` | $3 | $4 | $5 |" >>"$table"; }

# --- random choice -------------------------------------------------------------
declare -A zmed
for n in 1000 100000 1000000; do
  file=$work/tag$n.txt
  dir=$work/rand$n
  setup "$dir" "$file"
  cp "$work/msg.base" "$dir/MSG.TXT"
  cd "$dir"
  # The seed is the clock second: on the big file the runs are spread over
  # many seconds (every command sleeps the same) so that the median is one
  # of many positions, not of two or three.
  prep="cp $work/msg.base MSG.TXT"
  [ $n = 1000000 ] && prep="sh -c 'cp $work/msg.base MSG.TXT; sleep 0.26'"
  echo "compare.sh: random choice, $n lines" >&2
  hyperfine -N --style none --warmup 3 --runs "$runs" --prepare "$prep" --export-csv "$work/rand$n.csv" \
    "./zarpo MSG.TXT" "wc -l $file" "shuf -n 1 $file" >/dev/null
  z=$(csv_median "$work/rand$n.csv" "./zarpo MSG.TXT")
  w=$(csv_median "$work/rand$n.csv" "wc -l $file")
  s=$(csv_median "$work/rand$n.csv" "shuf -n 1 $file")
  zmed[$n]=$z
  zr=$(peak_kib "cp $work/msg.base MSG.TXT" ./zarpo MSG.TXT)
  wr=$(peak_kib true wc -l "$file")
  sr=$(peak_kib true shuf -n 1 "$file")
  mb=$(awk -v b="$(stat -c %s "$file")" 'BEGIN { printf "%.1f", b / 1e6 }')
  row "random, $n lines ($mb MB)" "zarpo MSG.TXT" "$z" "$(ratio "$z" "$w") x wc" "$zr"
  row "" "wc -l FILE" "$w" "1" "$wr"
  row "" "shuf -n 1 FILE" "$s" "$(ratio "$s" "$z") x zarpo" "$sr"
  eval "rss$n=$zr; wc$n=$w; shuf$n=$s"
done

# --- message rewriting -----------------------------------------------------------
for place in tmpfs disk; do
  if [ $place = tmpfs ]; then base=$work; else base=$disk; fi
  dir=$base/rewrite
  setup "$dir" "$work/tag1000.txt"
  cd "$dir"
  cp "$base/msg100.txt" COPY.TXT
  fs=$(df --output=fstype "$dir" | tail -n 1)
  echo "compare.sh: rewriting 100 MB on $fs" >&2
  cmds=("./zarpo MSG.TXT" "cp $base/msg100.txt COPY.TXT" "sh -c 'cp $base/msg100.txt COPY.TXT && sync COPY.TXT'")
  [ -n "$eatmydata_lib" ] && cmds+=("env LD_PRELOAD=$eatmydata_lib ./zarpo MSG.TXT")
  hyperfine -N --style none --warmup 1 --runs $((runs < 10 ? runs : 10)) --prepare "cp $base/msg100.txt MSG.TXT" \
    --export-csv "$work/rewrite-$place.csv" "${cmds[@]}" >/dev/null
  z=$(csv_median "$work/rewrite-$place.csv" "${cmds[0]}")
  c=$(csv_median "$work/rewrite-$place.csv" "${cmds[1]}")
  cs=$(csv_median "$work/rewrite-$place.csv" "${cmds[2]}")
  zr=$(peak_kib "cp $base/msg100.txt MSG.TXT" ./zarpo MSG.TXT)
  row "rewrite 100 MB, $fs" "zarpo MSG.TXT" "$z" "$(ratio "$z" "$c") x cp" "$zr"
  if [ -n "$eatmydata_lib" ]; then
    ze=$(csv_median "$work/rewrite-$place.csv" "${cmds[3]}")
    row "" "zarpo MSG.TXT, fsync disabled (eatmydata)" "$ze" "$(ratio "$ze" "$c") x cp" ""
  fi
  row "" "cp MSG COPY" "$c" "1" ""
  row "" "cp MSG COPY && sync COPY" "$cs" "$(ratio "$cs" "$c") x cp" ""
  eval "rw_$place=$z; cp_$place=$c"
done

# --- tagline list load + full search -------------------------------------------------
# bench/tagline_scan (from the search benchmarks) loads the file into the
# tagline list as the picker does at start-up and searches every entry once.
# Output goes to a pipe: GNU grep stops at the first match when its output
# is /dev/null, which would time a different job.
if [ -n "$scan" ]; then
  for n in 100000 1000000; do
    file=$work/tag$n.txt
    cd "$work"
    for pattern in murphy typewriter; do
      echo "compare.sh: list load + search for $pattern, $n lines" >&2
      hyperfine -N -i --style none --output=pipe --warmup 2 --runs $((runs < 20 ? runs : 20)) \
        --export-csv "$work/list$n$pattern.csv" "$scan $file $pattern" "grep -ic $pattern $file" >/dev/null
      l=$(csv_median "$work/list$n$pattern.csv" "$scan $file $pattern")
      g=$(csv_median "$work/list$n$pattern.csv" "grep -ic $pattern $file")
      lr=$(peak_kib true "$scan" "$file" "$pattern")
      hits=$(grep -ic $pattern "$file" || true)
      row "list load + search, $n lines, \"$pattern\" ($hits lines match)" "tagline_scan FILE $pattern" "$l" \
        "$(ratio "$l" "$g") x grep" "$lr"
      row "" "grep -ic $pattern FILE" "$g" "1" ""
      eval "list$n$pattern=$l; grep$n$pattern=$g"
    done
  done
else
  echo "- list load + search: bench/tagline_scan is not built on this branch; row skipped." >>"$note"
fi

# --- where the draws land -------------------------------------------------------------
file=$work/tag1000000.txt
tr -d '\r' <"$file" >"$work/tag1m.lf"
dir=$work/rand1000000
cd "$dir"
draws=0 above=0 above16=0 highest=0
if [ -n "$faketime_lib" ]; then
  how="$((40)) runs with the clock set by libfaketime to 40 different seconds"
  for i in $(seq 0 39); do
    cp "$work/msg.base" MSG.TXT
    LD_PRELOAD=$faketime_lib FAKETIME_FMT=%s FAKETIME=$((1766448000 + i * 7919)) ./zarpo MSG.TXT
    text=$(grep '^\.\.\. ' MSG.TXT | tr -d '\r' | sed 's/^\.\.\. //' | paste -sd' ')
    line=$(grep -nFx -m 1 -- "$text" "$work/tag1m.lf" | cut -d: -f1)
    [ -n "$line" ] || continue
    draws=$((draws + 1))
    [ "$line" -gt 32767 ] && above=$((above + 1))
    [ "$line" -gt 65535 ] && above16=$((above16 + 1))
    [ "$line" -gt "$highest" ] && highest=$line
  done
else
  how="8 runs one clock second apart (libfaketime is not installed)"
  for i in $(seq 1 8); do
    sleep 1
    cp "$work/msg.base" MSG.TXT
    ./zarpo MSG.TXT
    text=$(grep '^\.\.\. ' MSG.TXT | tr -d '\r' | sed 's/^\.\.\. //' | paste -sd' ')
    line=$(grep -nFx -m 1 -- "$text" "$work/tag1m.lf" | cut -d: -f1)
    [ -n "$line" ] || continue
    draws=$((draws + 1))
    [ "$line" -gt 32767 ] && above=$((above + 1))
    [ "$line" -gt 65535 ] && above16=$((above16 + 1))
    [ "$line" -gt "$highest" ] && highest=$line
  done
fi

# --- report ----------------------------------------------------------------------------
verdict() { awk -v a="$1" -v b="$2" 'BEGIN { print (a <= b) ? "met" : "MISSED" }'; }
r_wc=$(ratio "${zmed[1000000]}" "$wc1000000")
r_shuf=$(ratio "$shuf1000000" "${zmed[1000000]}")
{
  echo
  echo "Machine: $(nproc) x $(grep -m 1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(uname -r);" \
    "tagline files and the tmpfs rewrite in $(df --output=fstype "$work" | tail -n 1), the disk rewrite on $(df --output=fstype "$disk" | tail -n 1)."
  echo "Medians of $runs runs (rewrite: $((runs < 10 ? runs : 10)), list: $((runs < 20 ? runs : 20))), hyperfine -N;" \
    "peak RSS is the largest of 5 runs under /usr/bin/time."
  echo
  echo "Targets:"
  echo "- random choice, 1M lines: $r_wc x wc -l (target <= 1.5): $(verdict "$r_wc" 1.5);" \
    "shuf -n 1 is $r_shuf x slower (target >= 8): $(verdict 8 "$r_shuf")"
  echo "- peak RSS of a random choice: 1k lines $rss1000 KiB, 100k $rss100000 KiB, 1M $rss1000000 KiB" \
    "(target < 4096 and the same): $(verdict "$rss1000000" 4095)"
  r_tmpfs=$(ratio "$rw_tmpfs" "$cp_tmpfs")
  r_disk=$(ratio "$rw_disk" "$cp_disk")
  echo "- rewrite 100 MB: $r_tmpfs x cp on tmpfs, $r_disk x cp on disk (target <= 2):" \
    "tmpfs $(verdict "$r_tmpfs" 2), disk $(verdict "$r_disk" 2)"
  if [ -n "$scan" ]; then
    for pattern in murphy typewriter; do
      eval "l=\$list1000000$pattern; g=\$grep1000000$pattern"
      r_list=$(ratio "$l" "$g")
      echo "- list load + full search for \"$pattern\", 1M entries: $r_list x grep -ic (target <= 1): $(verdict "$r_list" 1)"
    done
  fi
  echo "- scaling of the random choice: ${zmed[1000]} / ${zmed[100000]} / ${zmed[1000000]} ms for 1k / 100k / 1M lines;" \
    "1M / 100k = $(ratio "${zmed[1000000]}" "${zmed[100000]}") (10 is linear; start-up shortens it)"
  echo "- draws on the 1M-line file ($how): $draws found, $above above line 32767, $above16 above 65535, highest $highest"
  cat "$note"
} >>"$table"

mkdir -p "$root/build"
cp "$table" "$root/build/bench-results.md"
cat "$table"
