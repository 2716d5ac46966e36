#!/bin/sh
# Runs zarpo on the bundled example in a scratch directory: the program
# with its ZARPO.INI beside it, the tagline files and a copy of the message.
set -eu
zarpo=${1:-build/release/zarpo}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/zarpo-example.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$zarpo" "$work/zarpo"
cp "$here/ZARPO.INI" "$here/taglines.txt" "$here/computing.txt" "$here/MSG.TXT" "$work/"
cd "$work"
echo "== MSG.TXT before:"
cat MSG.TXT
./zarpo MSG.TXT comp.lang.c </dev/null
echo "== MSG.TXT after 'zarpo MSG.TXT comp.lang.c' (a line from computing.txt):"
tr -d '\r' < MSG.TXT
echo "== To install it: cmake --install $(dirname "$zarpo") --prefix ~/.local (README.md, Quick start)"
