#!/bin/sh
# Writes a realistic tagline file: the quotations of Debian's `fortunes`
# package, one per line (about 15,200 lines, 2.5 MB; a seventh of them over
# 252 characters), for list_vs_grep.sh:
#   ZARPO_BENCH_FILE=$(bench/quotes.sh) bench/list_vs_grep.sh
# Prints the file's name: $1, default ${TMPDIR:-/tmp}/zarpo-quotes.txt.
set -eu
out=${1:-${TMPDIR:-/tmp}/zarpo-quotes.txt}
dir=/usr/share/games/fortunes
if [ ! -f "$dir/fortunes" ]; then
  if [ "$(id -u)" = 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends fortunes >&2
  else
    echo "quotes.sh: install the Debian package fortunes first" >&2
    exit 1
  fi
fi
# The data files are the ones without an extension; each quotation ends at
# a line holding only "%", and its lines are joined with one blank.
for f in "$dir"/*; do
  case $f in *.*) ;; *) cat "$f" ;; esac
done | awk 'BEGIN { RS = "\n%\n" } { gsub(/[ \t]*\n[ \t]*/, " "); if ($0 != "%") print }' >"$out"
echo "$out"
