# The shell tests' count of checks, sourced by them. `check WHAT COMMAND...` runs the command and
# counts it passed, or says that WHAT failed; `fail WHAT [LOG]` counts a failure and shows the log;
# `finish` prints the count as the last line and gives the test's status.
passed=0
failed=0
check() {
  local what=$1
  shift
  if "$@"; then passed=$((passed + 1)); else echo "FAILED: $what"; failed=$((failed + 1)); fi
}
fail() {
  echo "FAILED: $1"
  [ -z "${2:-}" ] || sed 's/^/  | /' "$2"
  failed=$((failed + 1))
}
finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
