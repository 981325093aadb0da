# The shell tests' count of checks, sourced by them. `check WHAT COMMAND...` runs the command and
# counts it passed, or says that WHAT failed; `fail WHAT [LOG]` counts a failure and shows the log;
# `finish` prints the count as the last line and gives the test's status. `doc_block` and
# `man_example` give a recipe of the README or the manual page as a reader sees it.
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

# The lines of the N-th (first unless given) fenced block after a line `<!-- test: NAME -->` in the
# Markdown file FILE: doc_block FILE NAME [N].
doc_block() {
  awk -v name="<!-- test: $2 -->" -v nth="${3:-1}" '
    $0 == name { seen++; armed = (seen == nth); next }
    armed && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }' "$1"
}

# The N-th example of the manual page PAGE's EXAMPLES, as man shows it: man_example PAGE N.
man_example() {
  LC_ALL=C MANWIDTH=200 man -l "$1" 2>/dev/null | col -bx | awk -v nth="$2" '
    /^[A-Z]/ { section = $0; next }
    section != "EXAMPLES" { next }
    /^              / { if (!inside) { seen++; inside = 1 } if (seen == nth) print substr($0, 15); next }
    { inside = 0 }'
}
