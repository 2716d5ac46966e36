#!/bin/sh
# Generates the locales the tests run zarpo in, each into DIR/NAME (the
# tests point LOCPATH at DIR), unless it is there already:
#   sh tools/locales.sh DIR
# A UTF-8 locale of Latin letters, and two of one byte a character:
# Latin-1 and Cyrillic KOI8-R. Needs localedef and Debian's locale sources
# (package locales, which tools/deps.sh --test installs); without them it
# says why and ends all the same (status 0): the tests that need a locale
# skip, naming it.
set -eu
dir=$1
mkdir -p "$dir"
for name in en_US.UTF-8 en_US.ISO-8859-1 ru_RU.KOI8-R; do
  [ -f "$dir/$name/LC_CTYPE" ] && continue
  if ! command -v localedef >/dev/null 2>&1; then
    echo "locales.sh: no localedef: locales not generated"
    exit 0
  fi
  source=${name%%.*}
  charmap=${name#*.}
  if [ ! -f "/usr/share/i18n/locales/$source" ]; then
    echo "locales.sh: /usr/share/i18n/locales/$source is missing (package locales): locales not generated"
    exit 0
  fi
  # Made beside its place and renamed there, so a run that is stopped
  # never leaves half a locale for the next to take as done.
  rm -rf "$dir/.$name"
  localedef -c -i "$source" -f "$charmap" "$dir/.$name" >/dev/null 2>&1 || true
  if [ ! -f "$dir/.$name/LC_CTYPE" ]; then
    echo "locales.sh: localedef could not make $name: locales not generated"
    rm -rf "$dir/.$name"
    exit 0
  fi
  mv "$dir/.$name" "$dir/$name"
done
