// The second reading of a measured sheet, and the extent of its measure.
#include "workbook/sheet_stream.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "platform/processors.h"
#include "platform/task_group.h"
#include "workbook/shared_strings.h"

namespace gridspill {

void measured_extent(const SheetMeasure& measure, const SharedStrings& strings, uint32_t& last_column,
                     uint32_t& last_row) {
  last_column = measure.last_column;
  last_row = measure.last_row;
  const size_t named = std::min(measure.shared_columns.size(), strings.entries.size());
  for (size_t index = 0; index < named; ++index) {
    if (measure.shared_columns[index] == 0 || entry_text(strings, index).empty()) continue;
    last_column = std::max(last_column, measure.shared_columns[index]);
    last_row = std::max(last_row, measure.shared_rows[index]);
  }
}

namespace {

std::atomic<size_t> test_window{0};
std::mutex test_hook_mutex;
std::function<void()> test_between_readings;

void between_readings() {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(test_hook_mutex);
    hook = test_between_readings;
  }
  if (hook) hook();
}

// The text before the first piece's end is read whole, in memory, on the
// calling thread: the pieces after it open the elements it leaves open.
constexpr uint64_t kFirstPieceMost = uint64_t{16} << 20;

// One piece: its text [start, end), inflated from point `point` and checked up
// to the end of the first mark that reaches its end (`checked_to`), and the
// rows its cells cover.
struct PiecePlan {
  uint64_t start = 0;
  uint64_t end = 0;
  size_t point = 0;
  uint64_t checked_to = 0;
  uint64_t first_row = 0;
  uint64_t last_row = 0;
  uint32_t previous_row = 0;  // the row before it (0: none)
};

// The pieces, cut at the row starts where no row's cells lie on both sides;
// none when there is no such row start, or the first lies too far in.
std::vector<PiecePlan> plan_pieces(const SheetMeasure& measure, uint64_t size) {
  std::vector<const ResumeRow*> cuts;
  for (const ResumeRow& row : measure.resume_rows)
    if ((row.row_before == 0 || row.row_after == 0 || row.row_before < row.row_after) && row.offset > 0 &&
        row.offset < size && (cuts.empty() || row.offset > cuts.back()->offset))
      cuts.push_back(&row);
  const std::vector<InflatePoint>& points = measure.points;
  const std::vector<TextMark>& marks = measure.marks;
  if (cuts.empty() || points.empty() || points[0].inflated != 0 || cuts[0]->offset > kFirstPieceMost ||
      marks.empty() || marks.back().end != size)
    return {};
  size_t mark = 0;
  std::vector<PiecePlan> plans(cuts.size() + 1);
  size_t point = 0;
  for (size_t i = 0; i < plans.size(); ++i) {
    PiecePlan& plan = plans[i];
    plan.start = i == 0 ? 0 : cuts[i - 1]->offset;
    plan.end = i < cuts.size() ? cuts[i]->offset : size;
    while (point + 1 < points.size() && points[point + 1].inflated <= plan.start) ++point;
    plan.point = point;
    while (marks[mark].end < plan.end) ++mark;  // the last mark ends at the part's end
    plan.checked_to = marks[mark].end;
    plan.first_row = i == 0 ? 1 : uint64_t{cuts[i - 1]->row_before} + 1;
    plan.last_row = i < cuts.size() ? cuts[i]->row_before : UINT32_MAX;
    if (i > 0) plan.previous_row = cuts[i - 1]->previous_row;
  }
  return plans;
}

// The text of the part from a point on, checked mark by mark against the
// CRC-32s the first reading kept as it goes by.
class CheckedText {
 public:
  CheckedText(const SheetMeasure& measure, uint64_t size)
      : points_(measure.points), marks_(measure.marks), size_(size) {}

  std::optional<ReaderError> open(const Archive& archive, std::string_view part) {
    return inflate_.open(archive, part);
  }
  void start(size_t point) {
    inflate_.start(points_[point]);
    at_ = points_[point].inflated;
    // The mark that ends past the point: a point falls on a mark's end.
    mark_ = static_cast<size_t>(
        std::upper_bound(marks_.begin(), marks_.end(), at_,
                         [](uint64_t at, const TextMark& mark) { return at < mark.end; }) -
        marks_.begin());
    crc_ = 0;
    bad_ = inflate_.failed() || (mark_ > 0 && marks_[mark_ - 1].end != at_);
  }
  uint64_t at() const { return at_; }
  bool bad() const { return bad_; }

