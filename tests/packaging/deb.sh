#!/bin/sh
# cpack -G DEB builds zarpo_<version>_<arch>.deb holding the program, the
# compressed manual page, the example tagline files, /etc/zarpo/ZARPO.INI as
# a conffile naming them, and the copyright and changelog, with its control
# fields set, a hardened program and no lintian tag but the data files' (the
# example tagline files are what ZARPO.INI names, not documentation, though
# lintian takes a .txt under share for it). The package, unpacked with
# dpkg -x into a scratch root, runs from there.
# Usage: deb.sh CPACK BUILD_DIR VERSION [HARDENED]
# HARDENED is OFF for the sanitizer builds, whose program carries their own
# instrumentation instead: the hardening and lintian's tags for it are not
# looked for there.
set -eu
cpack=$1
build=$2
version=$3
hardened=${4:-ON}
. "$(dirname "$0")/common.sh"

# The package and CPack's staging tree go to the scratch directory, not the
# build tree.
(cd "$build" && "$cpack" -G DEB -B "$scratch/pkg" >"$scratch/cpack.log" 2>&1) ||
  { cat "$scratch/cpack.log" >&2; fail "cpack -G DEB"; finish; }
set -- "$scratch"/pkg/zarpo_"$version"_*.deb
[ $# = 1 ] && [ -f "$1" ] || { fail "no single zarpo_${version}_*.deb: $*"; finish; }
deb=$1

# Every file with its mode, and nothing else (nothing of the build or the
# tests rides along).
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $1, $NF }' | sort -k 2 >"$scratch/contents"
sort -k 2 >"$scratch/want_contents" <<'EOF'
-rw-r--r-- ./etc/zarpo/ZARPO.INI
-rwxr-xr-x ./usr/bin/zarpo
-rw-r--r-- ./usr/share/bash-completion/completions/zarpo
-rw-r--r-- ./usr/share/doc/zarpo/changelog.gz
-rw-r--r-- ./usr/share/doc/zarpo/copyright
-rw-r--r-- ./usr/share/doc/zarpo/examples/MSG.TXT
-rw-r--r-- ./usr/share/doc/zarpo/examples/ZARPO.INI
-rw-r--r-- ./usr/share/man/man1/zarpo.1.gz
-rw-r--r-- ./usr/share/zarpo/computing.txt
-rw-r--r-- ./usr/share/zarpo/taglines.txt
EOF
cmp -s "$scratch/contents" "$scratch/want_contents" ||
  fail "package contents differ: $(diff "$scratch/want_contents" "$scratch/contents" || true)"

[ "$(dpkg-deb -f "$deb" Package)" = zarpo ] || fail "Package field"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version field"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture field"
maintainer=$(sed -n 's/^ZARPO_MAINTAINER:STRING=//p' "$build/CMakeCache.txt")
[ -n "$maintainer" ] || fail "no ZARPO_MAINTAINER in the CMake cache"
[ "$(dpkg-deb -f "$deb" Maintainer)" = "$maintainer" ] || fail "Maintainer field is not ZARPO_MAINTAINER: $(dpkg-deb -f "$deb" Maintainer)"
[ -n "$(dpkg-deb -f "$deb" Description)" ] || fail "no Description field"
dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "Depends lacks libc6: $(dpkg-deb -f "$deb" Depends)"
mkdir "$scratch/control"
dpkg-deb -e "$deb" "$scratch/control"
printf '/etc/zarpo/ZARPO.INI\n' | cmp -s - "$scratch/control/conffiles" || fail "conffiles: $(cat "$scratch/control/conffiles" 2>&1)"

# Debian's own checks, the informational and pedantic ones included.
if command -v lintian >/dev/null 2>&1; then
  status=0
  lintian -I --pedantic --fail-on error --tag-display-limit 0 "$deb" >"$scratch/lintian.out" 2>"$scratch/lintian.err" ||
    status=$?
  cat "$scratch/lintian.out"
  [ "$status" = 0 ] || fail "lintian exits with $status: $(cat "$scratch/lintian.err")"
  allowed='package-contains-documentation-outside-usr-share-doc \[usr/share/zarpo/[a-z]*\.txt\]'
  [ "$hardened" = ON ] || allowed="\\($allowed\\|hardening-[a-z-]* \\[usr/bin/zarpo\\]\\)"
  if grep -v "^.: zarpo: $allowed\$" "$scratch/lintian.out" >"$scratch/lintian.tags"; then
    fail "lintian tags: $(cat "$scratch/lintian.tags")"
  fi
else
  fail "lintian is not installed (sh tools/deps.sh --test installs it)"
fi

root="$scratch/root"
dpkg-deb -x "$deb" "$root"
root=$(cd "$root" && pwd -P)  # as the program sees its own path
zarpo="$root/usr/bin/zarpo"

