#!/usr/bin/env bash
# Runs the commands of the README's "Batch use" section as written, on a folder
# of copies of the example workbook (names with blanks and a quote among them) where one
# copy is damaged and one holds the separator in a cell: the good copies must
# convert, the two failures be seen with their own exit statuses.
#   readme_batch_test.sh README GRIDSPILL EXAMPLE
set -euo pipefail
readme=$(realpath "$1") binary=$(realpath "$2") example=$(realpath "$3")
export LC_ALL=C

failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

# The indented code blocks of the section, one per element.
mapfile -d '' blocks < <(awk '
  /^## / { inside = ($0 == "## Batch use"); next }
  !inside { next }
  /^    / { block = block substr($0, 5) "\n"; next }
  block != "" { printf "%s%c", block, 0; block = "" }
  END { if (block != "") printf "%s%c", block, 0 }' "$readme")
if [[ ${#blocks[@]} -ne 3 ]]; then
  echo "FAILED: the Batch use section should hold three commands (convert, convert with a failure list, list sheets); found ${#blocks[@]}" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
ln -s "$binary" "$work/bin/gridspill"
export PATH="$work/bin:$PATH"

# A copy of the example with a semicolon, the default separator, in cell B2.
mkdir "$work/unpacked"
(cd "$work/unpacked" && unzip -q "$example" &&
  sed -i 's|<t>Apples</t>|<t>Apples; red</t>|' xl/sharedStrings.xml && grep -q 'Apples; red' xl/sharedStrings.xml &&
  zip -q -X -r "$work/semicolon.xlsx" '[Content_Types].xml' _rels xl)

# make_books: a fresh books/ folder under the current directory.
good=("books/a.xlsx" "books/b.xlsx" "books/sub folder/it's c d.xlsx")
make_books() {
  rm -rf books
  mkdir -p "books/sub folder"
  for book in "${good[@]}"; do cp "$example" "$book"; done
  head -c 2000 "$example" > books/broken.xlsx
  cp "$work/semicolon.xlsx" books/semicolon.xlsx
}
expected=$(gridspill "$example")
semicolon_before_failure=$(gridspill "$work/semicolon.xlsx" 2> /dev/null || true)
check_good_outputs() {
  local book
  for book in "${good[@]}"; do
    [[ -f ${book%.xlsx}.csv ]] || { fail "$1: no ${book%.xlsx}.csv"; continue; }
    [[ $(cat "${book%.xlsx}.csv") == "$expected" ]] || fail "$1: ${book%.xlsx}.csv is not the example's conversion"
  done
}

# 1: each workbook to its own .csv on all cores.
mkdir "$work/convert" && cd "$work/convert" && make_books
status=0
bash -c "${blocks[0]}" > stdout 2> stderr || status=$?
[[ $status -eq 123 ]] || fail "convert: xargs ended with status $status, not 123 (some conversion failed)"
check_good_outputs convert
[[ -f books/broken.csv && ! -s books/broken.csv ]] || fail "convert: books/broken.csv is not there and empty"
[[ -f books/semicolon.csv && $(cat books/semicolon.csv) == "$semicolon_before_failure" ]] ||
  fail "convert: books/semicolon.csv does not hold the lines before the failing cell"
grep -q "^gridspill: fatal: Can't open books/broken.xlsx: " stderr || fail "convert: no fatal stop for broken.xlsx on stderr"
grep -q "^Error: Cell B2 contains separator char" stderr || fail "convert: no error for semicolon.xlsx's cell B2 on stderr"
[[ ! -s stdout ]] || fail "convert: wrote on standard output"

# 2: the same, with the failures listed by exit status.
mkdir "$work/statuses" && cd "$work/statuses" && make_books
status=0
bash -c "${blocks[1]}" 2> stderr || status=$?
[[ $status -eq 0 ]] || fail "statuses: ended with status $status"
check_good_outputs statuses
[[ -f failed.tsv && $(sort failed.tsv) == $'1\tbooks/semicolon.xlsx\n101\tbooks/broken.xlsx' ]] ||
  fail "statuses: failed.tsv holds '$(cat failed.tsv 2> /dev/null)', not the two failures with statuses 1 and 101"
[[ ! -e books/broken.csv && ! -e books/semicolon.csv ]] || fail "statuses: the .csv of a failed workbook was left"

# 3: every sheet of every workbook.
mkdir "$work/sheets" && cd "$work/sheets" && make_books
status=0
bash -c "${blocks[2]}" > stdout 2> stderr || status=$?
[[ $status -eq 0 ]] || fail "sheets: ended with status $status"
listed=$(printf '%s\n' "${good[@]}" books/semicolon.xlsx | sort | awk '{ print $0 "\t0\tSales"; print $0 "\t1\tNotes" }')
[[ $(cat stdout) == "$listed" ]] || fail "sheets: listed
$(cat stdout)
instead of
$listed"
grep -q "^gridspill: fatal: Can't open books/broken.xlsx: " stderr || fail "sheets: no fatal stop for broken.xlsx on stderr"

if (( failures )); then
  exit 1
fi
echo "the README's batch commands: three good copies converted and listed; the damaged one (101) and the one holding the separator (1) told apart"
