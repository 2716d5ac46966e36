#!/bin/bash
# The picker end to end in a real terminal: zarpo /p runs in a tmux pane
# (80 x 25, 120 x 40, 60 x 20, 30 x 8 and others) on a private tmux server;
# keys go in with send-keys, panes are resized with resize-window, and the
# screen comes back with capture-pane. After every run: the exit status, the
# message file byte for byte, no work file left, and the pane's terminal
# settings exactly as before the run (echo and canonical mode back).
#
# Usage: picker_tmux_test.sh path/to/zarpo
# Exit status 77 (skipped) when tmux is not installed.
set -u

BIN=$(realpath "$1")
. "$(dirname "$0")/tmux_lib.sh"
tmux_setup tmux

# A case directory: the program, its ZARPO.INI naming tags.txt for every
# areatag, tags.txt of 100 numbered lines, and the message.
new_case() {
  case_dir "$1"
  printf 'default tags.txt\r\n' >"$DIR/ZARPO.INI"
  for i in $(seq 1 100); do printf 'Tagline number %d of the list\n' "$i"; done >"$DIR/tags.txt"
  printf 'Hello all,\r\nthis is only a test.\r\n--- Editor 1.0\r\nOrigin line text.\r\n' >"$DIR/MSG.TXT"
  cp "$DIR/MSG.TXT" "$DIR/original"
}



# wait_gone TEXT: polls the screen until TEXT is no longer shown.
wait_gone() {
  local i
  for ((i = 0; i < TIMEOUT_STEPS; i++)); do
    screen | grep -qF -- "$1" || return 0
    sleep 0.05
  done
  fail "timed out waiting for '$1' to go; the screen:"
  screen
  return 1
}

# wait_raw: polls the pane's terminal until it is out of canonical mode
# (the program has set it up for its key read).
wait_raw() {
  local i tty
  tty=$(T display-message -p -t "$CASE" '#{pane_tty}')
  for ((i = 0; i < TIMEOUT_STEPS; i++)); do
    stty -a -F "$tty" 2>/dev/null | grep -qE '(^| )-icanon( |$)' && return 0
    sleep 0.05
  done
  fail "the terminal never left canonical mode"
  return 1
}


# finish RC EXPECTED_MESSAGE_FILE [STDERR]: waits for the run to end, then
# checks it.
finish() {
  wait_end "$DIR/after.txt" || return
  [ "$(cat "$DIR/rc.txt")" = "$1" ] || fail "exit status $(cat "$DIR/rc.txt"), expected $1"
  cmp -s "$DIR/MSG.TXT" "$2" || {
    fail "message file differs:"
    od -c "$DIR/MSG.TXT" | head -20
  }
  [ ! -e "$DIR/ZARPO.\$\$\$" ] || fail "the work file was left behind"
  ! ls -A "$DIR" | grep -q '^\.zarpo-' || fail "a copy was left beside the message"
  # Esc and the signal end the run silently too (and a sanitizer would
  # speak up here); otherwise the one line expected.
  if [ -n "${3:-}" ]; then
    [ "$(cat "$DIR/err.txt")" = "$3" ] || fail "standard error stream: '$(cat "$DIR/err.txt")', expected '$3'"
  else
    no_output "$DIR/err.txt" "the standard error stream"
  fi
  same_terminal "$DIR/before.txt" "$DIR/after.txt"
  grep -qE '(^| )icanon( |$)' "$DIR/after.txt" || fail "not in canonical mode afterwards"
  grep -qE '(^| )echo( |$)' "$DIR/after.txt" || fail "echo is off afterwards"
  T kill-session -t "$CASE" >/dev/null 2>&1
}

# The message with the tagline block for TAGLINE in front of the tear line.
expected_with() {
  printf 'Hello all,\r\nthis is only a test.\r\n\r\n... %s\r\n--- Editor 1.0\r\nOrigin line text.\r\n' "$1" \
    >"$DIR/expected"
}

