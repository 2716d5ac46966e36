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
