#!/usr/bin/env bash
# Runs the commands of the README's "Batch use" section as written, on a folder
# of copies of the example workbook (names with blanks and a quote among them) where one
# copy is damaged and one holds the separator in a cell: the good copies must
# convert, the two failures be seen with their own exit statuses. Its loop over
# the sheets of one workbook must write every sheet once, also where sheet names
# look like positions ("1", "2", "3"; a "0" that is not the first) or begin with "-".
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
if [[ ${#blocks[@]} -ne 4 ]]; then
  echo "FAILED: the Batch use section should hold four commands (convert, convert with a failure list, list sheets, convert every sheet); found ${#blocks[@]}" >&2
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

# make_book OUT NAME...: a workbook of one sheet per NAME, in that order, each holding in A1 the
# text "sheet POSITION named NAME"; inline strings, no styles (the reader needs none).
xml_text() { sed 's/&/\&amp;/g; s/</\&lt;/g; s/>/\&gt;/g; s/"/\&quot;/g' <<< "$1"; }
make_book() {
  local out=$1 parts i=0 name sheets="" relationships="" overrides=""
  shift
  parts=$(mktemp -d "$work/parts.XXXXXX")
  mkdir -p "$parts/_rels" "$parts/xl/_rels" "$parts/xl/worksheets"
  local ns=http://schemas.openxmlformats.org
  for name in "$@"; do
    i=$((i + 1))
    name=$(xml_text "$name")
    sheets+="<sheet name=\"$name\" sheetId=\"$i\" r:id=\"rId$i\"/>"
    relationships+="<Relationship Id=\"rId$i\" Type=\"$ns/officeDocument/2006/relationships/worksheet\" Target=\"worksheets/sheet$i.xml\"/>"
    overrides+="<Override PartName=\"/xl/worksheets/sheet$i.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
    printf '%s' "<worksheet xmlns=\"$ns/spreadsheetml/2006/main\"><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t xml:space=\"preserve\">sheet $((i - 1)) named $name</t></is></c></row></sheetData></worksheet>" \
      > "$parts/xl/worksheets/sheet$i.xml"
  done
  printf '%s' "<Types xmlns=\"$ns/package/2006/content-types\"><Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" ContentType=\"application/xml\"/><Override PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>$overrides</Types>" \
    > "$parts/[Content_Types].xml"
  printf '%s' "<Relationships xmlns=\"$ns/package/2006/relationships\"><Relationship Id=\"rId1\" Type=\"$ns/officeDocument/2006/relationships/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>" \
    > "$parts/_rels/.rels"
  printf '%s' "<workbook xmlns=\"$ns/spreadsheetml/2006/main\" xmlns:r=\"$ns/officeDocument/2006/relationships\"><sheets>$sheets</sheets></workbook>" \
    > "$parts/xl/workbook.xml"
  printf '%s' "<Relationships xmlns=\"$ns/package/2006/relationships\">$relationships</Relationships>" \
    > "$parts/xl/_rels/workbook.xml.rels"
  rm -f "$out"
  (cd "$parts" && zip -q -X -r - '[Content_Types].xml' _rels xl) > "$out"
}

# 4: every sheet of one workbook, each to sheet-POSITION.csv.
every_sheet() {
  local label=$1 i
  shift
  rm -rf "$work/every" && mkdir "$work/every" && cd "$work/every"
  make_book book.xlsx "$@"
  gridspill -l book.xlsx > /dev/null || { fail "$label: the workbook built does not list"; return; }
  status=0
  bash -c "${blocks[3]}" > stdout 2> stderr || status=$?
  [[ $status -eq 0 && ! -s stderr && ! -s stdout ]] ||
    fail "$label: the loop ended with status $status, writing '$(cat stdout stderr)'"
  for i in $(seq 0 $(($# - 1))); do
    local name=${*:i+1:1}
    [[ -f sheet-$i.csv && $(cat "sheet-$i.csv") == "sheet $i named $name" ]] ||
      fail "$label: sheet-$i.csv holds '$(cat "sheet-$i.csv" 2> /dev/null)', not sheet $i (named '$name')"
  done
  local written
  written=$(find . -name 'sheet-*.csv' | wc -l)
  [[ $written -eq $# ]] || fail "$label: wrote $written files for $# sheets"
}
every_sheet "sheets named like positions" 1 2 3
every_sheet "a sheet named 0 that is not the first" Intro 0 Data
every_sheet "names with blanks, dashes and markup" " lead" "trail " "-x" "--trim" "=eq" "R&D <1>" "it's \"q\"" '$(x)' "10"
mkdir "$work/example" && cd "$work/example" && cp "$example" book.xlsx
bash -c "${blocks[3]}" || fail "example: the loop ended with status $?"
[[ $(cat sheet-0.csv) == "$expected" && $(cat sheet-1.csv) == "$(gridspill -w Notes "$example")" ]] ||
  fail "example: sheet-0.csv and sheet-1.csv are not its sheets Sales and Notes"

if (( failures )); then
  exit 1
fi
echo "the README's batch commands: three good copies converted and listed; the damaged one (101) and the one holding the separator (1) told apart; every sheet of a workbook written once, also when named like positions"
