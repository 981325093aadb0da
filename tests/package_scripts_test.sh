#!/usr/bin/env bash
# The example postinst and prerm, as dpkg and installers run them: on a fresh system (no database
# yet), ten at once on one, again on an upgrade, with the database gone or not loading, in a
# pseudo-terminal and on a desktop, never waiting for a person. Then the recipes of the README and
# the manual page, as written, on a fresh system: in a private mount namespace whose /var/lib and
# /usr/share hold only what the two packages put there. Usage: package_scripts_test.sh BUILD_DIR
# SOURCE_DIR (as root, or where user namespaces let a user map itself to root)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
build=$(cd "$1" && pwd)
source_dir=$2
work=$(mktemp -d)
xvfb=
trap '[ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT

export PATH="$build:/usr/bin:/bin"
export TAVO_PROJECTS_DB="$work/var/lib/tavo-projects/projects.xml"
export TAVO_PROJECTS_TEMPLATES="$work/templates.xml"
cp "$source_dir/examples/new-projects.xml" "$TAVO_PROJECTS_TEMPLATES"
unset TAVO_NONINTERACTIVE DEBIAN_FRONTEND
count() { grep -c "<Project " "${1:-$TAVO_PROJECTS_DB}" || true; }
expected=$(count "$TAVO_PROJECTS_TEMPLATES")
declaration='<?xml version="1.0" encoding="UTF-8"?>'
broken='<PredefinedProjects>'

# Runs one maintainer script in a pseudo-terminal, where the tool would otherwise wait for Enter.
in_terminal() {
  timeout 60 script -qec "sh $source_dir/examples/$1 $2" /dev/null </dev/null >"$work/out.log" 2>&1
}
not() { ! "$@"; }

check "postinst on a fresh system" in_terminal postinst configure
check "the database holds the templates" test "$(count)" -eq "$expected"
check "the database the tool made is UTF-8 with a declaration" \
  test "$(head -n 1 "$TAVO_PROJECTS_DB")" = "$declaration"
check "postinst again, as on an upgrade" in_terminal postinst configure
check "each template once" test "$(count)" -eq "$expected"
check "prerm" in_terminal prerm remove
check "the templates are gone" test "$(count)" -eq 0
rm -f "$TAVO_PROJECTS_DB"
check "prerm with the database gone" in_terminal prerm remove
check "the prerm says so" grep -q "doesn't exists" "$work/out.log"

# A database that does not load: the install fails, the removal goes on, and the file stays.
printf '%s\n' "$broken" >"$TAVO_PROJECTS_DB"
check "postinst onto a database that does not load fails" not in_terminal postinst configure
check "prerm with a database that does not load ends well" in_terminal prerm remove
check "the prerm says why" grep -q "Couldn't load target xml file" "$work/out.log"
check "the prerm says that the removal goes on" grep -q "dpkg goes on" "$work/out.log"
check "the database that does not load is as it was" test "$(cat "$TAVO_PROJECTS_DB")" = "$broken"
rm -f "$TAVO_PROJECTS_DB"

# Ten postinsts at once on a machine with no database yet, round after round, each round on a
# folder of its own: every run ends well and none loses another's template.
rounds=20
lost=0
failed_runs=0
for i in $(seq 1 10); do
  printf '<Projects>\n  <Project name="Template %s"/>\n</Projects>\n' "$i" >"$work/templates-$i.xml"
done
for round in $(seq 1 "$rounds"); do
  db=$work/round-$round/var/lib/tavo-projects/projects.xml
  pids=()
  for i in $(seq 1 10); do
    TAVO_PROJECTS_DB=$db TAVO_PROJECTS_TEMPLATES=$work/templates-$i.xml \
      sh "$source_dir/examples/postinst" configure </dev/null 2>"$work/run-$i.log" &
    pids+=($!)
  done
  for i in $(seq 1 10); do
    wait "${pids[i - 1]}" && continue
    failed_runs=$((failed_runs + 1))
    { echo "round $round, run $i:"; cat "$work/run-$i.log"; } >>"$work/concurrent.log"
  done
  for i in $(seq 1 10); do
    grep -qF "<Project name=\"Template $i\"/>" "$db" 2>/dev/null || lost=$((lost + 1))
  done
done
check "ten postinsts at once: every run of $((rounds * 10)) ends well ($failed_runs failed)" \
  test "$failed_runs" -eq 0
check "ten postinsts at once: no template of $((rounds * 10)) lost ($lost lost)" test "$lost" -eq 0
[ "$failed_runs" -eq 0 ] || sed 's/^/  | /' "$work/concurrent.log"

# A postinst killed at a random moment (kill -9 of its process group, the tool in it): the
# database is the one before or the one after, byte for byte, and the next postinst, as dpkg runs
# it again, ends well, adds the templates and leaves nothing beside the database.
killed=$work/killed/var/lib/tavo-projects/projects.xml
mkdir -p "$(dirname "$killed")"
{
  echo "$declaration"
  echo '<PredefinedProjects>'
  for i in $(seq 1 20000); do echo "  <Project name=\"Base $i\" version=\"1\"/>"; done
  echo '</PredefinedProjects>'
} >"$work/killed-before.xml"
cp "$work/killed-before.xml" "$killed"
TAVO_PROJECTS_DB=$killed sh "$source_dir/examples/postinst" configure </dev/null 2>/dev/null
cp "$killed" "$work/killed-after.xml"
kills=20
old=0
new=0
other=0
rerun_failed=0
for k in $(seq 1 "$kills"); do
  cp "$work/killed-before.xml" "$killed"
  TAVO_PROJECTS_DB=$killed setsid sh "$source_dir/examples/postinst" configure </dev/null \
    >/dev/null 2>&1 &
  group=$!
  sleep "0.0$((RANDOM % 10))"
  kill -9 -- "-$group" 2>/dev/null || true
  wait "$group" 2>/dev/null || true
  if cmp -s "$killed" "$work/killed-before.xml"; then
    old=$((old + 1))
  elif cmp -s "$killed" "$work/killed-after.xml"; then
    new=$((new + 1))
  else
    other=$((other + 1))
  fi
  TAVO_PROJECTS_DB=$killed sh "$source_dir/examples/postinst" configure </dev/null 2>/dev/null ||
    rerun_failed=$((rerun_failed + 1))
  cmp -s "$killed" "$work/killed-after.xml" || rerun_failed=$((rerun_failed + 1))
  [ "$(ls -A "$(dirname "$killed")")" = projects.xml ] || rerun_failed=$((rerun_failed + 1))
