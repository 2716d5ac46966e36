# What the tmux end-to-end scripts share: a private tmux server, failure
# counting and polling of the pane's screen. Sourced after BIN is set; exits
# with 77 (skipped) when tmux is not installed.
#
# tmux_setup NAME: a scratch directory ROOT and a tmux server of its own,
# both removed on exit.

command -v tmux >/dev/null 2>&1 || { echo "tmux is not installed: skipped"; exit 77; }

tmux_setup() {
  ROOT=$(mktemp -d "${TMPDIR:-/tmp}/zarpo-$1-XXXXXX")
  SOCKET="zarpo-$1-$$"
  printf 'set -g status off\nset -g default-terminal screen\nset -g escape-time 0\n' >"$ROOT/tmux.conf"
  trap cleanup EXIT
}
T() { tmux -L "$SOCKET" -f "$ROOT/tmux.conf" "$@"; }
cleanup() {
  T kill-server >/dev/null 2>&1
  rm -rf "$ROOT"
}

FAILURES=0
TIMEOUT_STEPS=400  # of 0.05 s: 20 s for a slow (sanitizer) build
fail() {
  echo "FAIL [$CASE]: $*"
  FAILURES=$((FAILURES + 1))
}

screen() { T capture-pane -p -t "$CASE"; }

# wait_for TEXT: polls the screen until TEXT shows.
wait_for() {
  local i
  for ((i = 0; i < TIMEOUT_STEPS; i++)); do
    screen | grep -qF -- "$1" && return 0
    sleep 0.05
  done
  fail "timed out waiting for '$1'; the screen:"
  screen
  return 1
}

keys() { T send-keys -t "$CASE" "$@"; }
type_text() { T send-keys -t "$CASE" -l -- "$1"; }

# wait_end AFTER_FILE: polls until the run has written AFTER_FILE (its
# stty -a once it ended); on a timeout fails with the screen, ends the
# session and returns 1.
wait_end() {
  local i
  for ((i = 0; i < TIMEOUT_STEPS; i++)); do
    [ -s "$1" ] && return 0
    sleep 0.05
  done
  fail "the run did not end; the screen:"
  screen
  T kill-session -t "$CASE" >/dev/null 2>&1
  return 1
}

# same_terminal BEFORE AFTER: fails unless the two stty -a outputs agree
# past their first line (the window size, which a case may change).
same_terminal() {
  cmp -s <(tail -n +2 "$1") <(tail -n +2 "$2") || {
    fail "terminal settings not restored:"
    diff "$1" "$2"
  }
}

# no_output FILE WHAT: fails, showing it, unless FILE is empty.
no_output() {
  [ ! -s "$1" ] || {
    fail "$2 was not empty:"
    cat "$1"
  }
}
