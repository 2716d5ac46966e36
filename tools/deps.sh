#!/bin/sh
# Installs the Debian packages the build and the tests need, when they are
# missing and we are allowed to (root, or sudo without a password).
# Idempotent: with everything present it only checks and returns.
set -eu

packages="cmake ninja-build g++ make libgtest-dev libgmock-dev libbenchmark-dev libncurses-dev libutf8proc-dev pkg-config tmux"
[ "${1:-}" = "--test" ] && packages="$packages clang libclang-rt-14-dev valgrind"
# The packaging tests render the manual page and build the .deb.
[ "${1:-}" = "--test" ] && packages="$packages groff-base man-db dpkg-dev"
[ "${1:-}" = "--test" ] && packages="$packages strace"  # black-box fault tests
[ "${1:-}" = "--test" ] && packages="$packages lintian"  # the .deb checked in tests/packaging
[ "${1:-}" = "--test" ] && packages="$packages acl attr"  # ACL and extended attribute tests
[ "${1:-}" = "--test" ] && packages="$packages locales"  # the sources tools/locales.sh makes locales from

missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" = 0 ]; then
  sudo=""
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  sudo="sudo -n"
else
  echo "zarpo: missing packages:$missing (install them with apt-get as root)" >&2
  exit 1
fi
echo "zarpo: installing$missing" >&2
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing >&2
