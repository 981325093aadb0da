#!/usr/bin/env bash
# Runs two builds of the tool on the same inputs and counts where they write the same bytes and
# end with the same status: every pair folder under PAIRS (target.xml, source.xml, mode) and each
# format fixture (FORMAT/NAME.xml with add-source.xml and remove-source.xml).
# Usage: same_bytes.sh OLD_BINARY NEW_BINARY PAIRS FORMAT
set -uo pipefail
old=$1 new=$2 pairs=$3 format=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
runs=0 same=0
differ=()

# Runs both builds on copies of TARGET with SOURCE in MODE; LABEL names the case.
compare() {
  local label=$1 mode=$2 target=$3 source=$4 old_status new_status
  cp "$target" "$work/old.xml"
  cp "$target" "$work/new.xml"
  TAVO_NONINTERACTIVE=1 "$old" "$mode" "$work/old.xml" "$source" >/dev/null 2>&1
  old_status=$?
  TAVO_NONINTERACTIVE=1 "$new" "$mode" "$work/new.xml" "$source" >/dev/null 2>&1
  new_status=$?
  runs=$((runs + 1))
  if [ "$old_status" -eq "$new_status" ] && cmp -s "$work/old.xml" "$work/new.xml"; then
    same=$((same + 1))
  else
    differ+=("$label ($mode): status $old_status then $new_status")
  fi
}

for dir in "$pairs"/*/; do
  compare "$(basename "$dir")" "$(tr -d '\n' <"$dir/mode")" "$dir/target.xml" "$dir/source.xml"
done
for fixture in "$format"/*.xml; do
  case $(basename "$fixture") in *-source.xml | *.add.xml | *.remove.xml) continue ;; esac
  for mode in add remove; do
    compare "$(basename "$fixture")" "$mode" "$fixture" "$format/$mode-source.xml"
  done
done
echo "same bytes and status: $same of $runs runs"
for line in "${differ[@]}"; do echo "  differs: $line"; done
[ "$same" -eq "$runs" ]