# --- Moving, searching with line editing, choosing --------------------------
new_case pick
start_pane "./zarpo /p MSG.TXT comp.lang"
wait_for " Line: 0 Offset: 0 "
wait_for "tags.txt"
wait_for "Tagline number 23 of the list"
keys Down Down PgDn
wait_for " Line: 23 Offset: 0 "
keys /
wait_for " search for:"
type_text "garbage"
keys C-u
type_text "NUMBER 5x"
keys BSpace
type_text "0 "
keys Enter
wait_for " Line: 49 Offset: 0 "
wait_for "Tagline number 50 of the list"
keys \;
wait_for " Line: 49 Offset: 0 "  # no later line holds it: a beep, no move
keys Up Right Right
wait_for " Line: 48 Offset: 10 "
wait_for "ber 49 of the list"
# Ctrl-N and Ctrl-P move as Down and Up.
keys C-n C-n
wait_for " Line: 50 Offset: 10 "
keys C-p
wait_for " Line: 49 Offset: 10 "
keys Enter
expected_with "Tagline number 50 of the list"
finish 0 "$DIR/expected"

# --- Esc, with standard input and output redirected --------------------------
new_case escape
start_pane "./zarpo /p MSG.TXT comp.lang < /dev/null > out.txt"
wait_for " Line: 0 Offset: 0 "
keys Down PgDn
wait_for " Line: 22 Offset: 0 "
keys Escape
finish 1 "$DIR/original"

# --- Tab: an unopenable name, then a 15000-line file and a search past 3000 --
new_case tab
for i in $(seq 1 15000); do printf 'Big file line %05d\n' "$i"; done >"$DIR/big.txt"
start_pane "./zarpo /p MSG.TXT comp.lang"
wait_for " Line: 0 Offset: 0 "
keys Right
wait_for " Line: 0 Offset: 5 "
keys Tab
wait_for " filename[$DIR]:"
type_text "no-such-file.txt"
keys Enter
# The reason stands over the top border until the next key.
wait_for "┌── no-such-file.txt: no entity ───"
wait_for "ne number 1 of the list"
keys Down
wait_for "tags.txt"
wait_gone "no-such-file.txt"
keys Up
wait_for " Line: 0 Offset: 5 "
keys Tab
wait_for " filename[$DIR]:"
# Tab completes the name: "bi" is ambiguous (big.txt, big-copy.txt), "big."
# is not.
cp "$DIR/big.txt" "$DIR/big-copy.txt"
type_text "bi"
keys Tab
wait_for " filename[$DIR]:big"
type_text "."
keys Tab
wait_for " filename[$DIR]:big.txt"
keys Enter
wait_for "┌────big.txt"
# The offset stays; the cursor goes to the first entry.
wait_for "ile line 00023"
wait_for " Line: 0 Offset: 5 "
keys Left /
wait_for " search for:"
type_text "line 12345"
keys Enter
wait_for " Line: 12344 Offset: 0 "
wait_for "Big file line 12345"
keys Enter
expected_with "Big file line 12345"
finish 0 "$DIR/expected"

# --- A fatal signal while the picker is shown --------------------------------
for sig in TERM HUP INT; do
  new_case "signal-$sig"
  start_pane "{ ./zarpo /p MSG.TXT comp.lang & echo \$! > pid.txt; wait \$!; }"
  wait_for " Line: 0 Offset: 0 "
  keys Down
  wait_for " Line: 1 Offset: 0 "
  kill -"$sig" "$(cat "$DIR/pid.txt")"
  finish 1 "$DIR/original"
done

# --- Ctrl-\ (SIGQUIT) while the picker is shown -------------------------------
new_case quit-picker
start_pane "trap true QUIT; ./zarpo /p MSG.TXT comp.lang"
wait_for " Line: 0 Offset: 0 "
keys Down
wait_for " Line: 1 Offset: 0 "
keys 'C-\'
finish 1 "$DIR/original"

# --- Ctrl-\ (SIGQUIT) at the "Tagline detected" key wait ----------------------
new_case quit-key
printf 'Hello all,\r\n... Mine\r\n--- Editor 1.0\r\n' >"$DIR/MSG.TXT"
cp "$DIR/MSG.TXT" "$DIR/original"
start_pane "trap true QUIT; ./zarpo MSG.TXT comp.lang"
wait_for "Tagline detected"
wait_raw
keys 'C-\'
finish 1 "$DIR/original"

