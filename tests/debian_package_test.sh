#!/usr/bin/env bash
# scripts/package makes a Debian package with the tool, its manual page, a bash completion, the
# copyright and the changelog; the tool in it is built with the distribution's hardening flags,
# and lintian's pedantic checks find nothing to fix in it. Usage: debian_package_test.sh SOURCE_DIR
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
source_dir=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$source_dir/scripts/package" "$out/build" >"$out/package.log" 2>&1 || {
  cat "$out/package.log"
  exit 1
}
deb=$(ls "$out"/build/tavo-projects_*.deb)
contents=$(dpkg-deb -c "$deb")
for path in ./usr/bin/tavo-projects ./usr/share/man/man1/tavo-projects.1.gz \
  ./usr/share/bash-completion/completions/tavo-projects ./usr/share/doc/tavo-projects/copyright \
  ./usr/share/doc/tavo-projects/changelog.gz; do
  check "the package holds $path" grep -qF " $path" <<<"$contents"
done
check "the package depends on libxml2" grep -q libxml2 <<<"$(dpkg-deb -f "$deb" Depends)"

# What dpkg-buildflags' hardening gives: a position-independent executable, read-only
# relocations bound at start, fortified calls and a stack protector.
dpkg-deb -x "$deb" "$out/root"
tool=$out/root/usr/bin/tavo-projects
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
finish
