#!/bin/sh
# Runs every fuzz harness for a bounded time, all at once: run.sh BUILD_DIR
# SECONDS. Each starts from its checked-in seeds (fuzz/corpus/<name>, only
# read) and from what earlier runs found (BUILD_DIR/corpus/<name>, where new
# inputs go). A failing input is kept as BUILD_DIR/artifacts/<name>-crash-...;
# rerun it with: BUILD_DIR/fuzz/<name>_fuzzer <that file>.
# One line per harness on standard output, "fuzz <name>: ok ..." or
# "fuzz <name>: FAILED ..."; the exit status is 1 when any failed.
set -eu
build=${1:?usage: run.sh BUILD_DIR SECONDS}
seconds=${2:?usage: run.sh BUILD_DIR SECONDS}
seeds=$(cd "$(dirname "$0")" && pwd)/corpus
names="text_reader config rewrite search manage"
mkdir -p "$build/artifacts" "$build/logs"
pids=""
for name in $names; do
  mkdir -p "$build/corpus/$name"
  "$build/fuzz/${name}_fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=4096 -artifact_prefix="$build/artifacts/$name-" \
    "$build/corpus/$name" "$seeds/$name" >"$build/logs/$name.log" 2>&1 &
  pids="$pids $!"
done
status=0
set -- $pids
for name in $names; do
  pid=$1
  shift
  log=$build/logs/$name.log
  if wait "$pid"; then
    echo "fuzz $name: ok, $(grep -E '^Done [0-9]+ runs' "$log" || echo done) (inputs kept: $(ls "$build/corpus/$name" | wc -l))"
  else
    echo "fuzz $name: FAILED, log $log"
    tail -n 40 "$log" >&2
    status=1
  fi
done
exit $status
