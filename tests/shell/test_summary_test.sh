#!/usr/bin/env bash
# The summary of scripts/test read from real runs: a small GoogleTest suite
# built here and run by ctest, with tests that pass, fail and skip (with and
# without a reason), gives its counts and the skips' reasons; a fuzz log in
# the form scripts/fuzz writes gives its targets; times read as written.
#   test_summary_test.sh <scripts/test-summary> <scripts/fuzz>
set -euo pipefail
summary=$1
fuzz_script=$2
# shellcheck source=../../scripts/test-summary
source "$summary"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
expect() {  # what, got, expected
  if [[ $2 != "$3" ]]; then
    printf 'FAILED: %s\n  got:      %s\n  expected: %s\n' "$1" "$2" "$3"
    failures=$((failures + 1))
  fi
}

mkdir -p "$work/suite"
cat > "$work/suite/CMakeLists.txt" << 'EOF'
cmake_minimum_required(VERSION 3.20)
project(summary_suite CXX)
find_package(GTest REQUIRED)
include(GoogleTest)
enable_testing()
add_executable(suite suite.cpp)
target_link_libraries(suite PRIVATE GTest::gtest_main)
gtest_discover_tests(suite)
add_test(NAME plain_command COMMAND true)
EOF
cat > "$work/suite/suite.cpp" << 'EOF'
#include <gtest/gtest.h>
TEST(Suite, Passes) { EXPECT_EQ(1, 1); }
TEST(Suite, AlsoPasses) { EXPECT_TRUE(true); }
TEST(Suite, Fails) { EXPECT_EQ(1, 2) << "on purpose"; }
TEST(Suite, SkipsWithAReason) { GTEST_SKIP() << "corpus not found at /nowhere/corpus: skipped"; }
TEST(Suite, SkipsWithTwoLines) { GTEST_SKIP() << "first line\nsecond line"; }
TEST(Suite, SkipsSilently) { GTEST_SKIP(); }
EOF
cmake -S "$work/suite" -B "$work/build" > "$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
cmake --build "$work/build" > "$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
# Failing on purpose: ctest's own status is not what is checked here.
ctest --test-dir "$work/build" --output-on-failure -j 3 > "$work/ctest.log" 2>&1 || true

expect "ctest's counts" "$(ctest_counts "$work/ctest.log")" "3 passed, 3 skipped, 1 failed of 7"
expect "the skips' reasons" "$(skip_reasons "$work/build" | sort)" "Suite.SkipsSilently: no reason given
Suite.SkipsWithAReason: corpus not found at /nowhere/corpus: skipped
Suite.SkipsWithTwoLines: first line second line"
expect "the skips grouped by reason" "$(printf '%s\n' "A.One: gone: for now" "A.Two: other" "A.Three: gone: for now" | grouped_skips)" \
  "gone: for now (2 tests: A.One, A.Three)
other (A.Two)"
expect "a stage's column" "$(stage_counts asan "$work/ctest.log")" "3 passed, 3 skipped, 1 failed of 7"

# Every test passing, none skipped: a run of the passing ones alone.
ctest --test-dir "$work/build" -R 'Passes|plain' > "$work/passing.log" 2>&1
expect "all passed" "$(ctest_counts "$work/passing.log")" "3 passed of 3"
expect "no skips" "$(skip_reasons "$work/build")" ""
: > "$work/empty.log"
expect "a log without ctest's count" "$(ctest_counts "$work/empty.log")" "no test ran"
expect "no build folder" "$(skip_reasons "$work/none")" ""

# The fuzz script's lines, in the forms its echo commands write them.
grep -q 'echo "fuzz .*, no failure"$' "$fuzz_script" ||
  expect "scripts/fuzz still writes its 'no failure' line" "changed" "as read here"
grep -q 'echo "fuzz .*: FAILED' "$fuzz_script" ||
  expect "scripts/fuzz still writes its FAILED line" "changed" "as read here"
printf '%s\n' "fuzz xml: 1234 runs, cov: 567, no failure" "fuzz sheet: 99 runs, cov: 12, no failure" \
  "fuzz reader: FAILED (log: build-fuzz/logs/reader.log)" "==12== ERROR: AddressSanitizer" > "$work/fuzz.log"
expect "fuzz targets" "$(stage_counts fuzz "$work/fuzz.log")" "2 target runs without failure, 1 failed"

echo "package test: gridspill_1.0_amd64.deb holds its 5 files, Depends: libc6; installed" > "$work/package.log"
expect "package check" "$(stage_counts package "$work/package.log")" "its 5 files, its fields, installed and run"
echo "package test skipped: dpkg-deb is missing (not a Debian system)" > "$work/package.log"
expect "package check skipped" "$(stage_counts package "$work/package.log")" \
  "skipped: dpkg-deb is missing (not a Debian system)"
echo "format: 131 files as .clang-format lays them out" > "$work/format.log"
expect "format" "$(stage_counts format "$work/format.log")" "131 files"

expect "seconds" "$(duration 38.4)" "38s"
expect "rounded up to a minute" "$(duration 59.5)" "1m00s"
expect "minutes" "$(duration 245.2)" "4m05s"
start=$(now)
sleep 0.2
elapsed=$(seconds_since "$start")
awk -v e="$elapsed" 'BEGIN { exit !(e >= 0.2 && e < 5) }' || expect "time measured" "$elapsed" "0.2 s or a little more"

[[ $failures -eq 0 ]] || { echo "$failures check(s) failed"; exit 1; }
echo "test summary: every check passed"
