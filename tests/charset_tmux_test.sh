#!/bin/bash
# Charsets in a real terminal: zarpo /p in an 80 x 25 tmux pane on a private
# tmux server, in a UTF-8 locale and in the C locale. A CP866 tagline file
# must show as its letters (transliterated where the locale has none), and
# what is typed at Insert must reach the tagline file whole. Keys go in with
# send-keys, the screen comes back with capture-pane and its rows are
# compared; files are compared byte for byte.
#
# Usage: charset_tmux_test.sh path/to/zarpo
# Exit status 77 (skipped) when tmux is not installed.
set -u

BIN=$(realpath "$1")
. "$(dirname "$0")/tmux_lib.sh"
tmux_setup tmux-charset

# new_case NAME LOCALE CHARSET TAGS_BYTES: a case directory with the
# program, ZARPO.INI naming tags.txt (TAGS_BYTES, printf format), a message,
# and zarpo /p running on them in a pane with LANG=LOCALE and
# ZARPO_CHARSET=CHARSET.
new_case() {
  case_dir "$1"
  printf 'default tags.txt\n' >"$DIR/ZARPO.INI"
  printf "$4" >"$DIR/tags.txt"
  printf 'Hello all,\n--- Editor 1.0\n' >"$DIR/MSG.TXT"
  start_pane "ZARPO_CHARSET=$3 ./zarpo /p MSG.TXT net" "$2"
  wait_for " Line: 0 Offset: 0 "
}

# rows_are FIRST LAST EXPECTED: the screen's rows FIRST..LAST (from 1),
# trailing blanks cut, must come to read EXPECTED (one line each); polled,
# as a screen may reach the pane in more than one piece. ROW_COLUMNS, when
# set, is the cut -c range of each row that counts.
rows_are() {
  local got i
  for ((i = 0; i < TIMEOUT_STEPS; i++)); do
    got=$(screen | sed -n "$1,$2p" | cut -c "${ROW_COLUMNS:-1-}" | sed 's/ *$//')
    [ "$got" = "$3" ] && return 0
    sleep 0.05
  done
  fail "rows $1-$2 differ; expected:"
  printf '%s\n' "$3"
  echo "the screen:"
  screen
}

# finish RC EXPECTED_TAGS_FILE: waits for the end, checks the exit status,
# the tagline file byte for byte, the standard error stream and the
# terminal settings.
finish() {
  wait_end "$DIR/after.txt" || return
  [ "$(cat "$DIR/rc.txt")" = "$1" ] || fail "exit status $(cat "$DIR/rc.txt"), expected $1"
  cmp -s "$DIR/tags.txt" "$2" || {
    fail "tagline file differs:"
    diff <(od -c "$2") <(od -c "$DIR/tags.txt") | head -20
  }
  no_output "$DIR/err.txt" "the standard error stream"
  same_terminal "$DIR/before.txt" "$DIR/after.txt"
  T kill-session -t "$CASE" >/dev/null 2>&1
}

# "Привет, мир!" and "Тише едешь, дальше будешь." in CP866.
CP866_TAGS='\217\340\250\242\245\342, \254\250\340!\n\222\250\350\245 \245\244\245\350\354, \244\240\253\354\350\245 \241\343\244\245\350\354.\n'

# --- A CP866 file in a UTF-8 locale: its letters -----------------------------
new_case cp866-utf8 C.UTF-8 CP866 "$CP866_TAGS"
wait_for "Привет, мир!"
rows_are 2 3 "$(printf '│   Привет, мир!%63s│\n│   Тише едешь, дальше будешь.%49s│' '' '')"
keys Escape
cp "$DIR/tags.txt" "$DIR/tags.expected"
finish 1 "$DIR/tags.expected"

# --- /again: the old tagline of a UTF-8 message is the CP866 file's second,
# where the list opens; Enter puts it back in the message's charset ---------
case_dir again-utf8-message
printf 'default tags.txt\n' >"$DIR/ZARPO.INI"
printf "$CP866_TAGS" >"$DIR/tags.txt"
printf 'Hello all,\n\n... Тише едешь, дальше будешь.\n--- Editor 1.0\n' >"$DIR/MSG.TXT"
cp "$DIR/MSG.TXT" "$DIR/MSG.expected"
start_pane "ZARPO_CHARSET=CP866 ./zarpo /p /again MSG.TXT net" C.UTF-8
wait_for " Line: 1 Offset: 0 "
keys Enter
cp "$DIR/tags.txt" "$DIR/tags.expected"
finish 0 "$DIR/tags.expected"
cmp -s "$DIR/MSG.TXT" "$DIR/MSG.expected" || fail "the message differs: $(od -c "$DIR/MSG.TXT" | head -5)"

