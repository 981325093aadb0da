#!/usr/bin/env bash
# Without GoogleTest, configure says that the tests are off and the tool still builds.
# Usage: configure_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
build=$(mktemp -d)
trap 'rm -rf "$build"' EXIT
log=$(cmake -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON 2>&1)
failed=0
grep -q "GoogleTest not found: the tests are off" <<<"$log" ||
  { echo "FAILED: configure does not say that the tests are off"; echo "$log"; failed=1; }
cmake --build "$build" --target tavo-projects -j "$(nproc)" >/dev/null ||
  { echo "FAILED: the tool does not build without GoogleTest"; failed=1; }
[ "$failed" -eq 0 ] && echo "2 passed, 0 failed" || echo "0 passed, 1 failed"
exit "$failed"
