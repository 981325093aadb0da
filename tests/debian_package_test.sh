#!/usr/bin/env bash
# `cpack -G DEB` makes a package with the tool, its manual page, a bash completion and a
# copyright file, and lintian finds no error in it. Usage: debian_package_test.sh BUILD_DIR
set -euo pipefail
build=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$build" && cpack -G DEB -B "$out" >"$out/cpack.log" 2>&1) || { cat "$out/cpack.log"; exit 1; }
deb=$(ls "$out"/tavo-projects_*.deb)
contents=$(dpkg-deb -c "$deb")
passed=0
failed=0
for path in ./usr/bin/tavo-projects ./usr/share/man/man1/tavo-projects.1.gz \
  ./usr/share/bash-completion/completions/tavo-projects ./usr/share/doc/tavo-projects/copyright \
  ./usr/share/doc/tavo-projects/changelog.gz; do
  if grep -qF " $path" <<<"$contents"; then
    passed=$((passed + 1))
  else
    echo "FAILED: the package lacks $path"
    failed=$((failed + 1))
  fi
done
if dpkg-deb -f "$deb" Depends | grep -q libxml2; then
  passed=$((passed + 1))
else
  echo "FAILED: the package does not depend on libxml2"
  failed=$((failed + 1))
fi
# lintian as root warns that it should not be run so; its findings are what count.
report=$(lintian --allow-root --tag-display-limit 0 "$deb" 2>&1 || true)
echo "$report"
if grep -q "^E:" <<<"$report"; then
  echo "FAILED: lintian reports errors"
  failed=$((failed + 1))
else
  passed=$((passed + 1))
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
