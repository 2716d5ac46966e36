# Shared by the packaging tests: a scratch directory removed on exit, a
# failure counter, and a way to run zarpo with no terminal.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zarpo-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# run_zarpo PROGRAM ARGS...: runs the program in the current directory with
# stdin from /dev/null and, where setsid exists, no controlling terminal;
# leaves the exit status in $status and the streams in $scratch/out, $scratch/err.
run_zarpo() {
  status=0
  if command -v setsid >/dev/null 2>&1; then
    setsid -w "$@" </dev/null >"$scratch/out" 2>"$scratch/err" || status=$?
  else
    "$@" </dev/null >"$scratch/out" 2>"$scratch/err" || status=$?
  fi
}

# expect_run WHAT STATUS STDOUT STDERR: checks the last run_zarpo byte for byte.
expect_run() {
  [ "$status" = "$2" ] || fail "$1: exit status $status, expected $2"
  printf '%s' "$3" >"$scratch/want_out"
  printf '%s' "$4" >"$scratch/want_err"
  cmp -s "$scratch/out" "$scratch/want_out" || fail "$1: standard output differs: $(od -c "$scratch/out" | head -5)"
  cmp -s "$scratch/err" "$scratch/want_err" || fail "$1: standard error differs: $(od -c "$scratch/err" | head -5)"
}

finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
}
