#!/usr/bin/env bash
# Runs every public test ROM headless and prints one table: ROM, expected result, what
# the runner saw. The expectations are tests/data/conformance.tsv, which conformance_test
# checks in every `make test`.
#
#   tools/conformance.sh BUILD_DIR [TEST_ROM_DIR]
set -uo pipefail
build=${1:-build}
roms=${2:-$(dirname "$0")/../tests/data}
runner="$build/rom_runner"
expected_file="$(dirname "$0")/../tests/data/conformance.tsv"
[ -x "$runner" ] || { echo "missing $runner (build first)" >&2; exit 1; }
[ -d "$roms" ] || { echo "no test ROMs at $roms" >&2; exit 1; }

shots="$build/conformance"
mkdir -p "$shots"
printf '%-48s | %-28s | %s\n' "ROM" "expected" "got"
printf '%-48s-+-%-28s-+-%s\n' "$(printf '%.0s-' {1..48})" "$(printf '%.0s-' {1..28})" "------"
unexpected=0
while IFS= read -r rom; do
  rel=${rom#"$roms"/}
  line=$(awk -F'\t' -v r="$rel" '$1 == r { print; exit }' "$expected_file")
  expect=$(echo "$line" | cut -f2)
  pattern=$(echo "$line" | cut -f3)
  frames=$(echo "$line" | cut -f4)
  [ -n "$frames" ] || frames=1200
  out=$("$runner" --frames "$frames" --screenshot "$shots/$(basename "$rom" .nes).bmp" "$rom" 2>&1)
  status=$(echo "$out" | sed -n 's/^status: //p')
  text=$(echo "$out" | sed -n 's/^text: //p')
  got="$status; ${text:0:90}"
  mark=""
  if [ -n "$pattern" ] && ! echo "$status $text" | grep -qF -- "$pattern"; then
    mark=" (UNEXPECTED)"
    unexpected=$((unexpected + 1))
  fi
  printf '%-48s | %-28s | %s%s\n' "$rel" "${expect:-?}" "$got" "$mark"
done < <(find "$roms" -name '*.nes' | sort)
echo
echo "$unexpected unexpected result(s); screenshots in $shots"
[ "$unexpected" -eq 0 ]
