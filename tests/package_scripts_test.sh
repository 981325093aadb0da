#!/usr/bin/env bash
# The example postinst and prerm, as dpkg runs them: on a fresh system (no database yet), again
# on an upgrade, when the database is gone, in a pseudo-terminal and on a desktop, and never
# waiting for a person. Usage: package_scripts_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
build=$1
source_dir=$2
work=$(mktemp -d)
xvfb=
trap '[ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT

export PATH="$build:/usr/bin:/bin"
export TAVO_PROJECTS_DB="$work/var/lib/tavo-projects/projects.xml"
export TAVO_PROJECTS_TEMPLATES="$work/templates.xml"
cp "$source_dir/examples/new-projects.xml" "$TAVO_PROJECTS_TEMPLATES"
unset TAVO_NONINTERACTIVE DEBIAN_FRONTEND
count() { grep -c "<Project " "$TAVO_PROJECTS_DB" || true; }
expected=$(grep -c "<Project " "$TAVO_PROJECTS_TEMPLATES")

# Runs one maintainer script in a pseudo-terminal, where the tool would otherwise wait for Enter.
in_terminal() {
  timeout 60 script -qec "sh $source_dir/examples/$1 $2" /dev/null </dev/null >"$work/out.log" 2>&1
}

check "postinst on a fresh system" in_terminal postinst configure
check "the database holds the templates" test "$(count)" -eq "$expected"
check "postinst again, as on an upgrade" in_terminal postinst configure
check "each template once" test "$(count)" -eq "$expected"
check "prerm" in_terminal prerm remove
check "the templates are gone" test "$(count)" -eq 0
rm -f "$TAVO_PROJECTS_DB"
check "prerm with the database gone" in_terminal prerm remove

# On a desktop, where the tool would otherwise open a window.
exec 3< <(exec Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp 2>/dev/null)
xvfb=$!
read -r -t 30 number <&3
check "postinst on a desktop" env DISPLAY=":$number" timeout 60 sh "$source_dir/examples/postinst" configure
check "prerm on a desktop" env DISPLAY=":$number" timeout 60 sh "$source_dir/examples/prerm" remove
check "the templates are gone again" test "$(count)" -eq 0

finish
