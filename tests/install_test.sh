#!/usr/bin/env bash
# `cmake --install` puts the tool and its man page in place, and the page renders cleanly.
set -euo pipefail
build=$1
source_dir=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/tavo-projects"
test -f "$prefix/share/man/man1/tavo-projects.1.gz"
test -f "$prefix/share/bash-completion/completions/tavo-projects"
warnings=$(groff -ww -man -Tutf8 -z "$source_dir/man/tavo-projects.1" 2>&1)
if [ -n "$warnings" ]; then
  echo "groff warnings: $warnings"
  exit 1
fi
page=$(MANWIDTH=80 man -l "$prefix/share/man/man1/tavo-projects.1.gz" 2>&1 | col -b)
for expected in "tavo-projects add TARGET SOURCE" "EXIT STATUS" "Could not save 'TARGET'." \
  "ENVIRONMENT" "TAVO_NONINTERACTIVE" "DEBIAN_FRONTEND" "SEE ALSO" "/var/lib/tavo-projects"; do
  grep -qF -- "$expected" <<<"$page" || { echo "man page lacks: $expected"; exit 1; }
done
echo "1 passed, 0 failed"
