#!/usr/bin/env bash
# The README's commands, run as written on a fresh copy of the sources: the build-and-install
# block into a DESTDIR, then what it installed (the program, the manual page, the bash completion)
# and the commands that use it, each transcript (every `$ ` line run, its output as shown),
# scripts/demo, scripts/package and the uninstall; and the package lists (the README's and
# docs/developing.md's) are the ones the scripts install.
# A block is the fenced one after a line `<!-- test: NAME -->`; the maintainer scripts' block runs
# in package_scripts_test.sh, which gives it a system of its own. Usage: readme_test.sh SOURCE_DIR
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
source_dir=$(cd "$1" && pwd)
readme=$source_dir/README.md
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The lines of the N-th (first unless given) block named NAME.
block() { doc_block "$readme" "$@"; }
# The developer's page holds the list of every package the scripts install.
developing=$source_dir/docs/developing.md
count_blocks() { grep -cxF -- "<!-- test: $1 -->" "$readme"; }
# The packages an apt-get line names, sorted, one a line.
packages_of() {
  sed -e 's/#.*//' -e 's/.*apt-get install//' <<<"$1" | tr ' ' '\n' | grep -v '^-' | grep . |
    LC_ALL=C sort -u
}
version=$(sed -n 's/^project(tavo-projects VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")

# The package lists are the scripts' own.
script_packages=$(bash -c 'source "$1/scripts/lib/common.sh"
  printf "%s\n" "${TEST_PACKAGES[@]}" "${DEMO_PACKAGES[@]}"' _ "$source_dir" | LC_ALL=C sort -u)
check "docs/developing.md lists every package the scripts install, and no other" \
  test "$(packages_of "$(doc_block "$developing" packages)")" = "$script_packages"
check "the packages that build the tool are among those scripts/demo installs" \
  test -z "$(LC_ALL=C comm -23 <(packages_of "$(block build-packages)") <(bash -c \
    'source "$1/scripts/lib/common.sh"; printf "%s\n" "${DEMO_PACKAGES[@]}"' _ "$source_dir" |
    LC_ALL=C sort -u))"

# A fresh copy of the sources, as a clone has them (tracked files and new ones, no build).
copy=$work/tavo-projects
mkdir -p "$copy"
if git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
    tar --null -T - -cf -) | tar -xf - -C "$copy"
else
  (cd "$source_dir" && tar --exclude='./build*' -cf - .) | tar -xf - -C "$copy"
fi

# Building and installing, into a DESTDIR: no root needed, nothing of the machine's changed.
stage=$work/stage
# Builds that share the machine with the other tests.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4} TAVO_JOBS=${TAVO_JOBS:-4}
if (cd "$copy" && DESTDIR=$stage bash -e -c "$(block install)") >"$work/install.log" 2>&1; then
  passed=$((passed + 1))
else
  fail "the build-and-install block" "$work/install.log"
fi
prefix=$stage/usr/local
check "the program is installed and runs" \
  test "$("$prefix/bin/tavo-projects" --version 2>&1)" = "tavo-projects $version"
page=$(MANWIDTH=80 man -l "$prefix/share/man/man1/tavo-projects.1.gz" 2>&1 | col -b)
check "the manual page is installed and renders" grep -qF "tavo-projects add TARGET SOURCE" <<<"$page"
if "$source_dir/tests/completion_test.sh" "$prefix/share/bash-completion/completions/tavo-projects" \
  >"$work/completion.log" 2>&1; then
  passed=$((passed + 1))
else
  fail "the installed bash completion" "$work/completion.log"
fi
installed=$(cd "$work" && PATH=$prefix/bin:$PATH MANPATH=$prefix/share/man MANWIDTH=80 \
  bash -e -c "$(block installed)" 2>&1 </dev/null)
check "the commands after the install run: the version" \
  grep -qxF "tavo-projects $version" <<<"$installed"
check "the commands after the install run: the manual page" \
  grep -qF "tavo-projects add TARGET SOURCE" <<<"$(col -b <<<"$installed")"

# Each transcript, in one folder, in order: a command's output must be what the README shows. A
# file that a transcript first shows with `cat` is made with what it shows.
session=$work/session
mkdir -p "$session"
status=0
for ((n = 1; n <= $(count_blocks transcript); n++)); do
  commands=()
  outputs=()
  while IFS= read -r line; do
    if [[ $line == '$ '* ]]; then
      commands+=("${line#'$ '}")
      outputs+=("")
    else
      outputs[${#outputs[@]} - 1]+="$line"$'\n'
    fi
  done < <(block transcript "$n")
  for ((i = 0; i < ${#commands[@]}; i++)); do
    command=${commands[i]}
    if [[ $command =~ ^cat\ ([^ ]+)$ ]] && [ ! -e "$session/${BASH_REMATCH[1]}" ]; then
      printf '%s' "${outputs[i]}" >"$session/${BASH_REMATCH[1]}"
    fi
    got=$(cd "$session" && env -i PATH="$prefix/bin:/usr/bin:/bin" HOME="$work" LC_ALL=C \
      bash -c "(exit $status); $command" 2>&1 </dev/null)
    status=$?
    got=${got:+$got$'\n'}
    if [ "$got" = "${outputs[i]}" ]; then
      passed=$((passed + 1))
    else
      failed=$((failed + 1))
      echo "FAILED: transcript $n: \$ $command"
      diff <(printf '%s' "${outputs[i]}") <(printf '%s' "$got") | sed 's/^/  | /'
    fi
  done
done

# scripts/demo, in the copy that the commands above built (scripts/test is what runs this test).
while IFS= read -r line; do
  command=${line%%#*}
  command=${command%"${command##*[! ]}"}
  [ "$command" = scripts/test ] && continue
  if (cd "$copy" && bash -e -c "$command") >"$work/demo.log" 2>&1 </dev/null; then
    check "$command shows each run and its status" \
      test "$(grep -c -e '-- exit status: 0' -e '-- exit status: 1' "$work/demo.log")" -eq 3
  else
    fail "$command" "$work/demo.log"
  fi
done < <(block demo)

# The Debian package: scripts/package makes the file the README names (installing it is left to
# the machine's owner).
package_commands=$(block package)
deb=$(grep -o '\./build-deb/[^ ]*\.deb' <<<"$package_commands" | head -n 1)
deb=${deb/_amd64.deb/_$(dpkg --print-architecture).deb}
if (cd "$copy" && bash -e -c "$(grep -v 'apt-get install' <<<"$package_commands")") \
  >"$work/package.log" 2>&1 </dev/null; then
  check "scripts/package makes ${deb#./}" test -f "$copy/$deb"
else
  fail "the package block" "$work/package.log"
fi

# Uninstalling: the files the install wrote are gone, and only folders are left, empty.
if (cd "$copy" && DESTDIR=$stage bash -e -c "$(block uninstall)") >"$work/uninstall.log" 2>&1 \
  </dev/null; then
  check "uninstalling leaves no file of the install" test -z "$(find "$stage" ! -type d)"
  check "uninstalling leaves the tool's own doc folders, empty, as the README says" \
    test -d "$prefix/share/doc/tavo-projects/examples"
else
  fail "the uninstall block" "$work/uninstall.log"
fi

finish
