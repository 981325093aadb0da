#!/usr/bin/env bash
# The bash completion, driven as bash drives it: the line and the cursor in COMP_LINE and
# COMP_POINT, the candidates read from COMPREPLY. File names with spaces, quotes, '$', glob
# characters, ':', '=' and '@', typed quoted, escaped or plain.
# Usage: completion_test.sh COMPLETION_FILE
set -uo pipefail
completion=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
touch 'my file.xml' 'a$b.xml' '*.xml' "it's.xml" 'q"d.xml' plain.xml x.txt UP.XML c:d.xml \
  e=f.xml a@b.xml
mkdir 'sub dir' dir.xml
# bash's own value in an interactive shell, where completion runs.
COMP_WORDBREAKS=$' \t\n"\'@><=;|&(:'
# shellcheck source=/dev/null
source "$completion" || { echo "FAILED: $completion does not load"; exit 1; }
passed=0
failed=0

# Sets COMP_WORDS and COMP_CWORD for the line up to the cursor as bash does: words end at
# unquoted blanks, and an unquoted run of COMP_WORDBREAKS characters is a word of its own; quotes
# and backslashes stay in the words.
split_as_bash() {
  local line=$1 word="" quote="" c i kind last=""
  COMP_WORDS=()
  for ((i = 0; i < ${#line}; i++)); do
    c=${line:i:1}
    kind=text
    if [ -n "$quote" ]; then
      [ "$c" = "$quote" ] && quote=""
    elif [ "$c" = ' ' ] || [ "$c" = $'\t' ]; then
      kind=blank
    elif [ "$c" = '\' ]; then
      c+=${line:i+1:1}
      i=$((i + 1))
    elif [ "$c" = "'" ] || [ "$c" = '"' ]; then
      quote=$c
    elif [[ $COMP_WORDBREAKS == *"$c"* ]]; then
      kind=break
    fi
    if [ -n "$word" ] && { [ "$kind" = blank ] || [ "$kind" != "$last" ]; }; then
      COMP_WORDS+=("$word")
      word=""
    fi
    [ "$kind" = blank ] || word+=$c
    last=$kind
  done
  COMP_WORDS+=("$word")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
}

# complete_at LINE [POINT]: the candidates for LINE with the cursor at POINT (its end unless
# given), sorted, one a line.
complete_at() {
  COMP_LINE=$1
  COMP_POINT=${2:-${#1}}
  split_as_bash "${COMP_LINE:0:COMP_POINT}"
  COMPREPLY=()
  _tavo_projects
  printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort
}

all=$(printf '%s\n' '*.xml' UP.XML 'a$b.xml' a@b.xml c:d.xml dir.xml e=f.xml "it's.xml" \
  'my file.xml' plain.xml 'q"d.xml' 'sub dir' | LC_ALL=C sort)
# Each case: the line typed, what the candidates must be ("" for none).
cases=(
  'tavo-projects ' $'--create\n--help\n--non-interactive\n--version\nadd\nremove'
  'tavo-projects --non-interactive ' $'--create\nadd\nremove'
  'tavo-projects --non-interactive --create=R ' 'add'
  'tavo-projects --create --non-interactive add my' 'my file.xml'
  'tavo-projects --non-interactive remove t.xml U' 'UP.XML'
  'tavo-projects r' 'remove'
  # --create comes before add, and with add only.
  'tavo-projects --create ' $'--non-interactive\nadd'
  'tavo-projects --create=Root a' 'add'
  'tavo-projects --create add my' 'my file.xml'
  'tavo-projects --create=Root add t.xml s' 'sub dir'
  'tavo-projects --create add t.xml s.xml ' ''
  'tavo-projects --create remove ' ''
  'tavo-projects add ' "$all"
  'tavo-projects add my' 'my file.xml'
  'tavo-projects add my\ f' 'my file.xml'
  "tavo-projects add 'my f" 'my file.xml'
  'tavo-projects add "my f' 'my file.xml'
  'tavo-projects add a\$' 'a$b.xml'
  'tavo-projects add "a\$' 'a$b.xml'
  "tavo-projects add 'a\\\$" ''
  "tavo-projects add 'a$" 'a$b.xml'
  'tavo-projects add \*' '*.xml'
  "tavo-projects add '*" '*.xml'
  "tavo-projects add it\\'" "it's.xml"
  "tavo-projects add \"it'" "it's.xml"
  'tavo-projects add "q\"' 'q"d.xml'
  'tavo-projects add q\"' 'q"d.xml'
  # readline keeps what stands before an unquoted ':' or '=' and completes the rest.
  'tavo-projects add c:' 'd.xml'
  'tavo-projects add e=' 'f.xml'
  'tavo-projects add a@' '@b.xml'
  "tavo-projects add 'c:" 'c:d.xml'
  'tavo-projects add c\:' 'c:d.xml'
  'tavo-projects add su' 'sub dir'
  'tavo-projects add di' 'dir.xml'
  'tavo-projects remove t.xml U' 'UP.XML'
  "tavo-projects add t.xml 'my f" 'my file.xml'
  'tavo-projects add t.xml s.xml ' ''
  'tavo-projects bogus ' ''
  'tavo-projects add x.t' ''
)
for ((i = 0; i < ${#cases[@]}; i += 2)); do
  line=${cases[i]}
  expected=${cases[i + 1]}
  got=$(complete_at "$line")
  if [ "$got" = "$expected" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    printf 'FAILED: %s\n  expected: %q\n  got:      %q\n' "$line" "$expected" "$got"
  fi
done

# The cursor inside the line: what stands after it does not count.
line='tavo-projects add pl s.xml'
got=$(complete_at "$line" 20)
if [ "$got" = plain.xml ]; then passed=$((passed + 1)); else
  failed=$((failed + 1))
  echo "FAILED: with the cursor after 'pl': $got"
fi
if [[ $(complete -p tavo-projects) == *"-F _tavo_projects"* ]]; then passed=$((passed + 1)); else
  failed=$((failed + 1))
  echo "FAILED: the completion is not registered for tavo-projects"
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
