#!/bin/sh
# Install into a scratch prefix: the program, a manual page that renders
# cleanly, and the examples; the installed program, copied beside the
# installed example ZARPO.INI, rewrites a message.
# Usage: install.sh CMAKE BUILD_DIR SOURCE_DIR VERSION
set -eu
cmake=$1
build=$2
source=$3
version=$4
. "$(dirname "$0")/common.sh"

prefix="$scratch/prefix"
"$cmake" --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log" >&2; fail "cmake --install"; finish; }

examples="$prefix/share/doc/zarpo/examples"
man="$prefix/share/man/man1/zarpo.1"
[ -x "$prefix/bin/zarpo" ] || fail "bin/zarpo missing or not executable"
[ -f "$man" ] || fail "share/man/man1/zarpo.1 missing"
for f in ZARPO.INI taglines.txt computing.txt MSG.TXT; do
  cmp -s "$source/examples/$f" "$examples/$f" || fail "examples/$f missing or different"
done
finish

# The manual page: no groff warning at all, and it names this version.
groff -man -Tutf8 -ww -z "$man" 2>"$scratch/groff.err" || fail "groff exits with $?"
[ ! -s "$scratch/groff.err" ] || fail "groff warns: $(cat "$scratch/groff.err")"
head -1 "$man" | grep -q "\"zarpo $version\"" || fail "manual page header does not carry version $version"
if command -v man >/dev/null 2>&1; then
  MANPAGER=cat PAGER=cat MANWIDTH=80 man -l "$man" >"$scratch/man.txt" 2>"$scratch/man.err" || fail "man -l exits with $?"
  [ ! -s "$scratch/man.err" ] || fail "man -l complains: $(cat "$scratch/man.err")"
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS ENVIRONMENT FILES "EXIT STATUS" EXAMPLES; do
    grep -q "^$section" "$scratch/man.txt" || fail "rendered manual page lacks $section"
  done
fi

# The installed program beside the installed example ZARPO.INI (default
# taglines.txt, comp computing.txt). Tagline file names are relative, so
# they resolve against the current directory: one-line files there make
# the result exact.
cp "$prefix/bin/zarpo" "$examples/zarpo"
work="$scratch/work"
mkdir "$work"
cd "$work"
printf 'Short_tagline for computing.\n' >computing.txt
printf 'Everyday tagline.\n' >taglines.txt
for area in comp.lang.c rec.pets; do
  cp "$examples/MSG.TXT" MSG.TXT
  run_zarpo "$examples/zarpo" MSG.TXT "$area"
  expect_run "installed zarpo, $area" 0 "" ""
  case $area in
    comp*) tagline='Short tagline for computing.' ;;
    *) tagline='Everyday tagline.' ;;
  esac
  printf 'Hello all,\nthis is only a test.\n\n... %s\n--- Editor 1.0\nOrigin line text.\n' "$tagline" >want
  cmp -s MSG.TXT want || fail "installed zarpo, $area: message is $(od -c MSG.TXT | head -8)"
  [ ! -e 'ZARPO.$$$' ] || fail "installed zarpo, $area: work file left behind"
done

# And with the example tagline files themselves: the block holds one of
# the lines of computing.txt, underscores shown as blanks, wrapped.
cd "$examples"
cp MSG.TXT message.txt
run_zarpo ./zarpo message.txt comp.lang.c
expect_run "installed zarpo in the examples" 0 "" ""
tr -d '\r' <message.txt >message.lf
# The example message has LF line ends, and so has its copy.
cmp -s message.txt message.lf || fail "the copy of a LF message holds CRs"
{ sed -n '1,2p' MSG.TXT; echo; sed -n '3,$p' MSG.TXT; } >want
grep -v '^\.\.\. ' message.lf >rest
cmp -s rest want || fail "message around the tagline block differs: $(cat rest)"
chosen=$(sed -n 's/^\.\.\. //p' message.lf | paste -sd ' ' -)
tr '_' ' ' <computing.txt | grep -qxF "$chosen" || fail "tagline '$chosen' is not from computing.txt"
awk '/^\.\.\. / && length > 79 { exit 1 }' message.lf || fail "a tagline line is longer than 79 characters"

finish
