#!/usr/bin/env bash
# The picker against fzf -e, each a whole process on a terminal (tmux, a
# server of its own) over the same tagline file of a million lines:
#   open    from the start of the process to the full list on screen;
#   filter  from typing "the" (after "|" for zarpo) to the count of its
#           matches on screen.
# Each figure is the median of RUNS runs (5 unless set), in milliseconds,
# polled every 2 ms.
#
#   bench/picker_vs_fzf.sh [ZARPO_BINARY]
#
# The binary defaults to build/release/zarpo; gen_data comes from the same
# build. fzf is installed with apt-get when it is missing (as root).
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=${ZARPO_BENCH_BUILD:-$HERE/../build/release}
BIN=$(realpath "${1:-$BUILD/zarpo}")
RUNS=${RUNS:-5}
LINES_=1000000

command -v tmux >/dev/null || { echo "tmux is needed" >&2; exit 1; }
command -v fzf >/dev/null || apt-get install -y fzf >/dev/null

ROOT=$(mktemp -d "${TMPDIR:-/tmp}/zarpo-vs-fzf-XXXXXX")
SOCKET="zarpo-vs-fzf-$$"
T() { tmux -L "$SOCKET" -f /dev/null "$@"; }
trap 'T kill-server >/dev/null 2>&1 || true; rm -rf "$ROOT"' EXIT

"$BUILD/bench/gen_data" taglines "$LINES_" >"$ROOT/tags.txt"
cp "$BIN" "$ROOT/zarpo"
printf 'default %s\n' "$ROOT/tags.txt" >"$ROOT/ZARPO.INI"
printf 'Hello,\r\ntext.\r\n' >"$ROOT/MSG.TXT"
# The lines that hold "the" in either case, as both count them.
MATCHES=$(LC_ALL=C grep -ciF the "$ROOT/tags.txt")

now() { date +%s%N; }
# Polls the pane until it shows the text; prints the time it did.
shows() {
  local i
  for ((i = 0; i < 30000; i++)); do
    if T capture-pane -p -t run 2>/dev/null | grep -qF -- "$1"; then
      now
      return
    fi
    sleep 0.002
  done
  echo "timed out waiting for '$1'" >&2
  T capture-pane -p -t run >&2
  exit 1
}

# run NAME COMMAND LISTED PREFIX FOUND: one run; prints "open filter" in ms.
# The next run starts once this one's process has ended: a zarpo still
# ending holds the message, and the next one would stop at it.
run() {
  local t0 t1 t2 t3 pid i
  t0=$(now)
  T new-session -d -s run -x 80 -y 25 -c "$ROOT" -e LANG=C.UTF-8 "exec $2"
  pid=$(T display-message -p -t run '#{pane_pid}')
  t1=$(shows "$3")
  [ -n "$4" ] && T send-keys -t run -l -- "$4"
  t2=$(now)
  T send-keys -t run -l -- the
  t3=$(shows "$5")
  T send-keys -t run Escape
  T kill-session -t run >/dev/null 2>&1 || true
  for ((i = 0; i < 5000 && ${pid:-0} > 0; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.002
  done
  echo "$(((t1 - t0) / 1000000)) $(((t3 - t2) / 1000000))"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

report() {
  local name=$1 out
  shift
  out=$(for ((r = 0; r < RUNS; r++)); do run "$name" "$@"; done)
  printf '%-6s open %5s ms  filter %5s ms\n' "$name" \
    "$(cut -d' ' -f1 <<<"$out" | median)" "$(cut -d' ' -f2 <<<"$out" | median)"
}

# The count that borders the list, and fzf's info line.
report zarpo "./zarpo /p MSG.TXT default" " $LINES_ lines " "|" " $MATCHES of $LINES_ "
report fzf "fzf -e < tags.txt" "$LINES_/$LINES_" "" "$MATCHES/$LINES_"
