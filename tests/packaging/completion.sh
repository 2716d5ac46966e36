#!/bin/sh
# The bash completion, run under bash as bash runs it for a command line:
# COMP_WORDS and COMP_CWORD set, _zarpo called, COMPREPLY compared (sorted)
# with what each case expects. The program is a stand-in named zarpo with
# its own ZARPO.INI beside it; a user's ZARPO.INI counts only without that.
# Usage: completion.sh SCRIPT
set -eu
script=$1
. "$(dirname "$0")/common.sh"
command -v bash >/dev/null 2>&1 || { echo "SKIP: no bash"; exit 0; }

mkdir "$scratch/bin" "$scratch/files" "$scratch/home"
printf '#!/bin/sh\n' >"$scratch/bin/zarpo"
chmod +x "$scratch/bin/zarpo"
# Comments, a pair over two lines, CR LF, a Ctrl-Z and a lone last key.
printf '# areas\r\ndefault tags.txt\r\ncomp\r\n  ; not.an.area x.txt\r\ncomp.txt fido.gen f.txt\r\nComp.lang c.txt lone\r\n\032hidden h.txt\r\n' \
  >"$scratch/bin/ZARPO.INI"
mkdir -p "$scratch/home/.config/zarpo"
printf 'default d.txt\nnet.users n.txt\n' >"$scratch/home/.config/zarpo/ZARPO.INI"
: >"$scratch/files/MSG.TXT"
: >"$scratch/files/msg2.txt"
: >"$scratch/files/a=b.txt"
mkdir "$scratch/files/mail"

# Each case: the words of the command line (the last being completed, _
# standing for an empty word; @FILES@ for the absolute path of the files
# directory) | the replies, sorted, blank-separated.
cat >"$scratch/cases" <<'EOF'
zarpo --|--add --delete --help --import --print --take --tidy --version
zarpo --p|--print
zarpo /|/addblank /beforesig /max= /noask /p /sig /tear /timed
zarpo /u|
zarpo MSG.TXT /|/addblank /beforesig /max= /noask /p /sig /tear /timed
zarpo MSG.TXT /t|/tear /timed
zarpo MSG.TXT /m|/max=
zarpo MSG.TXT /max=|
zarpo MSG.TXT /max=6|
zarpo --print /ti|/timed
zarpo M|MSG.TXT
zarpo m|mail msg2.txt
zarpo @FILES@/m|@FILES@/mail @FILES@/msg2.txt
zarpo /p M|MSG.TXT
zarpo /max=60 M|MSG.TXT
zarpo /max=60 /p m|mail msg2.txt
zarpo a=|b.txt
zarpo a=b|b.txt
zarpo a=b.txt _|Comp.lang comp fido.gen
zarpo MSG.TXT _|Comp.lang comp fido.gen
zarpo MSG.TXT c|comp
zarpo MSG.TXT /max=60 _|Comp.lang comp fido.gen
zarpo /timed MSG.TXT /MAX=300 f|fido.gen
zarpo MSG.TXT = _|
zarpo MSG.TXT comp _|
zarpo MSG.TXT comp /a|/addblank
zarpo MSG.TXT comp /max=60 /a|/addblank
zarpo --print _|Comp.lang comp fido.gen
zarpo --print /max=60 f|fido.gen
zarpo /max=300 --print f|fido.gen
zarpo f --print|fido.gen
zarpo --print comp _|
zarpo --add _|Comp.lang comp fido.gen
zarpo --add comp _|
zarpo --delete _|Comp.lang comp fido.gen
zarpo --delete comp _|
zarpo --delete /p|
zarpo --tidy f|fido.gen
zarpo --tidy comp _|
zarpo --t|--take --tidy
zarpo --take M|MSG.TXT
zarpo --take MSG.TXT f|fido.gen
zarpo --import /p _|Comp.lang comp fido.gen
zarpo --import /proc|/proc
zarpo --take /proc|/proc
zarpo /proc|
EOF