  // Up to `capacity` bytes; 0 at the end or on a defect (then bad()).
  size_t read(char* buffer, size_t capacity) {
    if (bad_) return 0;
    const size_t n = inflate_.read(buffer, capacity);
    if (n == 0 && !inflate_.at_end()) bad_ = true;
    check(buffer, n);
    return n;
  }
  // Reads and checks on up to `to`, `scratch` taking the bytes; at the
  // part's end, also that nothing follows.
  void check_to(uint64_t to, std::string& scratch) {
    while (!bad_ && at_ < to) {
      if (read(scratch.data(), static_cast<size_t>(std::min<uint64_t>(scratch.size(), to - at_))) == 0)
        bad_ = true;
    }
    if (!bad_ && to == size_ && read(scratch.data(), 1) != 0) bad_ = true;
  }

 private:
  void check(const char* bytes, size_t n) {
    while (n > 0 && !bad_) {
      if (mark_ >= marks_.size()) {
        bad_ = true;  // past the part's end
        return;
      }
      const size_t k = static_cast<size_t>(std::min<uint64_t>(n, marks_[mark_].end - at_));
      crc_ = entry_crc(crc_, std::string_view(bytes, k));
      at_ += k;
      bytes += k;
      n -= k;
      if (at_ == marks_[mark_].end) {
        if (crc_ != marks_[mark_].crc) bad_ = true;
        ++mark_;
        crc_ = 0;
      }
    }
  }

  const std::vector<InflatePoint>& points_;
  const std::vector<TextMark>& marks_;
  uint64_t size_;
  ResumedInflate inflate_;
  size_t mark_ = 0;
  uint64_t at_ = 0;
  uint32_t crc_ = 0;
  bool bad_ = false;
};

ReaderError changed_failure(std::string_view part) {
  return ReaderError{ReaderErrorKind::Archive,
                     "part \"" + std::string(part) + "\" differs from its first reading"};
}

void empty_sheet(SheetData& sheet) {
  sheet.cells.clear();
  sheet.rows.clear();
  sheet.columns.clear();
  sheet.merged.clear();
  sheet.text.clear();
  sheet.cell_rows.clear();
}

// The pieces read on the calling thread and on helpers, some pieces ahead of
// the one written, and written in order on the calling thread.
class PieceStream {
 public:
  PieceStream(const Workbook& workbook, std::vector<PiecePlan> plans, const MakePiece& make,
              const WritePiece& write)
      : stream_(*workbook.stream),
        kinds_(shared_string_kinds(workbook.shared_strings)),
        context_{*stream_.archive, &kinds_, stream_.shared_strings_part, stream_.styles_part,
                 stream_.style_count},
        plans_(std::move(plans)),
        size_(stream_.archive->declared_size(stream_.part)),
        make_(make),
        write_(write),
        threads_(std::max(1u, thread_count())) {
    // Enough pieces ahead for every thread to read one while the calling
    // thread writes, and one more; on one thread, the one read and written.
    slots_.resize(threads_ == 1 ? 1 : size_t{threads_} + 1);
    for (Slot& slot : slots_) slot.index = SIZE_MAX;
    tools_.resize(threads_);
    context_.again = true;
  }

  std::optional<ReaderError> run();

 private:
  struct Slot {
    StreamPiece piece;
    size_t index = SIZE_MAX;  // the piece it holds or is being read into
    bool done = false;
    bool read = false;  // its text was the first reading's, and read
    bool out_of_memory = false;
  };
  // What a thread reads pieces with, made on it the first time.
  struct Tools {
    Tools(const SheetMeasure& measure, uint64_t size) : text(measure, size), scratch(1 << 16, '\0') {}
    CheckedText text;
    std::string scratch;
    SheetLinks links;
  };

  bool read_piece(unsigned worker, size_t index, StreamPiece& piece);
  void read_slot(unsigned worker, size_t index, Slot& slot) noexcept;
  bool can_take() const {
    return !stopped_ && next_take_ < plans_.size() && next_take_ < next_write_ + slots_.size() &&
           next_take_ <= last_needed_;
  }
  void take_and_read(std::unique_lock<std::mutex>& lock, unsigned worker);
  void help(unsigned worker);
  void stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }

