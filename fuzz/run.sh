#!/bin/sh
# Runs every fuzz harness for a bounded time: run.sh BUILD_DIR SECONDS.
# Each starts from its checked-in seeds (fuzz/corpus/<name>, only read) and
# from what earlier runs found (BUILD_DIR/corpus/<name>, where new inputs
# go). A failing input is kept as BUILD_DIR/artifacts/<name>-crash-...;
# rerun it with: BUILD_DIR/fuzz/<name>_fuzzer <that file>.
set -eu
build=${1:?usage: run.sh BUILD_DIR SECONDS}
seconds=${2:?usage: run.sh BUILD_DIR SECONDS}
seeds=$(cd "$(dirname "$0")" && pwd)/corpus
mkdir -p "$build/artifacts" "$build/logs"
status=0
for name in text_reader config rewrite search manage; do
  mkdir -p "$build/corpus/$name"
  log=$build/logs/$name.log
  if "$build/fuzz/${name}_fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len=4096 -artifact_prefix="$build/artifacts/$name-" \
      "$build/corpus/$name" "$seeds/$name" >"$log" 2>&1; then
    echo "fuzz $name: $(grep -E '^Done [0-9]+ runs' "$log" || echo done) (inputs kept: $(ls "$build/corpus/$name" | wc -l))"
  else
    echo "fuzz $name: FAILED, log $log" >&2
    tail -n 40 "$log" >&2
    status=1
  fi
done
exit $status