bash_run() {
  # $1: the case line's words; $2: HOME. Run in the files directory, with
  # the stand-in program on PATH. COMP_WORDS as bash makes them: each word
  # split again into its runs of "=" and of the rest, and COMP_LINE the
  # words with a blank between each two.
  (cd "$scratch/files" && PATH="$scratch/bin:$PATH" HOME="$2" bash -c '
    . "$1"
    shift
    COMP_WORDS=()
    COMP_LINE=
    for w in "$@"; do
      [ "$w" = _ ] && w=
      COMP_LINE+="${COMP_LINE:+ }$w"
      [ -z "$w" ] && COMP_WORDS+=("")
      while [ -n "$w" ]; do
        [[ $w =~ ^(=+)(.*)$ || $w =~ ^([^=]+)(.*)$ ]]
        COMP_WORDS+=("${BASH_REMATCH[1]}")
        w=${BASH_REMATCH[2]}
      done
    done
    COMP_POINT=${#COMP_LINE}
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    # --print after the word being completed: the word before it is completed.
    if [ "${COMP_WORDS[COMP_CWORD]}" = --print ]; then COMP_CWORD=$((COMP_CWORD - 1)); fi
    _zarpo
    printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd " " -
  ' sh "$script" $1)
}

files=$(cd "$scratch/files" && pwd)
while IFS='|' read -r words want; do
  words=$(printf '%s' "$words" | sed "s|@FILES@|$files|g")
  want=$(printf '%s' "$want" | sed "s|@FILES@|$files|g")
  got=$(bash_run "$words" "$scratch/home")
  [ "$got" = "$want" ] || fail "'$words': got '$got', expected '$want'"
done <"$scratch/cases"

# Keys are offered as written, quoted for the command line: nothing in them
# is expanded or run while completing.
printf 'a$HOME x.txt\n$(touch${IFS}ran) y.txt\nb* z.txt\n' >"$scratch/bin/ZARPO.INI"
got=$(bash_run "zarpo MSG.TXT _" "$scratch/home")
[ "$got" = '\$\(touch\$\{IFS\}ran\) a\$HOME b\*' ] || fail "keys with shell characters: got '$got'"
[ ! -e "$scratch/files/ran" ] || fail "a key was run as a command while completing"
got=$(bash_run "zarpo MSG.TXT a" "$scratch/home")
[ "$got" = 'a\$HOME' ] || fail "a key with shell characters, its start typed: got '$got'"

# A byte-order mark, quoted names, and the lines the program leaves out,
# which shift no pair.
printf '\357\273\277area.one "my tags.txt"\n[areas]\narea.two\ndefault = x.txt\n"t.txt"\nk=v x.txt\nq "open\nlast l.txt\n' \
  >"$scratch/bin/ZARPO.INI"
got=$(bash_run "zarpo MSG.TXT _" "$scratch/home")
[ "$got" = "area.one area.two last" ] || fail "the forms of ZARPO.INI: got '$got'"
# A ZARPO.INI that is no regular file is not read (a FIFO would hang).
rm "$scratch/bin/ZARPO.INI"
mkfifo "$scratch/bin/ZARPO.INI"
got=$(bash_run "zarpo MSG.TXT _" "$scratch/home")
[ "$got" = "" ] || fail "a FIFO as ZARPO.INI: got '$got'"

# Without a ZARPO.INI beside the program, the user's is read.
rm "$scratch/bin/ZARPO.INI"
got=$(bash_run "zarpo MSG.TXT _" "$scratch/home")
[ "$got" = "net.users" ] || fail "user's ZARPO.INI: got '$got'"
# And with neither there, nothing (no /etc/zarpo/ZARPO.INI is assumed here).
got=$(bash_run "zarpo MSG.TXT n" "$scratch/none")
case $got in "" | n*) ;; *) fail "no ZARPO.INI: got '$got'" ;; esac

finish
