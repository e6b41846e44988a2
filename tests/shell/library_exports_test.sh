#!/usr/bin/env bash
# The shared library's face: its SONAME, the symbols it exports (the
# header's functions, every one, and nothing else), and the header itself,
# valid C99 and C++ with every warning an error.
# Usage: library_exports_test.sh LIBRARY HEADER
set -euo pipefail
library=$1 header=$2
fail() { echo "library exports test FAILED: $*" >&2; exit 1; }

soname=$(objdump -p "$library" | awk '$1 == "SONAME" { print $2 }')
[[ $soname == libgridspill.so.0 ]] || fail "the SONAME is '$soname'"

exported=$(nm -D --defined-only "$library" | awk '$2 != "A" { sub(/@.*/, "", $3); print $3 }' | sort)
declared=$(sed -n 's/^GRIDSPILL_API [^(]*[ *]\(gridspill_[a-z_]*\)(.*/\1/p' "$header" | sort)
[[ -n $declared ]] || fail "no function found in $header"
[[ $exported == "$declared" ]] || fail "the library exports
$exported
where the header declares
$declared"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '#include "gridspill.h"\nint main(void) { return gridspill_version() == 0; }\n' > "$work/c.c"
cc -std=c99 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I "$(dirname "$header")" "$work/c.c" ||
  fail "the header is not valid C99"
cp "$work/c.c" "$work/cpp.cpp"
c++ -std=c++11 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I "$(dirname "$header")" "$work/cpp.cpp" ||
  fail "the header is not valid C++"
echo "library exports test: $soname exports the $(wc -l <<< "$declared") functions of gridspill.h and nothing else"
