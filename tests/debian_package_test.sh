#!/usr/bin/env bash
# scripts/package makes a Debian package with the tool, its manual page, a bash completion, the
# copyright, the changelog, the examples and the folder of the system's database; the tool in it
# is built with the distribution's hardening flags, and lintian's pedantic checks find nothing to
# fix in it. Then the package and one of templates, whose maintainer scripts are the examples it
# ships, go through dpkg as a system takes them. That changes the machine's dpkg database: it
# runs as root (or with sudo that asks for no password) where tavo-projects is not installed, and
# leaves both packages purged. Usage: debian_package_test.sh SOURCE_DIR
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
source_dir=$1
out=$(mktemp -d)
templates_package=tavo-projects-test-templates
installed_here=()
cleanup() {
  local pkg
  for pkg in "${installed_here[@]}"; do dpkg_run -P "$pkg" >/dev/null 2>&1 || true; done
  rm -rf "$out"
}
trap cleanup EXIT
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo -n)
# dpkg as root, its output in $out/dpkg.log; it waits while another dpkg or apt holds the lock.
dpkg_run() {
  local status
  for _ in $(seq 1 120); do
    status=0
    "${as_root[@]}" env -u TAVO_PROJECTS_DB -u TAVO_PROJECTS_TEMPLATES DEBIAN_FRONTEND=noninteractive \
      dpkg "$@" </dev/null >"$out/dpkg.log" 2>&1 || status=$?
    [ "$status" -ne 0 ] && grep -q 'is locked by another process' "$out/dpkg.log" || return "$status"
    sleep 1
  done
  return "$status"
}
"$source_dir/scripts/package" "$out/build" >"$out/package.log" 2>&1 || {
  cat "$out/package.log"
  exit 1
}
deb=$(ls "$out"/build/tavo-projects_*.deb)
contents=$(dpkg-deb -c "$deb")
for path in ./usr/bin/tavo-projects ./usr/share/man/man1/tavo-projects.1.gz \
  ./usr/share/bash-completion/completions/tavo-projects ./usr/share/doc/tavo-projects/copyright \
  ./usr/share/doc/tavo-projects/changelog.gz ./usr/share/doc/tavo-projects/examples/postinst \
  ./usr/share/doc/tavo-projects/examples/prerm \
  ./usr/share/doc/tavo-projects/examples/windows/template-installer.nsi ./var/lib/tavo-projects/; do
  check "the package holds $path" grep -qF " $path" <<<"$contents"
done
check "the package depends on libxml2" grep -q libxml2 <<<"$(dpkg-deb -f "$deb" Depends)"
check "the package recommends bash-completion, which loads its completion" \
  test "$(dpkg-deb -f "$deb" Recommends)" = bash-completion

# What dpkg-buildflags' hardening gives: a position-independent executable, read-only
# relocations bound at start, fortified calls and a stack protector.
dpkg-deb -x "$deb" "$out/unpacked"
tool=$out/unpacked/usr/bin/tavo-projects
check "the tool is position-independent" grep -q "Position-Independent" <<<"$(readelf -h "$tool")"
check "the tool has read-only relocations" grep -q GNU_RELRO <<<"$(readelf -lW "$tool")"
check "the tool binds its symbols at start" grep -q BIND_NOW <<<"$(readelf -dW "$tool")"
symbols=$(readelf --dyn-syms -W "$tool")
check "the tool calls fortified functions" grep -qE "__[a-z]+_chk" <<<"$symbols"
check "the tool has a stack protector" grep -q __stack_chk_fail <<<"$symbols"
check "the tool runs" test "$("$tool" --version)" = "tavo-projects $(dpkg-deb -f "$deb" Version)"

# Every tag lintian's pedantic, informational and experimental checks give is shown; errors,
# warnings, pedantic tags and a missing hardening feature fail. lintian as root warns that it
# should not be run so; its findings are what count.
report=$(lintian --allow-root --pedantic --display-info --display-experimental \
  --tag-display-limit 0 "$deb" 2>&1) || true
[ -z "$report" ] || echo "$report"
check "lintian finds nothing to fix" test -z "$(grep -E '^(E|W|P): |^I: .*hardening-' <<<"$report")"

