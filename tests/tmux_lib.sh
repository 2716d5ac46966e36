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

# case_dir NAME: CASE is NAME, and DIR a new directory of that name under
# ROOT holding a copy of the program as zarpo.
case_dir() {
  CASE=$1
  DIR="$ROOT/$CASE"
  mkdir -p "$DIR"
  cp "$BIN" "$DIR/zarpo"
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

# start_pane COMMAND [LANG]: runs COMMAND in a fresh window of WIDTH x
# HEIGHT (80 x 25 unless set) in the directory PANE_DIR ($DIR unless set),
# with LANG (C.UTF-8 unless given) deciding the locale and HOME=PANE_HOME
# when that is set. PANE_LOG (".", the pane's directory, unless set) gets
# the pane's stty -a around the command (before.txt, after.txt), its exit
# status (rc.txt) and its standard error stream (err.txt).
start_pane() {
  local lang=${2:-C.UTF-8} log=${PANE_LOG:-.}
  local env=(-e "LANG=$lang" -e "LC_ALL=" -e "LC_CTYPE=")
  [ -n "${PANE_HOME:-}" ] && env+=(-e "HOME=$PANE_HOME")
  T new-session -d -s "$CASE" -x "${WIDTH:-80}" -y "${HEIGHT:-25}" -c "${PANE_DIR:-$DIR}" "${env[@]}" \
    "sh -c 'stty -a > $log/before.txt; $1 2> $log/err.txt; echo \$? > $log/rc.txt; stty -a > $log/after.txt; exec sleep 600'"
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
