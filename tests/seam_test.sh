#!/usr/bin/env bash
# The platform seam is the one way to the operating system: no product file but the platform's
# own implementations (*_posix.*, *_windows.*) includes a system header, no other header carries
# a system type, and libxml2 is seen in xml/ alone. Usage: seam_test.sh SOURCE_DIR
set -uo pipefail
cd "$1"
product=$(git ls-files 'app/*' 'xml/*' 'projects/*' 'platform/*' 2>/dev/null |
  grep -E '\.(cpp|h)$' | grep -vE '_test\.cpp$|_(posix|windows)\.(cpp|h)$')
[ -n "$product" ] || product=$(find app xml projects platform -name '*.cpp' -o -name '*.h' |
  grep -vE '_test\.cpp$|_(posix|windows)\.(cpp|h)$')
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
echo "$((3 - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
