#!/usr/bin/env bash
# The library as a user installs and builds against it: `cmake --install` into
# a temporary prefix, then the example C program built with
# `pkg-config --cflags --libs gridspill` (and --static), and with CMake's
# find_package(gridspill), each run on the example workbook and checked
# against the command line's output of the same sheet.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
fail() { echo "install test FAILED: $*" >&2; exit 1; }
# The installed library must be found by the example's run-path alone; a
# caller's LD_LIBRARY_PATH would come before it.
unset LD_LIBRARY_PATH
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" > "$work/install.log" || { cat "$work/install.log" >&2; fail "cmake --install"; }
book=$source/examples/example.xlsx

# What the example must print: the sheets, then the rows and the sum of each
# numeric column of the first sheet, from the command line's output.
expected=$("$prefix/bin/gridspill" -l "$book" | sed -n 's/^ *\([0-9]*\): \(.*\)$/sheet \1: \2/p'
  "$prefix/bin/gridspill" "$book" | awk -F';' '
    { for (i = 1; i <= NF; ++i) if ($i ~ /^-?[0-9.]+$/) { sum[i] += $i; if (i > n) n = i } }
    END { print NR " rows"; for (i = 1; i <= n; ++i) if (sum[i] != 0) printf "column %d: %g\n", i, sum[i] }')

export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
pkg-config --exists gridspill || fail "pkg-config does not find gridspill.pc"
[[ $(pkg-config --modversion gridspill) == "$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")" ]] ||
  fail "gridspill.pc gives version $(pkg-config --modversion gridspill)"
# pkg-config's flags are shell words, escaped where the prefix's path needs it.
flags() {
  local -a words
  eval "words=($(pkg-config "$@" gridspill))" && printf '%s\0' "${words[@]}"
}
mapfile -d '' shared_flags < <(flags --cflags --libs)
mapfile -d '' cflags < <(flags --cflags)
mapfile -d '' static_libs < <(flags --static --libs | grep -zvx -- -lgridspill)
cc -std=c99 -Wall -Wextra -Werror "$source/examples/column_sums.c" "${shared_flags[@]}" \
  -Wl,-rpath,"$prefix/lib" -o "$work/shared" || fail "the example does not build with pkg-config"
[[ $("$work/shared" "$book") == "$expected" ]] || fail "the example printed
$("$work/shared" "$book")
instead of
$expected"
# The prefix's path is compared as a file, not as a pattern.
loaded=$(ldd "$work/shared" | sed -n 's/^[[:space:]]*libgridspill\.so\.0 => \(.*\) (0x[0-9a-f]*)$/\1/p')
[[ -n $loaded && $(readlink -f "$loaded") == "$(readlink -f "$prefix/lib/libgridspill.so.0")" ]] ||
  fail "the example loads '$loaded', not the installed $prefix/lib/libgridspill.so.0; ldd says:
$(ldd "$work/shared")"

# The static library in place of the shared one, its dependencies from --static.
cc -std=c99 "$source/examples/column_sums.c" "${cflags[@]}" "$prefix/lib/libgridspill.a" \
  "${static_libs[@]}" -o "$work/static" 2> "$work/static.log" ||
  { cat "$work/static.log" >&2; fail "the example does not link the static library"; }
ldd "$work/static" | grep -q libgridspill && fail "the static build loads libgridspill"
[[ $("$work/static" "$book") == "$expected" ]] || fail "the statically linked example prints otherwise"

mkdir "$work/consumer"
cat > "$work/consumer/CMakeLists.txt" << CMAKE
cmake_minimum_required(VERSION 3.20)
project(consumer C)
find_package(gridspill 0 REQUIRED)
add_executable(column_sums "$source/examples/column_sums.c")
target_link_libraries(column_sums PRIVATE gridspill::gridspill)
CMAKE
cmake -S "$work/consumer" -B "$work/consumer/build" -DCMAKE_PREFIX_PATH="$prefix" > "$work/consumer.log" &&
  cmake --build "$work/consumer/build" >> "$work/consumer.log" ||
  { cat "$work/consumer.log" >&2; fail "find_package(gridspill) does not build the example"; }
[[ $("$work/consumer/build/column_sums" "$book") == "$expected" ]] || fail "the CMake-built example prints otherwise"
echo "install test: installed into a prefix, the example builds with pkg-config (shared and static) and CMake, and prints the command line's figures"
