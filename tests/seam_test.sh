#!/usr/bin/env bash
# The platform seam is the one way to the operating system: no product file but the platform's
# own implementations (*_posix.*, *_windows.*) includes a system header, no other header carries
# a system type, libxml2 is seen in xml/ alone, and what xml/ keeps to itself (xml/internal/) is
# included nowhere else, not even by its public headers; test support (platform/testing/) is no
# part of the product, and no product file includes it. Usage: seam_test.sh SOURCE_DIR
set -uo pipefail
cd "$1"
product=$(git ls-files 'app/*' 'base/*' 'xml/*' 'projects/*' 'platform/*' 2>/dev/null |
  grep -E '\.(cpp|h)$' | grep -vE '_test\.cpp$|_(posix|windows)\.(cpp|h)$|^platform/testing/')
[ -n "$product" ] || product=$(find app base xml projects platform -name '*.cpp' -o -name '*.h' |
  grep -vE '_test\.cpp$|_(posix|windows)\.(cpp|h)$|^platform/testing/')
failed=0
system_headers=$(grep -nE '#include <(unistd|fcntl|spawn|termios|dirent|signal|poll|pty|pwd|grp|dlfcn|windows)\.h>|#include <sys/|#include <csignal>' $product)
if [ -n "$system_headers" ]; then
  echo "FAILED: system headers outside the platform's implementations:"
  echo "$system_headers"
  failed=$((failed + 1))
fi
system_types=$(grep -nwE 'ssize_t|mode_t|uid_t|gid_t|pid_t|off_t|HANDLE|DWORD' $(grep '\.h$' <<<"$product"))
if [ -n "$system_types" ]; then
  echo "FAILED: system types in headers outside the platform's implementations:"
  echo "$system_types"
  failed=$((failed + 1))
fi
libxml=$(grep -nE '#include <libxml/' $(grep -v '^xml/' <<<"$product"))
if [ -n "$libxml" ]; then
  echo "FAILED: libxml2 outside xml/:"
  echo "$libxml"
  failed=$((failed + 1))
fi
internal=$(grep -nE '#include "xml/internal/' $(grep -v '^xml/internal/' <<<"$product" |
  grep -vE '^xml/[a-z_]+\.cpp$'))
if [ -n "$internal" ]; then
  echo "FAILED: the XML layer's internals included from outside it, or by its public headers:"
  echo "$internal"
  failed=$((failed + 1))
fi
public_libxml=$(grep -nE '#include <libxml/' xml/*.h)
if [ -n "$public_libxml" ]; then
  echo "FAILED: libxml2 in a public header of the XML layer:"
  echo "$public_libxml"
  failed=$((failed + 1))
fi
# The platform's own implementations count too: the product links no test support.
test_support=$(grep -nE '#include "platform/testing/' $product $(git ls-files 'platform/*' 2>/dev/null |
  grep -E '_(posix|windows)\.(cpp|h)$'))
if [ -n "$test_support" ]; then
  echo "FAILED: test support included by the product:"
  echo "$test_support"
  failed=$((failed + 1))
fi
echo "$((6 - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
