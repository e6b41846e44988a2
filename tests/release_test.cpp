// Memory backed ahead of use and given back at the end: the pages a range
// touches backed with no byte changed; whole pages inside a block given back
// only, writable again afterwards; and a workbook's blocks given back on
// threads before it is destroyed.
#include "workbook/release.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/processors.h"
#include "support/fixture.h"
#include "support/process.h"
#include "support/reading.h"

namespace gridspill {
namespace {

TEST(PopulatePages, BacksThePagesTheRangeTouchesAndChangesNoByte) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const size_t pages = 32;
  void* map = ::mmap(nullptr, pages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  auto* bytes = static_cast<unsigned char*>(map);
  bytes[2 * page + 5] = 0x7E;   // a page written before
  bytes[10 * page + 3] = 0x33;  // before the range, in its first page
  // From inside page 10 to inside page 20: pages 10 to 20 are touched.
  const bool backed = platform::populate_pages(bytes + 10 * page + 100, 10 * page + 50);

  std::vector<unsigned char> resident(pages);
  ASSERT_EQ(::mincore(map, pages * page, resident.data()), 0);
  for (size_t i = 0; i < pages; ++i) {
    const bool written = i == 2 || i == 10;
    const bool touched = i >= 10 && i <= 20;
    if (touched && backed) {
      EXPECT_TRUE(resident[i] & 1) << "page " << i << " not backed";
    }
    if (!touched && !written) {
      EXPECT_FALSE(resident[i] & 1) << "page " << i << " backed though outside the range";
    }
  }
  for (size_t i = 0; i < pages * page; ++i) {
    const unsigned char expected = i == 2 * page + 5 ? 0x7E : i == 10 * page + 3 ? 0x33 : 0;
    ASSERT_EQ(bytes[i], expected) << "byte " << i;
  }
  EXPECT_TRUE(platform::populate_pages(bytes, 0));  // nothing to back
  ::munmap(map, pages * page);
  if (!backed) GTEST_SKIP() << "this system backs no pages ahead of their first write";
}

TEST(ReleasePages, OnlyWholePagesInsideTheRangeAndWritableAfter) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const size_t size = 8 << 20;
  auto* block = static_cast<unsigned char*>(std::malloc(size));
  ASSERT_NE(block, nullptr);
  std::memset(block, 0xAB, size);
  const size_t from = (1 << 20) + 100, to = (5 << 20) + 7;  // not on page boundaries
  platform::release_pages(block + from, to - from);

  // The pages cut by either end keep every byte; whole pages inside read as
  // zeros or as before (a hint), nothing else.
  const uintptr_t base = reinterpret_cast<uintptr_t>(block);
  for (size_t i = 0; i < size; ++i) {
    const uintptr_t at = base + i;
    const bool inside = at >= ((base + from + page - 1) & ~(page - 1)) && at < ((base + to) & ~(page - 1));
    if (!inside) {
      ASSERT_EQ(block[i], 0xAB) << "byte " << i << " outside the released pages changed";
    } else {
      ASSERT_TRUE(block[i] == 0 || block[i] == 0xAB) << "byte " << i;
    }
  }
  std::memset(block + from, 0x5C, to - from);  // writable again
  for (size_t i = from; i < to; ++i) ASSERT_EQ(block[i], 0x5C);
  platform::release_pages(block, 10);  // less than a page: nothing
  EXPECT_EQ(block[0], 0xAB);
  std::free(block);
}

// With threads and the tiny-piece switch every block of a small workbook is
// given back on the threads, which are gone when it returns; the workbook is
// then destroyed as usual (the sanitizer builds check that nothing reads what
// was given back, and that the threads share nothing unguarded).
TEST(ReleaseWorkbook, GivenBackOnThreadsThenDestroyed) {
  std::string body = "<sheetData>";
  for (int row = 1; row <= 300; ++row)
    body += "<row r=\"" + std::to_string(row) + "\"><c r=\"A" + std::to_string(row) +
            "\" t=\"inlineStr\"><is><t>text " + std::to_string(row) + "</t></is></c><c r=\"B" +
            std::to_string(row) + "\" t=\"s\"><v>0</v></c></row>";
  for (unsigned threads : {1u, 4u}) {
    set_thread_count(threads);
    set_test_piece_size(7);
    {
      // Counted before the read: a thread the read joined may still be listed
      // for a moment after its join, and a count taken then is one too many.
      const size_t before = test::process_threads();
      Workbook workbook =
          test::read_ok(test::BookFixture{{{"Sheet1", body + "</sheetData>"}}, "<si><t>shared</t></si>", {}});
      ASSERT_EQ(workbook.sheets[0].cells.size(), 600u);
      ASSERT_TRUE(test::threads_come_back_to(before)) << "the read left threads behind";
      release_workbook(workbook);
      EXPECT_TRUE(test::threads_come_back_to(before)) << threads << " threads";
      EXPECT_EQ(workbook.sheets[0].cells.size(), 600u);  // only pages go, not the records' count
    }
    set_test_piece_size(0);
    set_thread_count(1);
  }
}

}  // namespace
}  // namespace gridspill
