#!/bin/bash
# Insert and Delete in the picker, end to end in a real terminal: zarpo /p
# runs in an 80 x 25 tmux pane on a private tmux server; keys go in with
# send-keys (Insert and Delete as the terminal sends them), the screen comes
# back with capture-pane; on a file of lines and on a file of records.
# After every run: the exit status, the tagline file and the message byte
# for byte, no work file and no copy left, and the
# pane's terminal settings as before the run.
#
# Usage: picker_manage_tmux_test.sh path/to/zarpo
# Exit status 77 (skipped) when tmux is not installed.
set -u

BIN=$(realpath "$1")
. "$(dirname "$0")/tmux_lib.sh"
tmux_setup tmux-manage

FORTUNES="$(dirname "$0")/data/fortunes_changes.txt"

# A case directory: the program, ZARPO.INI naming tags.txt, tags.txt of 30
# numbered CR LF lines, or a copy of the file TAGS when given (kept as
# tags.orig), and the message.
new_case() {
  case_dir "$1"
  printf 'default tags.txt\r\n' >"$DIR/ZARPO.INI"
  if [ -n "${2:-}" ]; then
    cp "$2" "$DIR/tags.txt"
  else
    for i in $(seq 1 30); do printf 'Tagline number %d of the list\r\n' "$i"; done >"$DIR/tags.txt"
  fi
  cp "$DIR/tags.txt" "$DIR/tags.orig"
  printf 'Hello all,\r\nthis is only a test.\r\n--- Editor 1.0\r\n' >"$DIR/MSG.TXT"
  cp "$DIR/MSG.TXT" "$DIR/original"
  start_pane "./zarpo /p MSG.TXT net"
  wait_for " Line: 0 Offset: 0 "
}

# wait_top TEXT: polls the top border (the screen's first row) for TEXT.
wait_top() {
  local i
  for ((i = 0; i < TIMEOUT_STEPS; i++)); do
    screen | head -n 1 | grep -qF -- "$1" && return 0
    sleep 0.05
  done
  fail "timed out waiting for '$1' on the top border; the screen:"
  screen
  return 1
}

# The message with the tagline block for TAGLINE in front of the tear line.
expected_with() {
  printf 'Hello all,\r\nthis is only a test.\r\n\r\n... %s\r\n--- Editor 1.0\r\n' "$1" >"$DIR/expected"
}

# finish RC EXPECTED_MESSAGE EXPECTED_TAGS: waits for the end, then checks.
finish() {
  wait_end "$DIR/after.txt" || return
  [ "$(cat "$DIR/rc.txt")" = "$1" ] || fail "exit status $(cat "$DIR/rc.txt"), expected $1"
  cmp -s "$DIR/MSG.TXT" "$2" || {
    fail "message file differs:"
    od -c "$DIR/MSG.TXT" | head -20
  }
  cmp -s "$DIR/tags.txt" "$3" || {
    fail "tagline file differs:"
    diff <(od -c "$3") <(od -c "$DIR/tags.txt") | head -20
  }
  no_output "$DIR/err.txt" "the standard error stream"
  local left
  left=$(cd "$DIR" && ls -A | grep -v -x -e zarpo -e ZARPO.INI -e tags.txt -e tags.orig -e MSG.TXT -e original \
    -e expected -e tags.expected -e before.txt -e after.txt -e rc.txt -e err.txt)
  [ -z "$left" ] || fail "files left behind: $left"
  same_terminal "$DIR/before.txt" "$DIR/after.txt"
  T kill-session -t "$CASE" >/dev/null 2>&1
}

# --- Insert: the new line at the end, CR LF like the file, cursor on it -------
new_case insert
keys IC
wait_for " add tagline:"
type_text "A tagline typed in tmux"
keys Enter
wait_for " Line: 30 Offset: 0 "
wait_for "A tagline typed in tmux"
keys Enter
expected_with "A tagline typed in tmux"
{ cat "$DIR/tags.orig"; printf 'A tagline typed in tmux\r\n'; } >"$DIR/tags.expected"
finish 0 "$DIR/expected" "$DIR/tags.expected"

# --- Insert of a duplicate: the reason on the border, the file unchanged ----
new_case duplicate
keys Down Down IC
wait_for " add tagline:"
type_text "tagline_NUMBER  5 of the list"
keys Enter
wait_for "already in tags.txt: tagline_NUMBER  5 of the list"
wait_for " Line: 4 Offset: 0 "
keys Escape
finish 1 "$DIR/original" "$DIR/tags.orig"

# --- Esc at the add prompt ----------------------------------------------------
new_case insert_esc
keys Down IC
wait_for " add tagline:"
type_text "not wanted"
keys Escape
wait_top "tags.txt"
keys Enter
expected_with "Tagline number 2 of the list"
finish 0 "$DIR/expected" "$DIR/tags.orig"

# --- Delete: y removes the line, the cursor on the next one ------------------
new_case delete
keys Down Down DC
wait_for " delete this tagline? (y/n)"
keys y
wait_for " Line: 2 Offset: 0 "
keys Enter
expected_with "Tagline number 4 of the list"
grep -v -x -F $'Tagline number 3 of the list\r' "$DIR/tags.orig" >"$DIR/tags.expected"
finish 0 "$DIR/expected" "$DIR/tags.expected"

# --- Esc and n at the delete prompt -------------------------------------------
new_case delete_esc
keys Down DC
wait_top " delete this tagline? (y/n)"
keys Escape
wait_top "tags.txt"
keys DC
wait_top " delete this tagline? (y/n)"
keys n
wait_top "tags.txt"
keys Enter
expected_with "Tagline number 2 of the list"
finish 0 "$DIR/expected" "$DIR/tags.orig"

# --- A file of records: one row a record, its lines joined, counted -------
new_case fortune_rows "$FORTUNES"
wait_for "│   First record, one line "
wait_for "│   A record of three lines, the last indented "
wait_for "│   Trailing record without a percent line "
wait_for " 3 lines "
keys Down Down Down
wait_for " Line: 2 Offset: 0 "
keys Enter
expected_with "Trailing record without a percent line"
finish 0 "$DIR/expected" "$DIR/tags.orig"

# --- Insert into it: the last record ended by a "%" line, the new one gets --
# --- its own, with the file's last line end -----------------------------------
new_case fortune_insert "$FORTUNES"
keys IC
wait_for " add tagline:"
type_text "A new fortune"
keys Enter
wait_for " Line: 3 Offset: 0 "
wait_for " 4 lines "
wait_for "│   A new fortune "
keys Enter
expected_with "A new fortune"
{ cat "$DIR/tags.orig"; printf '%%\r\nA new fortune\r\n%%\r\n'; } >"$DIR/tags.expected"
finish 0 "$DIR/expected" "$DIR/tags.expected"

# --- Delete in it: the record and its "%" line go, every other byte stays ----
new_case fortune_delete "$FORTUNES"
keys Down DC
wait_for " delete this tagline? (y/n)"
keys y
wait_for " Line: 1 Offset: 0 "
wait_for " 2 lines "
keys Enter
expected_with "Trailing record without a percent line"
printf 'First record, one line\r\n%%\r\n%%\r\nTrailing record\r\nwithout a percent line\r\n' >"$DIR/tags.expected"
finish 0 "$DIR/expected" "$DIR/tags.expected"

if [ "$FAILURES" -ne 0 ]; then
  echo "$FAILURES failure(s)"
  exit 1
fi
echo "all picker Insert/Delete cases passed"
