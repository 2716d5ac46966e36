#!/bin/sh
# Install into a scratch prefix: the program, a compressed manual page that
# renders cleanly, the example tagline files, the copyright and changelog,
# and an example ZARPO.INI that names the installed tagline files by their
# absolute paths; the same from a fresh clone right after `make example`.
# Then the README's Install steps, followed as they are written in a
# scratch home, give a zarpo that works from any directory.
# Usage: install.sh CMAKE BUILD_DIR SOURCE_DIR VERSION
set -eu
cmake=$1
build=$2
source=$3
version=$4
. "$(dirname "$0")/common.sh"

# check_prefix PREFIX SOURCE WHAT: an install into PREFIX holds exactly the
# expected files, each as the source tree SOURCE has it.
check_prefix() {
  at=$1
  from=$2
  what=$3
  [ -x "$at/bin/zarpo" ] || fail "$what: bin/zarpo missing or not executable"
  [ -f "$at/share/man/man1/zarpo.1.gz" ] || fail "$what: share/man/man1/zarpo.1.gz missing"
  gzip -dc "$at/share/man/man1/zarpo.1.gz" | cmp -s - "$from/man/zarpo.1" || fail "$what: zarpo.1.gz"
  for f in taglines.txt computing.txt; do
    cmp -s "$from/examples/$f" "$at/share/zarpo/$f" || fail "$what: share/zarpo/$f missing or different"
  done
  cmp -s "$from/examples/MSG.TXT" "$at/share/doc/zarpo/examples/MSG.TXT" ||
    fail "$what: examples/MSG.TXT missing or different"
  cmp -s "$from/packaging/zarpo.bash-completion" "$at/share/bash-completion/completions/zarpo" ||
    fail "$what: share/bash-completion/completions/zarpo missing or different"
  printf 'default %s/share/zarpo/taglines.txt\ncomp    %s/share/zarpo/computing.txt\n%s\n%s\n' "$at" "$at" \
    "# Debian's fortune files (package fortunes) serve as they are:" "# fortune /usr/share/games/fortunes/fortunes" \
    >"$scratch/want_ini"
  cmp -s "$at/share/doc/zarpo/examples/ZARPO.INI" "$scratch/want_ini" ||
    fail "$what: examples/ZARPO.INI is $(od -c "$at/share/doc/zarpo/examples/ZARPO.INI" | head -5)"
  gzip -dc "$at/share/doc/zarpo/changelog.gz" | cmp -s - "$from/packaging/changelog" || fail "$what: changelog.gz"
  grep -qxF 'Copyright: 2026 the zarpo authors' "$at/share/doc/zarpo/copyright" || fail "$what: copyright lacks its holders"
  grep -qxF 'License: Expat' "$at/share/doc/zarpo/copyright" || fail "$what: copyright lacks its licence"
  (cd "$at" && find . -type f | sort) >"$scratch/installed"
  printf '%s\n' ./bin/zarpo ./share/bash-completion/completions/zarpo ./share/doc/zarpo/changelog.gz \
    ./share/doc/zarpo/copyright \
    ./share/doc/zarpo/examples/MSG.TXT ./share/doc/zarpo/examples/ZARPO.INI ./share/man/man1/zarpo.1.gz \
    ./share/zarpo/computing.txt ./share/zarpo/taglines.txt >"$scratch/want_installed"
  cmp -s "$scratch/installed" "$scratch/want_installed" || fail "$what: installed files: $(cat "$scratch/installed")"
  # Nothing of the package's own /etc/zarpo.
  [ ! -e "$at/etc" ] || fail "$what: an install into a prefix made etc/"
}

prefix="$scratch/prefix"
"$cmake" --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log" >&2; fail "cmake --install"; finish; }
check_prefix "$prefix" "$source" "install"
finish

# A fresh clone (of what is committed), set up as README says: `make
# example`, which builds only the program, and then the install straight
# away. The clone builds with a few jobs, on a machine shared with others.
if git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  clone="$scratch/clone"
  git clone --quiet "$source" "$clone" 2>"$scratch/clone.log" || { cat "$scratch/clone.log" >&2; fail "git clone"; finish; }
  (cd "$clone" && CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4} make example) >"$scratch/example.log" 2>&1 ||
    { cat "$scratch/example.log" >&2; fail "make example in a fresh clone"; finish; }
  "$cmake" --install "$clone/build/release" --prefix "$scratch/clone_prefix" >"$scratch/install.log" 2>&1 ||
    { cat "$scratch/install.log" >&2; fail "cmake --install right after make example"; finish; }
  check_prefix "$scratch/clone_prefix" "$clone" "install after make example"
  rm -rf "$clone" "$scratch/clone_prefix"
  finish
else
  echo "$source is no git checkout: the install from a fresh clone is not tried" >&2
fi

