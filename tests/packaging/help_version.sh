#!/bin/sh
# "--help" and "--version" as whole arguments answer on standard output with
# exit status 0 and touch no file; every other spelling is refused.
# The forms --help names are the manual's synopsis, line for line.
# Usage: help_version.sh ZARPO VERSION MANPAGE
set -eu
zarpo=$1
version=$2
manpage=$3
. "$(dirname "$0")/common.sh"

help='Usage: zarpo [options] filename areatag

Options:

/p - pick (default is random)
/tear - add text from env. var. TEARLINE to tearline (timEd only)
/timed - put ~~ (timEd preserve format) before tagline
/addblank - add extra blank line before tagline
filename - messagge filename
areatag - conference areatag (uses "default" if none given)

Other forms:

zarpo --print [options] [areatag] - the tagline on standard output, not in a message
zarpo --add areatag text... - add the text as a tagline
zarpo --take filename areatag - add a message'"'"'s taglines (-: stdin)
zarpo --import file areatag - add fortune records or lines (-: stdin)
zarpo --delete areatag text... - delete the taglines that are the same as the text
zarpo --tidy areatag - drop blank lines and later duplicates
zarpo --help - this text
zarpo --version - the version

More options:

/max=N - draw only taglines of at most N columns (N from 1 to 100000)
/beforesig - a signature line "-- " takes the tagline as a tear line does
/sig - accepted, no effect
/noask - accepted, no effect

Environment:

ZARPO_CHARSET - the 8-bit charset of lines that are not UTF-8 where no CHRS line names one (default CP437)
ZARPO_RECENT=N - a random draw leaves out the last N draws of the file (0 to 1000; unset or 0: off)
XDG_STATE_HOME - where those draws are kept (default ~/.local/state)
XDG_CONFIG_HOME - where the user'"'"'s ZARPO.INI is (default ~/.config)
'
# The usage text of a run without arguments stays the classic nine lines.
usage='Error: invalid number of arguments
Usage: zarpo [options] filename areatag

Options:

/p - pick (default is random)
/tear - add text from env. var. TEARLINE to tearline (timEd only)
/timed - put ~~ (timEd preserve format) before tagline
/addblank - add extra blank line before tagline
filename - messagge filename
areatag - conference areatag (uses "default" if none given)
'

# No ZARPO.INI beside this copy: the answers must not need one.
bare="$scratch/bare"
mkdir "$bare"
cp "$zarpo" "$bare/zarpo"
cd "$bare"
printf 'Hello\n' >MSG.TXT

run_zarpo ./zarpo --help
expect_run "--help" 0 "$help" ""
run_zarpo ./zarpo --version
expect_run "--version" 0 "zarpo $version
" ""
# Anywhere on the command line, the first of the two deciding.
run_zarpo ./zarpo /p MSG.TXT comp --help
expect_run "--help after other arguments" 0 "$help" ""
run_zarpo ./zarpo MSG.TXT --version --help
expect_run "--version before --help" 0 "zarpo $version
" ""
run_zarpo ./zarpo --help --version
expect_run "--help before --version" 0 "$help" ""
[ "$(ls)" = "MSG.TXT
zarpo" ] || fail "files appeared: $(ls)"
[ "$(cat MSG.TXT)" = "Hello" ] || fail "MSG.TXT changed"

# No argument at all is still the usage error.
run_zarpo ./zarpo
expect_run "no argument" 1 "" "$usage"

if [ -c /dev/full ]; then
  status=0
  ./zarpo --help </dev/null >/dev/full 2>"$scratch/err" || status=$?
  [ "$status" = 1 ] || fail "--help into a full device: exit status $status, expected 1"
  [ -s "$scratch/err" ] || fail "--help into a full device: nothing on standard error"
fi

# The synopsis as the manual page shows it, against the run's usage line
# and the other forms of --help.
if command -v groff >/dev/null 2>&1; then
  LC_ALL=C groff -man -Tascii -P-cbou "$manpage" 2>/dev/null |
    sed -n '/^SYNOPSIS$/,/^DESCRIPTION$/{/^ /s/^ *//p}' >"$scratch/synopsis_man"
  printf '%s' "$help" | sed -n '1s/^Usage: //p; /^Other forms:$/,/^More options:$/{s/^\(zarpo .*\) - .*/\1/p}' \
    >"$scratch/synopsis_help"
  cmp -s "$scratch/synopsis_man" "$scratch/synopsis_help" ||
    fail "the manual's synopsis is not --help's forms: $(diff "$scratch/synopsis_man" "$scratch/synopsis_help")"
else
  echo "groff missing: the manual's synopsis is not compared" >&2
fi

# Other spellings are no options of zarpo's: each is refused with the
# run's usage line, though a configuration beside the program would let a
# run go on; only " --help", which is not shaped as an option, gets as far
# as opening the message.
conf="$scratch/conf"
mkdir "$conf"
cp "$zarpo" "$conf/zarpo"
printf 'default tags.txt\n' >"$conf/ZARPO.INI"
cd "$conf"
for arg in --HELP --Version -h -help --help= --versio /help /version -V --PRINT --print= -print /print; do
  run_zarpo ./zarpo "$arg"
  expect_run "$arg" 1 "" "zarpo: unknown option $arg
Usage: zarpo [options] filename areatag
"
done
run_zarpo ./zarpo " --help"
expect_run "' --help'" 1 "" " --help: no entity
"
[ ! -e 'ZARPO.$$$' ] || fail "a work file was left behind"

finish