# --- Other runs in the same directory while the picker waits ----------------
# One on the picker's message (here by a link to it) stops at once, the
# message untouched; one on another message completes; the picker's run then
# completes as if nothing had happened.
new_case shared-directory
printf 'Another message\r\n--- Ed\r\n' >"$DIR/OTHER.TXT"
cp "$DIR/OTHER.TXT" "$DIR/other.original"
ln -s MSG.TXT "$DIR/LINK.TXT"
printf 'LINK.TXT: in use by another run\n' >"$DIR/same.expected-err"
start_pane "./zarpo /p MSG.TXT comp.lang"
wait_for " Line: 0 Offset: 0 "
(cd "$DIR" && ./zarpo LINK.TXT comp.lang >/dev/null 2>same.err </dev/null; echo $? >same.rc)
[ "$(cat "$DIR/same.rc")" = 1 ] || fail "the run on the same message: exit status $(cat "$DIR/same.rc"), expected 1"
cmp -s "$DIR/same.err" "$DIR/same.expected-err" || fail "the run on the same message said: '$(cat "$DIR/same.err")'"
cmp -s "$DIR/MSG.TXT" "$DIR/original" || fail "the run on the same message touched it"
(cd "$DIR" && ./zarpo OTHER.TXT comp.lang >/dev/null 2>other.err </dev/null; echo $? >other.rc)
[ "$(cat "$DIR/other.rc")" = 0 ] || fail "the run on another message: exit status $(cat "$DIR/other.rc"): '$(cat "$DIR/other.err")'"
grep -q '^\.\.\. ' "$DIR/OTHER.TXT" || fail "the run on another message put no tagline in"
rm -f "$DIR/LINK.TXT"
keys Down
wait_for " Line: 1 Offset: 0 "
keys Enter
expected_with "Tagline number 2 of the list"
finish 0 "$DIR/expected"

# --- Ctrl-C while a prompt reads its line ------------------------------------
new_case interrupt
start_pane "trap true INT; ./zarpo /p MSG.TXT comp.lang"
wait_for " Line: 0 Offset: 0 "
keys /
wait_for " search for:"
type_text "half typ"
keys C-c
finish 1 "$DIR/original"

# --- A terminal smaller than 80 x 25, then resized ---------------------------
new_case small
WIDTH=40 HEIGHT=10 start_pane "./zarpo /p MSG.TXT comp.lang"
wait_for "Tagline number 8 of the"
wait_for "└──── Line: 0 Offset: 0 "
keys Down Down
wait_for "└──── Line: 2 Offset: 0 "
T resize-window -t "$CASE" -x 80 -y 25
wait_for "Tagline number 23 of the list"
wait_for " Line: 2 Offset: 0 "
keys Enter
expected_with "Tagline number 3 of the list"
finish 0 "$DIR/expected"

# --- Started with SIGWINCH ignored: a resize is still seen --------------------
new_case winch-ignored
WIDTH=40 HEIGHT=10 start_pane "trap '' WINCH; ./zarpo /p MSG.TXT comp.lang"
wait_for "└──── Line: 0 Offset: 0 "
keys Down
wait_for "└──── Line: 1 Offset: 0 "
T resize-window -t "$CASE" -x 80 -y 25
wait_for "Tagline number 23 of the list"
keys Enter
expected_with "Tagline number 2 of the list"
finish 0 "$DIR/expected"

# --- Keys typed before the list is shown -------------------------------------
new_case typeahead
start_pane "sleep 1; ./zarpo /p MSG.TXT comp.lang"
sleep 0.2
keys Down Down PgDn Up Enter
expected_with "Tagline number 23 of the list"
finish 0 "$DIR/expected"

# --- The box at four sizes: layout, Home/End, PgDn, the count, the filter ---
# tags.txt: 100 lines without a line end after the last, so that the list
# holds exactly 100 entries.
numbered_tags() {
  for i in $(seq 1 100); do printf 'Tagline number %d of the list\n' "$i"; done | head -c -1 >"$DIR/tags.txt"
}
# last_column N: the characters in column N (from 1) of every screen row.
last_column() {
  local LC_ALL=C.UTF-8 l  # characters, not bytes
  screen | while IFS= read -r l; do printf '%s' "${l:$1-1:1}"; done
}
# row N: line N (from 1) of the screen, blanks at the end removed.
row() { screen | sed -n "$1p" | sed 's/ *$//'; }
# wait_row N TEXT: polls until line N of the screen begins with TEXT.
wait_row() {
  local i
  for ((i = 0; i < TIMEOUT_STEPS; i++)); do
    case "$(row "$1")" in "$2"*) return 0 ;; esac
    sleep 0.05
  done
  fail "timed out waiting for row $1 to begin with '$2'; it is '$(row "$1")'; the screen:"
  screen
  return 1
}
# frame_column H: what the last column of a box H rows high shows: the
# corners, the list rows' border, and from 30 rows on the preview's rule.
frame_column() {
  local h=$1 list i out="┐"
  if [ "$h" -ge 30 ]; then list=$((h - 9)); else list=$((h - 2)); fi
  for ((i = 0; i < list; i++)); do out+="│"; done
  if [ "$h" -ge 30 ]; then out+="┤││││││"; fi
  printf '%s┘' "$out"
}
# cut TEXT N: the first N characters of TEXT.
cut_to() { printf '%s' "$1" | LC_ALL=C.UTF-8 cut -c "1-$2"; }

