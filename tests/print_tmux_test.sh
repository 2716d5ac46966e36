#!/bin/bash
# zarpo --print /p end to end in a real terminal: the picker runs in a tmux
# pane of 80 x 25 on a private tmux server while the standard output goes to
# a file or into a command substitution; keys go in with send-keys and the
# screen comes back with capture-pane. After every run: the exit status, the
# standard output byte for byte, no file made, and the terminal settings as
# before the run.
#
# Usage: print_tmux_test.sh path/to/zarpo
# Exit status 77 (skipped) when tmux is not installed.
set -u

BIN=$(realpath "$1")
. "$(dirname "$0")/tmux_lib.sh"
tmux_setup print

# A case: the program in bin/ with no ZARPO.INI beside it; the user's
# ~/.config/zarpo/ZARPO.INI names tags.txt there (100 numbered lines); the
# run's current directory is cwd/, which holds other.txt.
new_case() {
  CASE=$1
  DIR="$ROOT/$CASE"
  mkdir -p "$DIR/bin" "$DIR/home/.config/zarpo" "$DIR/cwd" "$DIR/log"
  cp "$BIN" "$DIR/bin/zarpo"
  printf 'default tags.txt\n' >"$DIR/home/.config/zarpo/ZARPO.INI"
  for i in $(seq 1 100); do printf 'Tagline number %d of the list\n' "$i"; done >"$DIR/home/.config/zarpo/tags.txt"
  printf 'Other_file first line\nOther file second line\n' >"$DIR/cwd/other.txt"
  # The run's current directory is cwd/; log/ gets what start_pane keeps.
  PANE_DIR="$DIR/cwd" PANE_LOG=../log PANE_HOME="$DIR/home"
}

# finish RC EXPECTED_OUTPUT_FILE: waits for the run to end, then checks it.
finish() {
  wait_end "$DIR/log/after.txt" || return
  [ "$(cat "$DIR/log/rc.txt")" = "$1" ] || fail "exit status $(cat "$DIR/log/rc.txt"), expected $1"
  cmp -s "$DIR/out.txt" "$2" || {
    fail "standard output differs:"
    od -c "$DIR/out.txt" | head -10
  }
  no_output "$DIR/log/err.txt" "the standard error stream"
  [ "$(ls "$DIR/cwd")" = other.txt ] || fail "files made in the current directory: $(ls "$DIR/cwd")"
  same_terminal "$DIR/log/before.txt" "$DIR/log/after.txt"
  T kill-session -t "$CASE" >/dev/null 2>&1
}

# --- Picked, to a file -------------------------------------------------------
new_case to-file
start_pane "../bin/zarpo --print /p comp > ../out.txt"
wait_for " Line: 0 Offset: 0 "
wait_for "Tagline number 23 of the list"
keys Down Down
wait_for " Line: 2 Offset: 0 "
keys Enter
printf '... Tagline number 3 of the list\n' >"$DIR/expected"
finish 0 "$DIR/expected"

# --- Picked, in a command substitution; Tab opens a name from the current
# directory, not from the configuration's ------------------------------------
new_case substitution
start_pane "t=\$(../bin/zarpo --print /P); s=\$?; printf \"%s|\" \"\$t\" > ../out.txt; (exit \$s)"
wait_for " Line: 0 Offset: 0 "
keys Tab
wait_for " filename[$DIR/cwd]:"
type_text "other.txt"
keys Enter
wait_for "Other file second line"
keys Down Up Enter
printf '... Other file first line|' >"$DIR/expected"
finish 0 "$DIR/expected"

# --- Esc: exit status 1 and nothing written ----------------------------------
new_case escape
start_pane "../bin/zarpo --print /p > ../out.txt"
wait_for " Line: 0 Offset: 0 "
keys Down
wait_for " Line: 1 Offset: 0 "
keys Escape
: >"$DIR/expected"
finish 1 "$DIR/expected"

if [ "$FAILURES" -ne 0 ]; then
  echo "$FAILURES check(s) failed"
  exit 1
fi
echo "all print cases passed"