# Under dpkg. The templates' package, in the versions that the cases below install: its
# maintainer scripts are the examples that the tool's package ships, as they stand.
examples=$out/unpacked/usr/share/doc/tavo-projects/examples
templates_file=/usr/share/example-package/tavo-projects.xml
db=/var/lib/tavo-projects/projects.xml
# templates_deb VERSION NAME...: builds version VERSION, whose templates are the NAMEs; with
# $preinst set, that is its preinst's command.
templates_deb() {
  local version=$1 tree=$out/templates-$1
  shift
  mkdir -p "$tree/DEBIAN" "$tree${templates_file%/*}"
  cat >"$tree/DEBIAN/control" <<CONTROL
Package: $templates_package
Version: $version
Architecture: all
Maintainer: The tavo-projects developers <tavo-projects@example.invalid>
Depends: tavo-projects
Description: project templates of the tavo-projects package test
CONTROL
  install -m 755 "$examples/postinst" "$examples/prerm" "$tree/DEBIAN/"
  if [ -n "${preinst:-}" ]; then
    printf '#!/bin/sh\n%s\n' "$preinst" >"$tree/DEBIAN/preinst"
    chmod 755 "$tree/DEBIAN/preinst"
  fi
  {
    echo "<Projects>"
    local name
    for name in "$@"; do echo "  <Project name=\"$name\" version=\"$version\"/>"; done
    echo "</Projects>"
  } >"$tree$templates_file"
  dpkg-deb --root-owner-group -b "$tree" "$out/templates_$version.deb" >/dev/null
}
templates_deb 1 Console Library
templates_deb 2 Library Firmware
preinst="exit 1" templates_deb 3 Firmware
# The database holds exactly the projects "$@", one each, in that order.
holds() {
  local expected= name
  for name in "$@"; do expected+="$name,"; done
  test "$(sed -n 's/.*<Project name="\([^"]*\)" version="\([^"]*\)".*/\1 \2/p' "$db" | tr '\n' ,)" \
    = "$expected"
}
state() { dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null || echo not-installed; }
said() { grep -q -- "$1" "$out/dpkg.log"; }
not() { ! "$@"; }
# step WHAT DPKG-ARGUMENTS...: a dpkg run that must end well; its log is shown where it does not.
step() {
  local what=$1
  shift
  if dpkg_run "$@"; then passed=$((passed + 1)); else fail "$what" "$out/dpkg.log"; fi
}

# Runs of this test on one machine share its dpkg database and /var/lib/tavo-projects: they take
# turns, each from here to its purge.
lock_dir=/run/lock
[ -w "$lock_dir" ] || lock_dir=${TMPDIR:-/tmp}
exec 9>>"$lock_dir/tavo-projects-debian-package-test.lock"
flock 9
if [ "$(state tavo-projects)" != not-installed ] || [ -e /var/lib/tavo-projects ]; then
  fail "under dpkg: tavo-projects or /var/lib/tavo-projects is on this machine already; the test \
installs its own and would replace it (dpkg -P tavo-projects $templates_package, then again)"
elif ! "${as_root[@]}" true 2>/dev/null; then
  fail "under dpkg: needs root, or sudo without a password"
else
  installed_here=("$templates_package" tavo-projects)
  step "the tool's package installs" -i "$deb"
  check "it makes the folder of the database, empty" test -z "$(ls -A /var/lib/tavo-projects)"
  check "the folder is the package's" grep -qx "tavo-projects: /var/lib/tavo-projects" \
    <<<"$(dpkg -S /var/lib/tavo-projects 2>/dev/null)"
  step "install" -i "$out/templates_1.deb"
  check "the install made the database and added its templates" holds "Console 1" "Library 1"
  check "the database starts with an XML declaration" \
    test "$(head -n 1 "$db")" = '<?xml version="1.0" encoding="UTF-8"?>'
  step "reinstall" -i "$out/templates_1.deb"
  check "the reinstall holds each template once" holds "Console 1" "Library 1"
  step "upgrade" -i "$out/templates_2.deb"
  check "the upgrade dropped what v2 no longer ships, and kept what both ship" \
    holds "Library 2" "Firmware 2"
  step "downgrade" -i "$out/templates_1.deb"
  check "the downgrade holds what v1 ships" holds "Console 1" "Library 1"
  check "an upgrade whose preinst fails fails" not dpkg_run -i "$out/templates_3.deb"
  check "... and the version installed before has its templates back" holds "Console 1" "Library 1"
  check "... and stays installed" test "$(state "$templates_package")" = installed
  step "remove" -r "$templates_package"
  check "the remove took its templates out" holds
  step "install again" -i "$out/templates_1.deb"
  cp "$db" "$out/good.xml"
  printf '<PredefinedProjects>\n' | "${as_root[@]}" tee "$db" >/dev/null
  step "remove while the database does not load ends well" -r "$templates_package"
  check "... and says why" said "Couldn't load target xml file"
  check "... and that the removal goes on" said "dpkg goes on"
  check "... and the package is gone" test "$(state "$templates_package")" = not-installed
  check "... and the database is as it was" test "$(cat "$db")" = '<PredefinedProjects>'
  "${as_root[@]}" cp "$out/good.xml" "$db"
  step "purge of the templates' package" -P "$templates_package"
  check "the purge leaves no trace of it" test "$(state "$templates_package")" = not-installed
  step "remove of the tool's package" -r tavo-projects
  check "the remove keeps the database" holds "Console 1" "Library 1"
  step "purge of the tool's package" -P tavo-projects
  check "the purge deletes the database and its folder" test ! -e /var/lib/tavo-projects
  check "the purge leaves no trace of the tool" test "$(state tavo-projects)" = not-installed
fi
finish