for size in 80x25 120x40 60x20 30x8; do
  W=${size%x*} H=${size#*x}
  # List rows: all but the borders, less a rule and six preview rows from 30
  # rows on; columns of an entry shown: W - 5.
  if [ "$H" -ge 30 ]; then L=$((H - 9)); else L=$((H - 2)); fi
  V=$((W - 5))
  new_case "size-$size"
  numbered_tags
  WIDTH=$W HEIGHT=$H start_pane "./zarpo /p MSG.TXT comp.lang"
  wait_row "$H" "└──── Line: 0 Offset: 0 "
  # The box fills the terminal: the last list row shows entry L - 1, and
  # nothing stands in the last column.
  wait_row "$((L + 1))" "│   $(cut_to "Tagline number $L of the list" "$V")"
  # The box fills the terminal: its right border is the last column.
  last=$(last_column "$W")
  [ "$last" = "$(frame_column "$H")" ] || fail "the last column is not the box's border: '$last'"
  if [ "$W" -ge 60 ]; then
    row "$H" | grep -q " 100 lines ────┘$" || fail "no count on the bottom border: $(row "$H")"
  else
    row "$H" | grep -q "lines" && fail "a count where it does not fit: $(row "$H")"
  fi
  keys End
  wait_row "$H" "└──── Line: 99 Offset: 0 "
  wait_row "$((L + 1))" "│   $(cut_to "Tagline number 100 of the list" "$V")"
  if [ "$H" -ge 30 ]; then
    # The preview: the highlighted line as the message will have it.
    wait_row "$((L + 2))" "├───"
    wait_row "$((L + 3))" "│   ... Tagline number 100 of the list"
  fi
  keys Home
  wait_row "$H" "└──── Line: 0 Offset: 0 "
  wait_row 2 "│   $(cut_to "Tagline number 1 of the list" "$V")"
  keys PgDn
  wait_row "$H" "└──── Line: $((L - 2)) Offset: 0 "
  # The filter: the entries that hold "7", 19 of them; the third is 27.
  keys '|'
  wait_row 1 "┌── filter:"
  type_text "7"
  wait_row 1 "┌── filter:7"
  wait_row 2 "│   $(cut_to "Tagline number 7 of the list" "$V")"
  wait_row 3 "│   $(cut_to "Tagline number 17 of the list" "$V")"
  [ "$W" -ge 60 ] && wait_for " 19 of 100 ────┘"
  keys Down Down
  wait_row "$H" "└──── Line: 26 Offset: 0 "
  if [ "$H" -ge 30 ]; then wait_row "$((L + 3))" "│   ... Tagline number 27 of the list"; fi
  keys Enter
  expected_with "Tagline number 27 of the list"
  finish 0 "$DIR/expected"
done

# --- Tab: a name typed with ~/ is under HOME, completed and listed -----------
new_case tilde
mkdir "$DIR/home"
printf 'From home, line one\nFrom home, line two\n' >"$DIR/home/other.txt"
PANE_HOME="$DIR/home" start_pane "./zarpo /p MSG.TXT comp.lang"
wait_for " Line: 0 Offset: 0 "
keys Tab
wait_for " filename[$DIR]:"
type_text "~/ot"
keys Tab
wait_for " filename[$DIR]:~/other.txt"
keys Enter
wait_row 1 "┌────$DIR/home/other.txt"
keys Down
wait_for " Line: 1 Offset: 0 "
keys Enter
expected_with "From home, line two"
finish 0 "$DIR/expected"

# --- A resize keeps the highlighted line: End, then grow ---------------------
new_case grow-at-end
numbered_tags
start_pane "./zarpo /p MSG.TXT comp.lang"
wait_row 25 "└──── Line: 0 Offset: 0 "
keys End
wait_row 25 "└──── Line: 99 Offset: 0 "
T resize-window -t "$CASE" -x 100 -y 40
wait_row 40 "└──── Line: 99 Offset: 0 "
# 31 list rows: the last one shows it, and the preview below.
wait_row 32 "│   Tagline number 100 of the list"
wait_row 34 "│   ... Tagline number 100 of the list"
keys Enter
expected_with "Tagline number 100 of the list"
finish 0 "$DIR/expected"

# --- End in a CP866 file, shrink, and back: the same line --------------------
# "Строка N" in CP866, 41 lines without a line end after the last.
new_case shrink-and-back
for i in $(seq 1 41); do printf '\221\342\340\256\252\240 %d\n' "$i"; done | head -c -1 >"$DIR/tags.txt"
start_pane "ZARPO_CHARSET=CP866 ./zarpo /p MSG.TXT comp.lang"
wait_row 25 "└──── Line: 0 Offset: 0 "
keys End
wait_row 25 "└──── Line: 40 Offset: 0 "
wait_row 24 "│   Строка 41"
T resize-window -t "$CASE" -x 40 -y 12
wait_row 12 "└──── Line: 40 Offset: 0 "
wait_row 11 "│   Строка 41"
T resize-window -t "$CASE" -x 80 -y 25
wait_row 25 "└──── Line: 40 Offset: 0 "
wait_row 24 "│   Строка 41"
keys Up
wait_row 25 "└──── Line: 39 Offset: 0 "
keys Enter
# An ASCII message takes it in the locale's charset.
expected_with "Строка 40"
finish 0 "$DIR/expected"

# --- A resize while filtering, then Esc back to the whole list ---------------
new_case filter-resize
numbered_tags
start_pane "./zarpo /p MSG.TXT comp.lang"
wait_for " Line: 0 Offset: 0 "
keys '|'
type_text "7"
wait_for " 19 of 100 ────┘"
T resize-window -t "$CASE" -x 30 -y 8
wait_row 8 "└──── Line: 6 Offset: 0 "
wait_row 1 "┌── filter:7"
wait_row 2 "│   Tagline number 7 of th"
type_text "0"
wait_row 1 "┌── filter:70"
wait_row 2 "│   Tagline number 70 of t"
wait_row 3 "│$(printf '%28s' '')│"
T resize-window -t "$CASE" -x 120 -y 40
wait_for " 1 of 100 ────┘"
wait_row 34 "│   ... Tagline number 70 of the list"
wait_row 1 "┌── filter:70"
keys Escape
# The whole list, on the same entry.
wait_for " Line: 69 Offset: 0 "
wait_for " 100 lines ────┘"
wait_row 1 "┌────tags.txt"
wait_for "Tagline number 69 of the list"
keys Enter
expected_with "Tagline number 70 of the list"
finish 0 "$DIR/expected"

# --- Esc from a filter without matches, then Esc abandons --------------------
new_case filter-esc
numbered_tags
WIDTH=60 HEIGHT=20 start_pane "./zarpo /p MSG.TXT comp.lang"
wait_for " Line: 0 Offset: 0 "
keys Down '|'
type_text "xyz"
wait_for " 0 of 100 ────┘"
wait_row 2 "│$(printf '%58s' '')│"
keys Enter  # nothing to take: a beep
keys BSpace BSpace BSpace
wait_for " 100 of 100 ────┘"
type_text "number 5"
wait_for " 11 of 100 ────┘"
keys C-w
wait_row 1 "┌── filter:number"
keys C-u
wait_for " 100 of 100 ────┘"
type_text "number 5"
wait_for " 11 of 100 ────┘"
keys Down
wait_for " Line: 49 Offset: 0 "
keys Escape
wait_for " 100 lines ────┘"
wait_for " Line: 49 Offset: 0 "
keys Escape
finish 1 "$DIR/original"

# --- A shrink leaves nothing of the larger box --------------------------------
# Long lines reach every column of the larger box; after the shrink every
# cell of the smaller one is drawn anew, its last column the right border.
for resize in 132x43:40x12 80x25:60x20; do
  from=${resize%:*} to=${resize#*:}
  new_case "shrink-$from-$to"
  for i in $(seq 1 100); do printf 'Tagline number %d %s\n' "$i" "$(printf '%0200d' 0 | tr 0 w)"; done >"$DIR/tags.txt"
  WIDTH=${from%x*} HEIGHT=${from#*x} start_pane "./zarpo /p MSG.TXT comp.lang"
  wait_row "${from#*x}" "└──── Line: 0 Offset: 0 "
  keys Down
  wait_for " Line: 1 Offset: 0 "
  T resize-window -t "$CASE" -x "${to%x*}" -y "${to#*x}"
  wait_row "${to#*x}" "└──── Line: 1 Offset: 0 "
  last=$(last_column "${to%x*}")
  [ "$last" = "$(frame_column "${to#*x}")" ] || fail "the last column after the shrink: '$last'"
  row 2 | grep -q "^│   Tagline number 1 w*│$" || fail "row 2 after the shrink: '$(row 2)'"
  keys Enter
  # (The line is wrapped before its long word.)
  printf 'Hello all,\r\nthis is only a test.\r\n\r\n... Tagline number 2\r\n... %s\r\n--- Editor 1.0\r\nOrigin line text.\r\n' \
    "$(printf '%0200d' 0 | tr 0 w)" >"$DIR/expected"
  finish 0 "$DIR/expected"
done

# --- A long file name at 40 columns stops before the corner -------------------
new_case long-name
long_name=a_tagline_file_with_a_rather_long_name_indeed.txt
cp "$DIR/tags.txt" "$DIR/$long_name"
printf 'default %s\r\n' "$long_name" >"$DIR/ZARPO.INI"
WIDTH=40 HEIGHT=12 start_pane "./zarpo /p MSG.TXT comp.lang"
wait_row 12 "└──── Line: 0 Offset: 0 "
wait_row 1 "┌────$(cut_to "$long_name" 34)┐"
keys Enter
expected_with "Tagline number 1 of the list"
finish 0 "$DIR/expected"

# --- A search hit beyond the visible width: the view shifts to it ------------
new_case hit-shift
{ printf 'Short line\n'; printf '%0100d needle here\n' 0 | tr 0 .; printf 'Last line\n'; } >"$DIR/tags.txt"
start_pane "./zarpo /p MSG.TXT comp.lang"
wait_for " Line: 0 Offset: 0 "
keys /
wait_for " search for:"
type_text "needle"
keys Enter
# "needle" stands in columns 101-106 of the line: offset 35 shows it.
wait_for " Line: 1 Offset: 35 "
wait_row 3 "│   $(printf '%065d' 0 | tr 0 .) needle he│"
keys Enter
printf 'Hello all,\r\nthis is only a test.\r\n\r\n... %s\r\n... needle here\r\n--- Editor 1.0\r\nOrigin line text.\r\n' \
  "$(printf '%0100d' 0 | tr 0 .)" >"$DIR/expected"
finish 0 "$DIR/expected"

# --- A resize at each prompt: the box drawn at once at the new size ----------
new_case prompt-resize
start_pane "./zarpo /p MSG.TXT comp.lang"
wait_for " Line: 0 Offset: 0 "
keys /
type_text "Tagline number 4"
wait_row 1 "┌── search for:Tagline number 4"
T resize-window -t "$CASE" -x 60 -y 20
wait_row 20 "└──── Line: 0 Offset: 0 "
wait_row 1 "┌── search for:Tagline number 4"
wait_row 19 "│   Tagline number 18 of the list"
last=$(last_column 60)
# (The prompt takes the top row, whose blanks capture-pane leaves out.)
[ "$last" = "$(frame_column 20 | sed 's/^┐//')" ] || fail "the last column at the search prompt: '$last'"
type_text "2"
keys Enter
wait_for " Line: 41 Offset: 0 "
keys Tab
wait_for " filename[$DIR]:"
T resize-window -t "$CASE" -x 100 -y 30
wait_row 30 "└──── Line: 41 Offset: 0 "
wait_row 1 "┌── filename[$DIR]:"
keys Escape
wait_row 1 "┌────tags.txt"
keys Insert
wait_for " add tagline:"
type_text "A new one"
T resize-window -t "$CASE" -x 80 -y 25
wait_row 25 "└──── Line: 41 Offset: 0 "
wait_row 1 "┌── add tagline:A new one"
keys Escape
wait_row 1 "┌────tags.txt"
keys Delete
wait_for " delete this tagline? (y/n)"
T resize-window -t "$CASE" -x 40 -y 12
wait_row 12 "└──── Line: 41 Offset: 0 "
wait_for "(y/n)"
keys n
wait_row 1 "┌────tags.txt"
keys Enter
expected_with "Tagline number 42 of the list"
finish 0 "$DIR/expected"
cmp -s "$DIR/tags.txt" <(for i in $(seq 1 100); do printf 'Tagline number %d of the list\n' "$i"; done) ||
  fail "the tagline file changed"

# --- Enter takes the line shown, whatever happened to the file since ----------
# With "Tagline number 10" highlighted: the file replaced by mv, truncated,
# or changed by another run's Delete.
for change in mv truncate delete; do
  new_case "enter-after-$change"
  start_pane "./zarpo /p MSG.TXT comp.lang"
  wait_for " Line: 0 Offset: 0 "
  keys Down Down Down Down Down Down Down Down Down
  wait_for " Line: 9 Offset: 0 "
  case $change in
    mv)
      for i in $(seq 1 100); do printf 'REPLACED %d\n' "$i"; done >"$DIR/new.txt"
      mv "$DIR/new.txt" "$DIR/tags.txt"
      ;;
    truncate) : >"$DIR/tags.txt" ;;
    delete)
      # Another run, in a directory of its own, deletes line 4 of the same
      # file in its picker and then gives up its run.
      first=$CASE first_dir=$DIR
      CASE=$first-other DIR=$first_dir/other
      mkdir "$DIR"
      cp "$first_dir/zarpo" "$first_dir/original" "$DIR/"
      cp "$DIR/original" "$DIR/MSG.TXT"
      printf 'default %s\r\n' "$first_dir/tags.txt" >"$DIR/ZARPO.INI"
      start_pane "./zarpo /p MSG.TXT comp.lang"
      wait_for " Line: 0 Offset: 0 "
      keys Down Down Down
      wait_for " Line: 3 Offset: 0 "
      keys Delete
      wait_for " delete this tagline? (y/n)"
      keys y
      wait_for " 99 lines "
      keys Escape
      finish 1 "$DIR/original"
      CASE=$first DIR=$first_dir
      grep -q "Tagline number 4 of" "$DIR/tags.txt" && fail "the other run did not delete line 4"
      ;;
  esac
  keys Enter
  expected_with "Tagline number 10 of the list"
  finish 0 "$DIR/expected"
done

# --- The preview of a long tagline, and the message it gives -----------------
new_case preview
long="The_only_secure_computer is one that is switched off, cast in a block of concrete and sealed in a lead-lined room with armed guards"
printf 'Short line\n%s' "$long" >"$DIR/tags.txt"
# What a run without /p writes for a file of that one line is the block the
# preview must show.
mkdir "$DIR/one"
cp "$DIR/zarpo" "$DIR/MSG.TXT" "$DIR/one/"
printf 'default long.txt\r\n' >"$DIR/one/ZARPO.INI"
printf '%s' "$long" >"$DIR/one/long.txt"
(cd "$DIR/one" && ./zarpo MSG.TXT comp.lang) || fail "the run without /p failed"
cp "$DIR/one/MSG.TXT" "$DIR/expected"
WIDTH=90 HEIGHT=30 start_pane "./zarpo /p MSG.TXT comp.lang"
wait_for " Line: 0 Offset: 0 "
wait_row 23 "├───"
wait_row 24 "│   ... Short line"
keys End
wait_for " Line: 1 Offset: 0 "
n=0
while IFS= read -r line; do
  n=$((n + 1))
  wait_row $((23 + n)) "│   $line"
done < <(tr -d '\r' <"$DIR/expected" | grep '^\.\.\. ')
[ "$n" -ge 2 ] || fail "the tagline was not wrapped: $n lines"
[ "$n" -lt 6 ] && wait_row $((24 + n)) "│$(printf '%88s' '')│"
keys Enter
finish 0 "$DIR/expected"

# --- Tabs, emoji, escape bytes ------------------------------------------------
# Tab stops are every 8 columns of the "... " line, whose text starts at its
# column 4, as in the list. Emoji take the two cells the terminal gives them.
new_case display
# A heart with VS16, a joined family and a flag keep their rows in line.
printf 'a\tb\tc\nrocket \360\237\232\200 end\nclear \033[2J here\n\342\230\225 \360\237\232\200 \342\234\205 \342\232\241 four\n' >"$DIR/tags.txt"
printf 'heart \342\235\244\357\270\217 end\nfamily \360\237\221\250\342\200\215\360\237\221\251\342\200\215\360\237\221\247 end\nflag \360\237\207\253\360\237\207\267 end\n' >>"$DIR/tags.txt"
start_pane "./zarpo /p MSG.TXT comp.lang"
wait_for " Line: 0 Offset: 0 "
wait_row 2 "│   a   b       c"
wait_row 4 "│   clear ←[2J here"
wait_row 3 "│   rocket 🚀 end"
wait_row 5 "│   ☕ 🚀 ✅ ⚡ four"
wait_row 8 "│   flag "
for r in 3 5 6 7 8; do
  text=$(row $r)
  [ "${text: -1}" = "│" ] && [ "$(printf %s "$text" | LC_ALL=C.UTF-8 wc -L)" = 80 ] || fail "row $r is not 80 columns: '$text'"
done
keys Down Enter
expected_with "rocket 🚀 end"
finish 0 "$DIR/expected"

# --- A picked tagline's control characters go into the message as blanks ----
new_case picked_controls
printf 'first\nclear \033[2J bell\a osc\033]0;t\a csi\302\2331m end\n' >"$DIR/tags.txt"
start_pane "./zarpo /p MSG.TXT comp.lang"
wait_for " Line: 0 Offset: 0 "
wait_for "clear ←[2J"
keys Down Enter
expected_with "clear  [2J bell  osc ]0;t  csi 1m end"
finish 0 "$DIR/expected"

# --- A locale without UTF-8: the box from the terminal's line drawing set ----
new_case ascii
printf 'Caf\xe9 au lait\nplain line\n' >"$DIR/tags.txt"
start_pane "./zarpo /p MSG.TXT comp.lang" C
wait_for " Line: 0 Offset: 0 "
wait_for "plain line"
keys Down Enter
expected_with "plain line"
finish 0 "$DIR/expected"

# --- /again: the picker opens on the old tagline, found by the duplicate rule -
new_case again
printf 'Hello all,\r\nthis is only a test.\r\n\r\n... TAGLINE number   40 of\r\n... the list\r\n--- Editor 1.0\r\nOrigin line text.\r\n' \
  >"$DIR/MSG.TXT"
cp "$DIR/MSG.TXT" "$DIR/original"
start_pane "./zarpo /p /again MSG.TXT comp.lang"
wait_for " Line: 39 Offset: 0 "
wait_for "Tagline number 40 of the list"
keys Down
wait_for " Line: 40 Offset: 0 "
keys Enter
expected_with "Tagline number 41 of the list"
finish 0 "$DIR/expected"
# Enter at once puts the old one back; one the file does not hold starts at
# the top.
for old in "Tagline number 40 of the list" "Not in the file"; do
  new_case "again_enter_${old// /_}"
  printf 'Hello all,\r\nthis is only a test.\r\n\r\n... %s\r\n--- Editor 1.0\r\nOrigin line text.\r\n' "$old" \
    >"$DIR/MSG.TXT"
  start_pane "./zarpo /again /p MSG.TXT comp.lang"
  if [ "$old" = "Not in the file" ]; then
    wait_for " Line: 0 Offset: 0 "
    old="Tagline number 1 of the list"
  else
    wait_for " Line: 39 Offset: 0 "
  fi
  keys Enter
  expected_with "$old"
  finish 0 "$DIR/expected"
done

# --- A terminal that cannot place its cursor ---------------------------------
new_case dumb
start_pane "TERM=dumb ./zarpo /p MSG.TXT comp.lang"
finish 1 "$DIR/original" 'zarpo: /p needs a terminal: terminal type "dumb" cannot place the cursor'

if [ "$FAILURES" -ne 0 ]; then
  echo "$FAILURES failure(s)"
  exit 1
fi
echo "all picker terminal runs passed"
