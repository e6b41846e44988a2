// TrivialArray: records kept through growth in place, copies and moves that
// own their memory, and the size operations the readers use.
#include "workbook/trivial_array.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace gridspill {
namespace {

struct Record {
  uint64_t key;
  uint32_t a;
  uint32_t b;
};

Record record(uint64_t i) {
  return Record{i * 2654435761u, static_cast<uint32_t>(i), static_cast<uint32_t>(~i)};
}

void expect_records(const TrivialArray<Record>& array, size_t count) {
  ASSERT_EQ(array.size(), count);
  for (size_t i = 0; i < count; ++i) {
    const Record expected = record(i);
    ASSERT_EQ(array[i].key, expected.key) << "at " << i;
    ASSERT_EQ(array[i].a, expected.a) << "at " << i;
    ASSERT_EQ(array[i].b, expected.b) << "at " << i;
  }
}

// Past glibc's mapping threshold, where realloc moves pages instead of copying.
TEST(TrivialArray, GrowingKeepsEveryRecord) {
  TrivialArray<Record> array;
  const size_t count = 3'000'000;  // 48 MB
  for (size_t i = 0; i < count; ++i) array.push_back(record(i));
  expect_records(array, count);
  EXPECT_GE(array.capacity(), count);

  TrivialArray<Record> reserved;
  reserved.reserve(10);
  for (size_t i = 0; i < 10; ++i) reserved.emplace_back(record(i));
  reserved.reserve(5);  // never shrinks
  EXPECT_EQ(reserved.capacity(), 10u);
  reserved.append(array.begin() + 10, array.begin() + 1'000'000);
  expect_records(reserved, 1'000'000);
}

// A record of the array itself pushed when the array is full: the growth may
// move the records (a block allocated after the array's keeps realloc from
// growing it in place), and the copy must be of the record as it was.
TEST(TrivialArray, PushingOwnRecordSurvivesGrowth) {
  TrivialArray<Record> array;
  std::vector<std::unique_ptr<char[]>> blockers;
  array.push_back(record(0));
  size_t moves = 0;
  for (uint32_t i = 1; i < 20'000; ++i) {
    const Record* before = array.data();
    if (array.size() == array.capacity()) blockers.push_back(std::make_unique<char[]>(64));
    array.push_back(array[i - 1]).a = i;
    moves += array.data() != before;
  }
  ASSERT_GT(moves, 0u);  // else nothing was tried
  for (uint32_t i = 0; i < array.size(); ++i) {
    ASSERT_EQ(array[i].key, record(0).key) << "at " << i;
    ASSERT_EQ(array[i].a, i) << "at " << i;
    ASSERT_EQ(array[i].b, record(0).b) << "at " << i;
  }
}

TEST(TrivialArray, CopiesAndMovesOwnTheirRecords) {
  TrivialArray<Record> array;
  for (size_t i = 0; i < 1000; ++i) array.push_back(record(i));

  TrivialArray<Record> copy = array;
  copy[0].a = 7;
  copy.push_back(record(1000));
  expect_records(array, 1000);
  EXPECT_EQ(copy.size(), 1001u);
  EXPECT_EQ(copy[0].a, 7u);

  copy = array;
  expect_records(copy, 1000);
  const TrivialArray<Record>& same = copy;
  copy = same;  // assigned to itself: unchanged
  expect_records(copy, 1000);

  TrivialArray<Record> moved = std::move(array);
  expect_records(moved, 1000);
  EXPECT_TRUE(array.empty());  // NOLINT(bugprone-use-after-move): a moved-from array is empty
  EXPECT_EQ(array.data(), nullptr);

  copy = std::move(moved);
  expect_records(copy, 1000);
  EXPECT_EQ(moved.size(), 0u);  // NOLINT(bugprone-use-after-move)

  const TrivialArray<Record> listed = {record(0), record(1), record(2)};
  expect_records(listed, 3);
  EXPECT_EQ(listed.front().key, record(0).key);
  EXPECT_EQ(listed.back().key, record(2).key);
}

TEST(TrivialArray, ResizeClearAndRelease) {
  TrivialArray<Record> array;
  for (size_t i = 0; i < 100; ++i) array.push_back(record(i));
  array.resize(40);
  expect_records(array, 40);
  array.resize(42);  // grown with value-initialised records
  EXPECT_EQ(array[40].key, 0u);
  EXPECT_EQ(array[41].b, 0u);

  const size_t capacity = array.capacity();
  array.clear();
  EXPECT_TRUE(array.empty());
  EXPECT_EQ(array.capacity(), capacity);  // the memory is kept for the next use
  array.push_back(record(0));
  expect_records(array, 1);

  array.release();
  EXPECT_EQ(array.size(), 0u);
  EXPECT_EQ(array.capacity(), 0u);
  EXPECT_EQ(array.data(), nullptr);
  array.push_back(record(0));  // usable again
  expect_records(array, 1);
}

// Backing the room ahead is a hint: no record changes, the capacity stays,
// and a count past the room (however large) backs the room alone.
TEST(TrivialArray, PopulateChangesNoRecord) {
  TrivialArray<Record> array;
  array.reserve(200'000);  // 3.2 MB, mapped pages
  for (size_t i = 0; i < 1000; ++i) array.push_back(record(i));
  array.populate(5000);
  array.populate(SIZE_MAX);
  expect_records(array, 1000);
  EXPECT_EQ(array.capacity(), 200'000u);
  for (size_t i = 1000; i < 200'000; ++i) array.push_back(record(i));
  expect_records(array, 200'000);
  EXPECT_EQ(array.capacity(), 200'000u);
  array.populate(1);  // full: no room to back

  TrivialArray<Record> empty;
  empty.populate(10);
  EXPECT_EQ(empty.capacity(), 0u);
  EXPECT_EQ(empty.data(), nullptr);
}

}  // namespace
}  // namespace gridspill
