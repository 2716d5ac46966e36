#!/bin/sh
# cpack -G DEB builds zarpo_<version>_<arch>.deb holding the program, the
# manual page and the examples, with its control fields set; the packaged
# program runs.
# Usage: deb.sh CPACK BUILD_DIR VERSION
set -eu
cpack=$1
build=$2
version=$3
. "$(dirname "$0")/common.sh"

# The package and CPack's staging tree go to the scratch directory, not the
# build tree.
(cd "$build" && "$cpack" -G DEB -B "$scratch/pkg" >"$scratch/cpack.log" 2>&1) ||
  { cat "$scratch/cpack.log" >&2; fail "cpack -G DEB"; finish; }
set -- "$scratch"/pkg/zarpo_"$version"_*.deb
[ $# = 1 ] && [ -f "$1" ] || { fail "no single zarpo_${version}_*.deb: $*"; finish; }
deb=$1

dpkg-deb -c "$deb" | awk '{ print $1, $NF }' >"$scratch/contents"
for entry in "-rwxr-xr-x ./usr/bin/zarpo" \
             "-rw-r--r-- ./usr/share/man/man1/zarpo.1" \
             "-rw-r--r-- ./usr/share/doc/zarpo/examples/ZARPO.INI" \
             "-rw-r--r-- ./usr/share/doc/zarpo/examples/taglines.txt" \
             "-rw-r--r-- ./usr/share/doc/zarpo/examples/computing.txt" \
             "-rw-r--r-- ./usr/share/doc/zarpo/examples/MSG.TXT"; do
  grep -qxF -- "$entry" "$scratch/contents" || fail "package lacks $entry"
done
# Nothing of the build or the tests rides along.
if grep -v -e '^d' -e ' ./usr/bin/zarpo$' -e ' ./usr/share/man/man1/zarpo.1$' \
     -e ' ./usr/share/doc/zarpo/examples/' "$scratch/contents" >"$scratch/extra"; then
  fail "package holds more: $(cat "$scratch/extra")"
fi

[ "$(dpkg-deb -f "$deb" Package)" = zarpo ] || fail "Package field"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version field"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture field"
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "no Maintainer field"
[ -n "$(dpkg-deb -f "$deb" Description)" ] || fail "no Description field"
dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "Depends lacks libc6: $(dpkg-deb -f "$deb" Depends)"

dpkg-deb -x "$deb" "$scratch/root"
run_zarpo "$scratch/root/usr/bin/zarpo" --version
expect_run "packaged zarpo --version" 0 "zarpo $version
" ""

finish