  const SheetStream& stream_;
  const std::vector<StoredKind> kinds_;
  SheetContext context_;
  const std::vector<PiecePlan> plans_;
  const uint64_t size_;
  const MakePiece& make_;
  const WritePiece& write_;
  const unsigned threads_;
  std::string prefix_;  // the start tags the first piece leaves open
  size_t prefix_depth_ = 0;
  std::vector<std::unique_ptr<Tools>> tools_;  // by thread

  std::mutex mutex_;
  std::condition_variable changed_;  // a piece read or written, or stopped
  std::vector<Slot> slots_;          // piece i in slot i % size
  size_t next_take_ = 0;
  size_t next_write_ = 0;
  size_t last_needed_ = SIZE_MAX;  // a piece whose making said no more is needed
  bool stopped_ = false;
};

// Reads piece `index` into `piece`, its text checked: false on any difference
// from the first reading.
bool PieceStream::read_piece(unsigned worker, size_t index, StreamPiece& piece) {
  std::unique_ptr<Tools>& tools = tools_[worker];
  if (!tools) {
    tools = std::make_unique<Tools>(stream_.measure, size_);
    if (tools->text.open(*stream_.archive, stream_.part)) return false;
  }
  CheckedText& text = tools->text;
  const PiecePlan& plan = plans_[index];
  empty_sheet(piece.cells);
  piece.made.clear();
  piece.index = index;
  piece.first_row = plan.first_row;
  piece.last_row = plan.last_row;
  SheetLinks& links = tools->links;
  links = SheetLinks{};
  SheetPiece reading;
  reading.first = index == 0;
  reading.last = index + 1 == plans_.size();
  text.start(plan.point);
  std::optional<ReaderError> failure;
  if (index == 0) {
    // Read whole: its open elements' start tags are taken from its text.
    std::string whole(static_cast<size_t>(plan.end), '\0');
    size_t got = 0;
    while (got < whole.size()) {
      const size_t n = text.read(whole.data() + got, whole.size() - got);
      if (n == 0) break;
      got += n;
    }
    if (got < whole.size()) return false;
    reading.text = whole;
    failure = read_sheet_piece(context_, stream_.part, reading, piece.cells, links);
    if (!failure && !reading.last) {
      prefix_ = std::move(reading.open_tags);
      prefix_depth_ = reading.open_depth;
    }
  } else {
    reading.prefix = prefix_.size();
    reading.prefix_depth = prefix_depth_;
    reading.resumed = true;
    reading.source_size = prefix_.size() + (plan.end - plan.start);
    reading.previous_row = plan.previous_row;
    text.check_to(plan.start, tools->scratch);  // the text from the point to the piece: checked, not read
    size_t prefix_at = 0;
    reading.source = [&](char* buffer, size_t capacity) -> size_t {
      if (prefix_at < prefix_.size()) {
        const size_t n = std::min(capacity, prefix_.size() - prefix_at);
        std::memcpy(buffer, prefix_.data() + prefix_at, n);
        prefix_at += n;
        return n;
      }
      if (text.at() >= plan.end) return 0;
      return text.read(buffer, static_cast<size_t>(std::min<uint64_t>(capacity, plan.end - text.at())));
    };
    failure = read_sheet_piece(context_, stream_.part, reading, piece.cells, links);
    reading.source = nullptr;
  }
  text.check_to(plan.checked_to, tools->scratch);
  if (text.bad() || failure || !(reading.last || reading.joinable)) return false;
  return index_cells(piece.cells);
}

void PieceStream::read_slot(unsigned worker, size_t index, Slot& slot) noexcept {
  bool needed = true;
  try {
    slot.read = read_piece(worker, index, slot.piece);
    if (slot.read) needed = make_(worker, slot.piece);
  } catch (const std::bad_alloc&) {
    slot.out_of_memory = true;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  slot.done = true;
  if (!needed || !slot.read || slot.out_of_memory) last_needed_ = std::min(last_needed_, index);
  changed_.notify_all();
}

// REQUIRES: the lock held and can_take().
void PieceStream::take_and_read(std::unique_lock<std::mutex>& lock, unsigned worker) {
  const size_t index = next_take_++;
  Slot& slot = slots_[index % slots_.size()];
  slot.index = index;
  slot.done = slot.read = slot.out_of_memory = false;
  lock.unlock();
  read_slot(worker, index, slot);
  lock.lock();
}

void PieceStream::help(unsigned worker) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopped_) {
    if (can_take())
      take_and_read(lock, worker);
    else if (next_take_ >= plans_.size() || next_take_ > last_needed_)
      break;
    else
      changed_.wait(lock);
  }
}

