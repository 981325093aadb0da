#!/usr/bin/env bash
# What scripts/demo and scripts/test do about missing Debian packages, with the system's commands
# stood in for (id, dpkg-query, sudo, apt-get, and what a script runs once it goes on): as
# root they install them; as a user they install them through sudo where it can be used, and
# otherwise print the one command to run as root and stop with status 2 before anything else.
# Usage: packages_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/repo/scripts/lib" "$work/bin"
cp "$source_dir/scripts/demo" "$source_dir/scripts/test" "$work/repo/scripts/"
cp "$source_dir/scripts/lib/common.sh" "$work/repo/scripts/lib/"
log=$work/calls.log
fake() { printf '#!/bin/sh\n%s\n' "$2" >"$work/bin/$1" && chmod +x "$work/bin/$1"; }
fake id '[ "$1" = -u ] && echo "$FAKE_UID"'
fake dpkg-query 'for p in $FAKE_MISSING; do [ "$p" = "$3" ] && exit 1; done; echo installed'
fake sudo '[ "$FAKE_SUDO" = works ] || exit 1
[ "$1" = -n ] && exit 0
echo "sudo $*" >>"$FAKE_LOG"; exec "$@"'
fake apt-get 'echo "apt-get $*" >>"$FAKE_LOG"'
for tool in cmake ctest git; do
  fake "$tool" "echo \"$tool \$*\" >>\"\$FAKE_LOG\"; exit 3"
done
passed=0
failed=0

# run SCRIPT UID SUDO MISSING: runs the script so, with no terminal; its status, standard error
# and the commands it called are in $status, $err and $calls.
run() {
  : >"$log"
  err=$(cd "$work" && env PATH="$work/bin:/usr/bin:/bin" FAKE_UID=$2 FAKE_SUDO=$3 \
    FAKE_MISSING="$4" FAKE_LOG="$log" bash "repo/scripts/$1" 2>&1 >/dev/null </dev/null)
  status=$?
  calls=$(cat "$log")
}
expect() {
  local what=$1
  shift
  if "$@"; then passed=$((passed + 1)); else
    failed=$((failed + 1))
    printf 'FAILED: %s\n  status: %s\n  stderr: %s\n  calls: %s\n' "$what" "$status" "$err" "$calls"
  fi
}

for script in test demo; do
  missing="libxml2-dev $([ "$script" = test ] && echo zenity)"
  missing=${missing% }
  line="apt-get update && apt-get install --no-install-recommends $missing"
  run "$script" 1000 refuses "$missing"
  expect "scripts/$script as a user without sudo stops with status 2" test "$status" -eq 2
  expect "scripts/$script as a user without sudo prints the one line to run" \
    grep -qxF "$line" <<<"$err"
  expect "scripts/$script as a user without sudo names what is missing and what to do" \
    grep -qF "needs Debian packages that are not installed: $missing" <<<"$err"
  expect "scripts/$script as a user without sudo runs nothing" test -z "$calls"

  run "$script" 1000 works "$missing"
  expect "scripts/$script as a user with sudo installs through it" \
    test "$(head -n 4 <<<"$calls")" = "sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
apt-get update -qq
sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
apt-get install -y -qq --no-install-recommends $missing"
  expect "scripts/$script as a user with sudo then builds" grep -q '^cmake -S \. -B build ' <<<"$calls"

  run "$script" 0 refuses "$missing"
  expect "scripts/$script as root installs with apt-get" \
    test "$(grep '^apt-get install' <<<"$calls")" = \
    "apt-get install -y -qq --no-install-recommends $missing"
  expect "scripts/$script as root does not use sudo" test -z "$(grep '^sudo' <<<"$calls")"

  run "$script" 1000 refuses ""
  expect "scripts/$script as a user with every package goes on to build" \
    grep -q '^cmake -S \. -B build' <<<"$calls"
  expect "scripts/$script as a user with every package installs nothing" \
    test -z "$(grep -e '^apt-get' -e '^sudo' <<<"$calls")"
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
