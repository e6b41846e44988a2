// A workbook's large blocks given back in pieces on the threads.
#include "workbook/release.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "platform/platform.h"
#include "platform/processors.h"
#include "platform/task_group.h"

namespace gridspill {

namespace {

struct Block {
  void* data;
  size_t size;
};

// Below this the one thread that frees it is as quick as starting others.
constexpr size_t kThreadedRelease = size_t{32} << 20;
// The least a thread is given: pieces of a few pages cost more than they free.
constexpr size_t kLeastPiece = size_t{4} << 20;

}  // namespace

void release_workbook(Workbook& workbook) {
  const unsigned threads = thread_count();
  if (threads == 1) return;
  // Tests with tiny pieces give back every block, on threads, however small.
  const bool testing = test_piece_size() > 0;
  const size_t least = testing ? 1 : kLeastPiece;
  std::vector<Block> blocks;
  auto add = [&blocks, least](void* data, size_t size) {
    if (size >= least) blocks.push_back(Block{data, size});
  };
  size_t total = 0;
  for (SheetData& sheet : workbook.sheets) {
    add(sheet.cells.data(), sheet.cells.capacity() * sizeof(CellEntry));
    add(sheet.cell_rows.data(), sheet.cell_rows.capacity() * sizeof(CellRow));
    add(sheet.text.data(), sheet.text.capacity());
  }
  SharedStrings& strings = workbook.shared_strings;
  add(strings.entries.data(), strings.entries.capacity() * sizeof(SharedString));
  add(strings.text.data(), strings.text.capacity());
  add(strings.runs.data(), strings.runs.capacity() * sizeof(TextRun));
  for (const Block& block : blocks) total += block.size;
  if (total < kThreadedRelease && !testing) return;

  const size_t piece = std::max(least, total / threads + 1);
  TaskGroup group(threads);
  for (const Block& block : blocks)
    for (size_t at = 0; at < block.size; at += piece) {
      char* start = static_cast<char*>(block.data) + at;
      const size_t size = std::min(piece, block.size - at);
      group.run([start, size] { platform::release_pages(start, size); });
    }
  group.wait();
}

}  // namespace gridspill