# --- The same file in the C locale: a letter as the one letter it is
# transliterated to, else "?" (the borders are the terminal's line drawing
# set, which capture-pane gives as its letters) ------------------------------
new_case cp866-c C CP866 "$CP866_TAGS"
wait_for "Privet, mir!"
ROW_COLUMNS=5-79 rows_are 2 3 "$(printf 'Privet, mir!\nTi?e ede?`, dal`?e bude?`.')"
keys Escape
cp "$DIR/tags.txt" "$DIR/tags.expected"
finish 1 "$DIR/tags.expected"

# --- Typing beyond ASCII at Insert in the C locale: every byte kept ----------
new_case insert-c C CP437 'First line\n'
keys IC
wait_for " add tagline:"
type_text "Añadir ünïcödé 日本"
keys Enter
wait_for " Line: 1 Offset: 0 "
keys Enter
printf 'First line\nAñadir ünïcödé 日本\n' >"$DIR/tags.expected"
finish 0 "$DIR/tags.expected"

# insert_another: types "Ещё один" at Insert into a file of two taglines,
# and waits for it to show as the third.
insert_another() {
  keys IC
  wait_for " add tagline:"
  type_text "Ещё один"
  keys Enter
  wait_for " Line: 2 Offset: 0 "
  wait_for "Ещё один"
}

# --- Typed at Insert in a UTF-8 locale into the CP866 file: stored in CP866
new_case insert-utf8 C.UTF-8 CP866 "$CP866_TAGS"
insert_another
keys Escape
{
  printf "$CP866_TAGS"
  printf '\205\351\361 \256\244\250\255\n'
} >"$DIR/tags.expected"
finish 1 "$DIR/tags.expected"

# --- A file that names its charset in its first line: shown in it whatever
# ZARPO_CHARSET says, without that line; Insert stores in it, Delete takes
# the line under the cursor, and Enter gives that line ---------------------
CHRS_LINE='\001CHRS: +7_FIDO 2\r\n'
new_case own-charset C.UTF-8 KOI8-R "$CHRS_LINE$CP866_TAGS"
wait_for "Привет, мир!"
rows_are 2 3 "$(printf '│   Привет, мир!%63s│\n│   Тише едешь, дальше будешь.%49s│' '' '')"
insert_another
keys Up Up DC
wait_for " delete this tagline? (y/n)"
keys y
wait_for " Line: 0 Offset: 0 "
rows_are 2 3 "$(printf '│   Тише едешь, дальше будешь.%49s│\n│   Ещё один%67s│' '' '')"
keys Down Enter
{
  printf "$CHRS_LINE"
  printf '\222\250\350\245 \245\244\245\350\354, \244\240\253\354\350\245 \241\343\244\245\350\354.\n'
  printf '\205\351\361 \256\244\250\255\n'
} >"$DIR/tags.expected"
finish 0 "$DIR/tags.expected"
# An ASCII message takes it in the locale's charset.
printf 'Hello all,\n\n... Ещё один\n--- Editor 1.0\n' >"$DIR/msg.expected"
cmp -s "$DIR/MSG.TXT" "$DIR/msg.expected" || {
  fail "message differs:"
  od -c "$DIR/MSG.TXT" | head
}

# --- At the file prompt, a file whose CHRS line names no charset is refused
# as a file that cannot be read is: the list stays, and Enter takes from it
new_case bad-charset-line C.UTF-8 CP866 'First line\n'
printf '\001CHRS: NO-SUCH 2\r\nxyz\n' >"$DIR/bad.txt"
keys Tab
wait_for " filename[$DIR]:"
type_text "bad.txt"
keys Enter
wait_for "┌── bad.txt: unknown charset in its CHRS line: NO-SUCH ───"
rows_are 2 2 "$(printf '│   First line%65s│' '')"
keys Enter
printf 'First line\n' >"$DIR/tags.expected"
finish 0 "$DIR/tags.expected"
printf 'Hello all,\n\n... First line\n--- Editor 1.0\n' >"$DIR/msg.expected"
cmp -s "$DIR/MSG.TXT" "$DIR/msg.expected" || {
  fail "message differs:"
  od -c "$DIR/MSG.TXT" | head
}

if [ "$FAILURES" -ne 0 ]; then
  echo "$FAILURES check(s) failed"
  exit 1
fi
echo "all charset cases passed"