std::optional<ReaderError> PieceStream::run() {
  {
    // The first piece alone: the others need the start tags it leaves open.
    std::unique_lock<std::mutex> lock(mutex_);
    take_and_read(lock, 0);
  }
  std::optional<ReaderError> failure;
  bool out_of_memory = false;
  {
    TaskGroup group(threads_);
    struct Stop {  // whatever ends the writing ends the helpers before the group waits for them
      PieceStream& stream;
      ~Stop() { stream.stop(); }
    } stop_helpers{*this};
    // A helper for each piece after the next one, up to the threads: a small
    // sheet's few pieces cost less read here than handed on.
    unsigned helpers = 0;
    const size_t wanted = plans_.size() > 2 ? plans_.size() - 2 : 0;
    if (slots_[0].read)
      for (unsigned worker = 1; worker < threads_ && helpers < wanted; ++worker, ++helpers)
        if (!group.try_start([this, worker] { help(worker); })) break;
    for (size_t index = 0; index < plans_.size(); ++index) {
      Slot& slot = slots_[index % slots_.size()];
      std::unique_lock<std::mutex> lock(mutex_);
      // With helpers, this thread only writes: a piece it read meanwhile would
      // hold back the writing of those the helpers read, and then the helpers.
      while (slot.index != index || !slot.done) {
        if (helpers == 0 && can_take())
          take_and_read(lock, 0);
        else
          changed_.wait(lock);
      }
      lock.unlock();
      if (slot.out_of_memory) {
        out_of_memory = true;
        break;
      }
      if (!slot.read) {
        failure = changed_failure(stream_.part);
        break;
      }
      const bool go_on = write_(slot.piece);
      lock.lock();
      next_write_ = index + 1;
      changed_.notify_all();
      if (!go_on || index >= last_needed_) break;  // no piece after it is read
    }
  }  // every helper has ended here
  if (out_of_memory) throw std::bad_alloc();
  return failure;
}

}  // namespace

void set_test_window_cells(size_t cells) { test_window.store(cells, std::memory_order_relaxed); }

void set_test_between_readings(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(test_hook_mutex);
  test_between_readings = std::move(hook);
}

bool streams_in_pieces(const Workbook& workbook) {
  const SheetStream& stream = *workbook.stream;
  return !plan_pieces(stream.measure, stream.archive->declared_size(stream.part)).empty();
}

std::optional<ReaderError> stream_pieces(const Workbook& workbook, const MakePiece& make,
                                         const WritePiece& write) {
  between_readings();
  const SheetStream& stream = *workbook.stream;
  PieceStream pieces(workbook, plan_pieces(stream.measure, stream.archive->declared_size(stream.part)), make,
                     write);
  return pieces.run();
}

std::optional<ReaderError> stream_sheet(
    const Workbook& workbook, size_t window_cells,
    const std::function<bool(SheetData& sheet, uint32_t last_row)>& full) {
  if (streams_in_pieces(workbook)) {
    auto nothing = [](unsigned, StreamPiece&) { return true; };
    auto hand_on = [&full](StreamPiece& piece) {
      return full(piece.cells, static_cast<uint32_t>(std::min<uint64_t>(piece.last_row, UINT32_MAX)));
    };
    return stream_pieces(workbook, nothing, hand_on);
  }
  between_readings();
  const SheetStream& stream = *workbook.stream;
  const std::vector<StoredKind> kinds = shared_string_kinds(workbook.shared_strings);
  // Tests: windows as set, else of as many cells as the pieces have bytes, so that windows end everywhere.
  const size_t test_cells = test_window.load(std::memory_order_relaxed);
  const size_t cells = test_cells > 0 ? test_cells : test_piece_size() > 0 ? test_piece_size() : window_cells;
  // Indexed as a piece's cells are; the first reading had them in order.
  bool unordered = false;
  auto indexed = [&](SheetData& sheet, uint32_t last_row) {
    if (index_cells(sheet)) return full(sheet, last_row);
    unordered = true;
    return false;
  };
  Window window{cells, indexed};
  SheetContext context{*stream.archive, &kinds, stream.shared_strings_part, stream.styles_part,
                       stream.style_count};
  context.again = true;
  context.window = &window;
  SheetData sheet;
  SheetLinks links;
  std::optional<ReaderError> failure = read_sheet_window(context, stream.part, sheet, links);
  if (!failure && unordered) return changed_failure(stream.part);
  return failure;
}

}  // namespace gridspill
