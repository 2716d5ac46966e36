#!/bin/bash
# The changes of a tagline file against their floors, each command taken in
# turn round after round (bench/interleave.py), and with an older zarpo
# beside the current one when given:
#   - --add of a new tagline and --take of a message with one, into the
#     1M-line tagline file (gen_data taglines 1000000), against a copy of
#     the file with one line more, synced and renamed over it;
#   - --import of 1M records (gen_data quotes 1000000) into an empty file,
#     against LC_ALL=C sort -u --parallel=1 of them, with the peak RSS of one
#     run of each (GNU time).
# Every --add and --take brings a tagline the file does not hold yet; a
# third --add (held) brings the file's last line, which it holds: the
# copy, made while the file is read, is thrown away at the end.
#
# Usage: bench/manage_ratios.sh [OLDER_ZARPO]
# Environment: ZARPO_BENCH_TMPFS (/dev/shm), ZARPO_BENCH_RUNS (15).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${ZARPO_BENCH_RUNS:-15}
base=${ZARPO_BENCH_TMPFS:-/dev/shm}
[ -d "$base" ] || base=/tmp
command -v /usr/bin/time >/dev/null 2>&1 || { echo "manage_ratios.sh: /usr/bin/time is required" >&2; exit 1; }

cd "$root"
cmake --preset release >/dev/null
cmake --build --preset release --target zarpo gen_data >/dev/null
bin=$root/build/release

d=$(mktemp -d "$base/zarpo-ratios.XXXXXX")
trap 'rm -rf "$d"' EXIT
"$bin/bench/gen_data" taglines 1000000 >"$d/tags.orig"
"$bin/bench/gen_data" quotes 1000000 >"$d/quotes"
held=$(tail -n 1 "$d/tags.orig")

# One directory for each zarpo, with its scripts: a unique tagline a run
# (the $ expansions are the scripts', not this one's).
# shellcheck disable=SC2016
setup() {  # name, zarpo
  local v=$d/$1
  mkdir "$v"
  cp "$2" "$v/zarpo"
  cp "$d/tags.orig" "$v/tags.txt"
  printf 'default %s/tags.txt\nimp %s/imp.txt\n' "$v" "$v" >"$v/ZARPO.INI"
  printf '#!/bin/sh\nexec %s/zarpo --add net "A brand new tagline for the bench $$ $(date +%%N)"\n' "$v" >"$v/add.sh"
  printf '#!/bin/sh\nexec %s/zarpo --add net "%s" 2>/dev/null\n' "$v" "$held" >"$v/held.sh"
  printf '#!/bin/sh\nprintf "Hi\\n\\n... A new taken tagline %%s\\n--- Ed\\n" "$$ $(date +%%N)" >%s/msg\nexec %s/zarpo --take %s/msg net\n' \
    "$v" "$v" "$v" >"$v/take.sh"
  printf '#!/bin/sh\nrm -f %s/imp.txt\nexec %s/zarpo --import %s/quotes imp\n' "$v" "$v" "$d" >"$v/import.sh"
  chmod +x "$v"/*.sh
}
zarpos=(now)
setup now "$bin/zarpo"
if [ $# -ge 1 ]; then
  setup older "$1"
  zarpos=(older now)
fi
mkdir "$d/floor"
cp "$d/tags.orig" "$d/floor/tags.txt"
f=$d/floor
printf '#!/bin/sh\ncp %s/tags.txt %s/copy && echo >>%s/copy && sync && mv %s/copy %s/tags.txt && sync\n' \
  "$f" "$f" "$f" "$f" "$f" >"$f/copy.sh"
printf '#!/bin/sh\nLC_ALL=C exec sort -u --parallel=1 -o %s/sorted %s/quotes\n' "$f" "$d" >"$f/sort.sh"
chmod +x "$f"/*.sh

scripts() { for z in "${zarpos[@]}"; do printf '%s ' "$d/$z/$1.sh"; done; }
# shellcheck disable=SC2046
python3 "$root/bench/interleave.py" "$runs" "$f/copy.sh" $(scripts add) $(scripts take) $(scripts held)
# shellcheck disable=SC2046
python3 "$root/bench/interleave.py" $(( (runs + 2) / 3 )) "$f/sort.sh" $(scripts import)
for s in "$f/sort.sh" $(scripts import); do
  /usr/bin/time -f "%M KiB peak  $s" "$s" >/dev/null
done