done
echo "postinst killed $kills times: the database before $old times, after $new, other $other"
check "a killed postinst leaves the database before or after ($other other)" test "$other" -eq 0
check "the postinst after a kill adds the templates and leaves nothing beside the database" \
  test "$rerun_failed" -eq 0

# On a desktop, where the tool would otherwise open a window.
exec 3< <(exec Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp -noreset 2>/dev/null)
xvfb=$!
read -r -t 30 number <&3
check "postinst on a desktop" env DISPLAY=":$number" timeout 60 sh "$source_dir/examples/postinst" configure
check "prerm on a desktop" env DISPLAY=":$number" timeout 60 sh "$source_dir/examples/prerm" remove
check "the templates are gone again" test "$(count)" -eq 0

# The recipes of the README and the manual page, run as written with their own paths, on a fresh
# system: in a private mount namespace where /var/lib and /usr/share are folders of this test, which
# hold the templates of a package at /usr/share/example-package and, where tavo-projects' package
# is installed, its empty folder /var/lib/tavo-projects.
system=$work/system
namespace=(unshare --mount)
[ "$(id -u)" -eq 0 ] || namespace+=(--map-root-user)
# fresh_system FOLDER COMMAND: runs the shell command with the package's folder (FOLDER yes) or
# without it (no), in the state the runs before left; its output goes to $work/recipe.log.
fresh_system() {
  mkdir -p "$system/var-lib" "$system/usr-share/example-package"
  cp "$source_dir/examples/new-projects.xml" "$system/usr-share/example-package/tavo-projects.xml"
  if [ "$1" = yes ]; then mkdir -p "$system/var-lib/tavo-projects"; fi
  "${namespace[@]}" env -i PATH="$PATH" LC_ALL=C sh -c '
    mount --bind "$1/var-lib" /var/lib && mount --bind "$1/usr-share" /usr/share && cd /tmp &&
      exec sh -e -c "$2"' _ "$system" "$2" >"$work/recipe.log" 2>&1 </dev/null
}
db=$system/var-lib/tavo-projects/projects.xml
fresh() { rm -rf "$system"; }
# The part of a maintainer-script recipe for one script: the lines that name the paths, then those
# after the comment that names the script, up to the next comment.
part() {
  awk -v script="# $2 " '
    /^# / { inside = (index($0, script) == 1); past_paths = 1; next }
    !past_paths || inside { print }' <<<"$1"
}
recipes=("README:$(doc_block "$source_dir/README.md" maintainer-scripts)"
  "manual:$(man_example "$source_dir/man/tavo-projects.1" 2)")
for recipe in "${recipes[@]}"; do
  name=${recipe%%:*}
  text=${recipe#*:}
  postinst=$(part "$text" postinst)
  prerm=$(part "$text" prerm)
  check "$name: the recipe has a postinst and a prerm" \
    test -n "$(grep tavo-projects <<<"$postinst")" -a -n "$(grep tavo-projects <<<"$prerm")"
  fresh
  check "$name: postinst on a fresh system" fresh_system yes "$postinst"
  check "$name: the database holds the templates" test "$(count "$db")" -eq "$expected"
  check "$name: postinst again" fresh_system yes "$postinst"
  check "$name: each template once" test "$(count "$db")" -eq "$expected"
  check "$name: prerm" fresh_system yes "$prerm"
  check "$name: the templates are gone" test "$(count "$db")" -eq 0
  printf '%s\n' "$broken" >"$db"
  check "$name: prerm with a database that does not load ends well" fresh_system yes "$prerm"
  check "$name: that prerm says why" grep -q "Couldn't load target xml file" "$work/recipe.log"
  check "$name: postinst onto it fails" not fresh_system yes "$postinst"
  check "$name: the database that does not load is as it was" test "$(cat "$db")" = "$broken"
  fresh
  check "$name: without tavo-projects' package, postinst fails" not fresh_system no "$postinst"
  check "$name: ... and after mkdir -p /var/lib/tavo-projects, it does not" \
    fresh_system no "mkdir -p /var/lib/tavo-projects
$postinst"
  check "$name: ... and the database holds the templates" test "$(count "$db")" -eq "$expected"
done
fresh
check "manual: the first example runs on a fresh system" \
  fresh_system yes "$(man_example "$source_dir/man/tavo-projects.1" 1)"
check "manual: ... and leaves the database that it made empty" test "$(count "$db")" -eq 0
mkdir "$work/log-example"
cp "$source_dir/examples/new-projects.xml" "$work/log-example/new.xml"
check "manual: the example of a log runs where there is no database" \
  bash -c 'cd "$1" && sh -e -c "$2"' _ "$work/log-example" "$(man_example "$source_dir/man/tavo-projects.1" 3)"
check "manual: ... and the log holds the message" \
  grep -q "successful changed" "$work/log-example/install.log"

finish