man="$prefix/share/man/man1/zarpo.1.gz"
# The manual page: no groff warning at all, and it names this version.
gzip -dc "$man" >"$scratch/zarpo.1"
groff -man -Tutf8 -ww -z "$scratch/zarpo.1" 2>"$scratch/groff.err" || fail "groff exits with $?"
[ ! -s "$scratch/groff.err" ] || fail "groff warns: $(cat "$scratch/groff.err")"
head -1 "$scratch/zarpo.1" | grep -q "\"zarpo $version\"" || fail "manual page header does not carry version $version"
if command -v man >/dev/null 2>&1; then
  MANPAGER=cat PAGER=cat MANWIDTH=80 man -l "$man" >"$scratch/man.txt" 2>"$scratch/man.err" || fail "man -l exits with $?"
  [ ! -s "$scratch/man.err" ] || fail "man -l complains: $(cat "$scratch/man.err")"
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS CONFIGURATION ENVIRONMENT FILES "EXIT STATUS" EXAMPLES; do
    grep -q "^$section" "$scratch/man.txt" || fail "rendered manual page lacks $section"
  done
fi

# from_file FILE TEXT: TEXT is a line of the tagline file FILE, underscores
# shown as blanks.
from_file() { tr '_' ' ' <"$1" | grep -qxF -- "$2"; }
# joined FILE: the "... " lines of FILE as one tagline again.
joined() { sed -n 's/^\.\.\. //p' "$1" | paste -sd ' ' -; }

# The README's Install section: each indented block is a recipe, run as it
# stands in a home of its own, from the source directory. The build itself
# is this one: the configure-and-build line is left out and build/release
# names this build directory.
awk '/^## /{ inside = ($0 == "## Install") } inside && /^    /{ print substr($0, 5); next } inside{ print "" }' \
  "$source/README.md" | awk -v dir="$scratch" '
    NF { if (!open) { n++; open = 1 } print > (dir "/recipe" n ".sh"); next }
    { open = 0 }'
[ -f "$scratch/recipe1.sh" ] && [ -f "$scratch/recipe2.sh" ] || { fail "README Install: two recipes expected"; finish; }
# Recipe 3 is the Quick start's first block, the install after `make
# example`.
awk '/^## /{ inside = ($0 == "## Quick start") } inside && /^    /{ print substr($0, 5); seen = 1; next }
     seen{ exit }' "$source/README.md" >"$scratch/recipe3.sh"
grep -q '^cmake --install build/release' "$scratch/recipe3.sh" || fail "README Quick start: no install block first"
for n in 1 2 3; do
  grep -v '^cmake --preset' "$scratch/recipe$n.sh" | sed "s|build/release|\"\$build\"|g" >"$scratch/run$n.sh"
  mkdir "$scratch/home$n"
  status=0
  (cd "$source" && env -u XDG_CONFIG_HOME HOME="$scratch/home$n" build="$build" sh -eu "$scratch/run$n.sh") \
    >"$scratch/recipe$n.out" 2>"$scratch/recipe$n.err" </dev/null || status=$?
  [ "$status" = 0 ] || fail "README recipe $n exits with $status: $(cat "$scratch/recipe$n.err")"
  [ ! -s "$scratch/recipe$n.err" ] || [ "$n" = 1 ] || fail "README recipe $n complains: $(cat "$scratch/recipe$n.err")"
done
finish

# Recipe 1 ends with zarpo --print comp: a tagline from computing.txt.
grep -v '^-- ' "$scratch/recipe1.out" >"$scratch/printed" || true
chosen=$(joined "$scratch/printed")
from_file "$source/examples/computing.txt" "$chosen" || fail "README recipe 1 printed '$(cat "$scratch/printed")'"

# Each installed zarpo, from a directory of its own, rewrites a message with
# a tagline from the file its configuration names for the areatag.
for program in "$scratch/home1/.local/bin/zarpo" "$scratch/home2/bin/zarpo" "$scratch/home3/.local/bin/zarpo"; do
  home=${program%/bin/zarpo}
  home=${home%/.local}
  for area in comp.lang.c rec.pets; do
    work="$scratch/work"
    rm -rf "$work"
    mkdir "$work"
    cd "$work"
    cp "$source/examples/MSG.TXT" MSG.TXT
    status=0
    env -u XDG_CONFIG_HOME HOME="$home" setsid -w "$program" MSG.TXT "$area" </dev/null >"$scratch/out" 2>"$scratch/err" ||
      status=$?
    expect_run "$program, $area" 0 "" ""
    case $area in
      comp*) tags=computing.txt ;;
      *) tags=taglines.txt ;;
    esac
    tr -d '\r' <MSG.TXT >message.lf
    # The example message has LF line ends, and so has its copy.
    cmp -s MSG.TXT message.lf || fail "$program, $area: the copy of a LF message holds CRs"
    { sed -n '1,2p' "$source/examples/MSG.TXT"; echo; sed -n '3,$p' "$source/examples/MSG.TXT"; } >want
    grep -v '^\.\.\. ' message.lf >rest
    cmp -s rest want || fail "$program, $area: message around the tagline block differs: $(cat rest)"
    chosen=$(joined message.lf)
    from_file "$source/examples/$tags" "$chosen" || fail "$program, $area: tagline '$chosen' is not from $tags"
    awk '/^\.\.\. / && length > 79 { exit 1 }' message.lf || fail "$program, $area: a tagline line is longer than 79 characters"
    [ "$(ls)" = "MSG.TXT
message.lf
rest
want" ] || fail "$program, $area: files left: $(ls)"
  done
done

finish