# The hardening as the program carries it: a position-independent
# executable, every symbol bound at start and the tables read-only after it,
# the stack protector and a fortified call. The stack clash and control flow
# protection leave no mark of their own in it (the C runtime's start files
# are built without the latter), so their flags are looked for in the build.
if [ "$hardened" = ON ]; then
  readelf -h "$zarpo" | grep -q 'Type: *DYN' || fail "the program is not position-independent"
  readelf -d "$zarpo" | grep -q 'BIND_NOW' || fail "the program is not linked with -z now"
  readelf -l "$zarpo" | grep -q 'GNU_RELRO' || fail "the program has no RELRO segment"
  nm -D "$zarpo" | grep -q ' U __stack_chk_fail' || fail "the program has no stack protector"
  nm -D "$zarpo" | grep -q ' U __[a-z_]*_chk@' || fail "the program has no fortified call"
  for flag in -fstack-clash-protection -D_FORTIFY_SOURCE= -fstack-protector-strong; do
    grep -q -e "$flag" "$build/compile_commands.json" || fail "the build does not compile with $flag"
  done
fi
# Nothing of curses is bound at start: it is loaded when the picker opens.
if readelf -d "$zarpo" | grep -q 'NEEDED.*\(ncurses\|tinfo\)'; then
  fail "the program links curses: $(readelf -d "$zarpo" | grep NEEDED)"
fi
dpkg-deb -f "$deb" Depends | grep -q 'libncursesw6' || fail "Depends lacks libncursesw6: $(dpkg-deb -f "$deb" Depends)"

# Compressed the Debian way: gzip -9 without a time stamp in the header.
for gz in usr/share/man/man1/zarpo.1.gz usr/share/doc/zarpo/changelog.gz; do
  gzip -t "$root/$gz" || fail "$gz is not gzip"
  [ "$(od -An -tx1 -j4 -N4 "$root/$gz" | tr -d ' ')" = 00000000 ] || fail "$gz carries a time stamp"
done
gzip -dc "$root/usr/share/doc/zarpo/changelog.gz" | head -1 | grep -q "^zarpo ($version) " ||
  fail "changelog does not begin with version $version"

# The conffile names the package's example tagline files by absolute path,
# as the installed example ZARPO.INI does.
printf 'default /usr/share/zarpo/taglines.txt\ncomp    /usr/share/zarpo/computing.txt\n%s\n%s\n' \
  "# Debian's fortune files (package fortunes) serve as they are:" "# fortune /usr/share/games/fortunes/fortunes" \
  >"$scratch/want_ini"
cmp -s "$root/etc/zarpo/ZARPO.INI" "$scratch/want_ini" || fail "etc/zarpo/ZARPO.INI is $(cat "$root/etc/zarpo/ZARPO.INI")"
cmp -s "$root/usr/share/doc/zarpo/examples/ZARPO.INI" "$scratch/want_ini" || fail "examples/ZARPO.INI differs"

run_zarpo "$zarpo" --version
expect_run "packaged zarpo --version" 0 "zarpo $version
" ""

# A user of the packaged program with only ~/.config/zarpo/ZARPO.INI, whose
# relative names are taken from that directory, run from elsewhere.
home="$scratch/home"
mkdir -p "$home/.config/zarpo" "$scratch/work"
printf 'default tags.txt\r\ncomp %s/usr/share/zarpo/computing.txt\r\n' "$root" >"$home/.config/zarpo/ZARPO.INI"
printf 'The_user%ss own tagline.\n' "'" >"$home/.config/zarpo/tags.txt"
cd "$scratch/work"
export HOME="$home"
unset XDG_CONFIG_HOME
run_zarpo "$zarpo" --print rec.pets
expect_run "packaged zarpo --print, user configuration" 0 "... The user's own tagline.
" ""
printf 'Hello\n--- Ed\n' >MSG.TXT
run_zarpo "$zarpo" MSG.TXT rec.pets
expect_run "packaged zarpo on a message, user configuration" 0 "" ""
printf 'Hello\n\n... The user%ss own tagline.\n--- Ed\n' "'" | cmp -s - MSG.TXT || fail "message is $(od -c MSG.TXT | head -5)"
run_zarpo "$zarpo" --print comp
[ "$status" = 0 ] || fail "packaged zarpo --print comp: exit status $status: $(cat "$scratch/err")"
chosen=$(sed -n 's/^\.\.\. //p' "$scratch/out" | paste -sd ' ' -)
tr '_' ' ' <"$root/usr/share/zarpo/computing.txt" | grep -qxF -- "$chosen" || fail "--print comp gave '$chosen'"
[ "$(ls)" = MSG.TXT ] || fail "files left: $(ls)"

# No configuration anywhere: the place beside the program, then the other
# two. Only where this machine has no /etc/zarpo/ZARPO.INI of its own.
rm "$home/.config/zarpo/ZARPO.INI"
if [ ! -e /etc/zarpo/ZARPO.INI ]; then
  run_zarpo "$zarpo" --print comp
  expect_run "packaged zarpo without configuration" 1 "" "$root/usr/bin/ZARPO.INI: no entity
neither $home/.config/zarpo/ZARPO.INI nor /etc/zarpo/ZARPO.INI exists
"
fi

finish
