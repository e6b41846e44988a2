// The pieces of one worksheet part: cut by the reading thread, read on helpers
// and on the reading thread, joined in order.
#include "workbook/sheet_pieces.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>

#include "platform/processors.h"
#include "platform/task_group.h"

namespace gridspill {

namespace {

// A part smaller than this is read whole: cutting it would save little.
constexpr uint64_t kPiecesMinimum = 4 << 20;
// Where a piece is cut: at the first row start past this many bytes.
constexpr size_t kPieceSize = 1 << 20;
// A piece that finds no row start within this many bytes ends the attempt,
// so that the text held stays bounded.
constexpr size_t kLongestPiece = 16 << 20;

struct Piece {
  std::string text;
  SheetPiece piece;
  SheetData sheet;
  SheetLinks links;
  bool failed = false;
  bool done = false;
};

bool is_utf16_start(std::string_view text) {
  const auto* b = reinterpret_cast<const unsigned char*>(text.data());
  if (text.size() >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) return true;
  return text.size() >= 4 && ((b[0] == '<' && b[1] == 0 && b[2] == '?' && b[3] == 0) ||
                              (b[0] == 0 && b[1] == '<' && b[2] == 0 && b[3] == '?'));
}

// The first "<row" followed by white space, '>' or '/' at or after `from`.
size_t find_row_start(std::string_view text, size_t from) {
  for (;;) {
    size_t at = text.find("<row", from);
    if (at == std::string_view::npos || at + 4 >= text.size()) return std::string_view::npos;
    char c = text[at + 4];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '>' || c == '/') return at;
    from = at + 1;
  }
}

class PieceReads {
 public:
  PieceReads(const SheetContext& context, std::string_view part, SheetData& sheet, SheetLinks& links)
      : context_(context), part_(part), sheet_(sheet), links_(links), threads_(thread_count()) {
    size_t piece = test_piece_size();
    piece_size_ = piece > 0 && piece < kPieceSize ? piece : kPieceSize;
    window_ = 2 * size_t{threads_};
  }
  ~PieceReads() { abandon(); }

  bool run();

 private:
  void read(Piece& piece) noexcept;
  void helper();
  void hand_on(std::unique_ptr<Piece> piece);
  bool settle_one(std::unique_lock<std::mutex>& lock);
  bool join(Piece& piece);
  void abandon();

  const SheetContext& context_;
  std::string_view part_;
  SheetData& sheet_;
  SheetLinks& links_;
  const unsigned threads_;
  size_t piece_size_;
  size_t window_;
  uint64_t declared_ = 0;
  uint64_t consumed_ = 0;  // bytes of the text in pieces joined
  std::string prefix_;
  size_t prefix_depth_ = 0;
  std::vector<ColumnInfo> first_columns_;
  bool failed_ = false;

  std::optional<TaskGroup> own_group_;
  TaskGroup* group_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;              // a piece read, or a helper ended
  std::deque<std::unique_ptr<Piece>> in_order_;  // cut and not yet joined
  std::deque<Piece*> waiting_;                   // not yet taken by a reader
  unsigned helpers_ = 0;
};

void PieceReads::read(Piece& piece) noexcept {
  try {
    piece.piece.text = piece.text;
    piece.failed = read_sheet_piece(context_, part_, piece.piece, piece.sheet, piece.links).has_value() ||
                   !(piece.piece.last || piece.piece.joinable);
  } catch (const std::bad_alloc&) {
    piece.failed = true;
  }
  // The text is no longer needed: let go of it before the piece waits to be joined.
  std::string().swap(piece.text);
}

void PieceReads::helper() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!waiting_.empty()) {
    Piece* piece = waiting_.front();
    waiting_.pop_front();
    lock.unlock();
    read(*piece);
    lock.lock();
    piece->done = true;
    changed_.notify_all();
  }
  --helpers_;
  changed_.notify_all();
}

// Queues a piece, and a helper for it when one is free.
void PieceReads::hand_on(std::unique_ptr<Piece> piece) {
  std::unique_lock<std::mutex> lock(mutex_);
  waiting_.push_back(piece.get());
  in_order_.push_back(std::move(piece));
  if (helpers_ + 1 < threads_ && group_->may_start()) {
    ++helpers_;
    lock.unlock();
    if (!group_->try_start([this] { helper(); })) {
      lock.lock();
      --helpers_;
    }
  }
}

// Joins the oldest piece once read, reading a waiting one here meanwhile
// rather than wait for helpers; false once the attempt failed.
bool PieceReads::settle_one(std::unique_lock<std::mutex>& lock) {
  while (!in_order_.front()->done) {
    if (!waiting_.empty()) {
      Piece* piece = waiting_.back();  // the newest, so that the oldest is taken by helpers first
      waiting_.pop_back();
      lock.unlock();
      read(*piece);
      lock.lock();
      piece->done = true;
      continue;
    }
    changed_.wait(lock);
  }
  std::unique_ptr<Piece> piece = std::move(in_order_.front());
  in_order_.pop_front();
  lock.unlock();
  bool joined = !piece->failed && join(*piece);
  piece.reset();
  lock.lock();
  return joined;
}

bool PieceReads::join(Piece& piece) {
  SheetData& from = piece.sheet;
  const uint64_t base = sheet_.text.size();
  if (base + from.text.size() > UINT32_MAX) return false;  // the texts' limit: told by the whole reading
  std::vector<CellEntry>& cells = sheet_.cells;
  consumed_ += piece.piece.text.size() - piece.piece.prefix;
  if (cells.capacity() - cells.size() < from.cells.size())
    cells.reserve(std::max<uint64_t>(cells.size() + from.cells.size(),
                                     cells_to_reserve(cells.size(), consumed_, declared_)));
  for (CellEntry cell : from.cells) {
    if (cell.stored() == StoredKind::Text) cell.value.text.offset += static_cast<uint32_t>(base);
    cells.push_back(cell);
  }
  sheet_.text.append(from.text);
  sheet_.rows.insert(sheet_.rows.end(), from.rows.begin(), from.rows.end());
  sheet_.merged.insert(sheet_.merged.end(), from.merged.begin(), from.merged.end());
  // The pieces after the first start from its column records; only the last changes them.
  if (piece.piece.first || piece.piece.last) sheet_.columns = std::move(from.columns);
  links_.positions.insert(links_.positions.end(), piece.links.positions.begin(), piece.links.positions.end());
  links_.shared_limit = std::max(links_.shared_limit, piece.links.shared_limit);
  links_.shared_repeated |= piece.links.shared_repeated;
  return true;
}

void PieceReads::abandon() {
  std::unique_lock<std::mutex> lock(mutex_);
  waiting_.clear();
  changed_.wait(lock, [&] { return helpers_ == 0; });
  in_order_.clear();
}

bool PieceReads::run() {
  group_ = TaskGroup::current();
  if (group_ == nullptr) group_ = &own_group_.emplace(threads_);
  EntryStream entry;
  if (entry.open(context_.archive, part_)) return false;
  declared_ = entry.declared_size();
  std::string text;
  size_t searched = 0;  // no row start to cut at before this
  bool first = true;
  bool checked_encoding = false;
  for (;;) {
    size_t kept = text.size();
    text.resize(kept + EntryStream::kChunkSize);
    size_t n = entry.read(text.data() + kept, EntryStream::kChunkSize);
    text.resize(kept + n);
    if (!checked_encoding && (text.size() >= 4 || n == 0)) {
      if (is_utf16_start(text)) return false;
      checked_encoding = true;
    }
    if (n == 0) break;
    for (;;) {
      const size_t start = first ? 0 : prefix_.size();
      if (text.size() < start + piece_size_) break;
      size_t from = std::max(searched, start + piece_size_);
      size_t seam = find_row_start(text, from);
      if (seam == std::string::npos) {
        searched = text.size() < 4 ? 0 : text.size() - 4;
        if (text.size() - start > kLongestPiece) return false;
        break;
      }
      auto piece = std::make_unique<Piece>();
      piece->text.reserve(piece_size_ + EntryStream::kChunkSize);
      piece->text.assign(text, 0, seam);
      piece->piece.first = first;
      piece->piece.prefix = start;
      piece->piece.prefix_depth = prefix_depth_;
      piece->sheet.cells.reserve(seam / 24);
      if (first) {
        // Read here: the pieces after it start inside the elements it leaves open.
        read(*piece);
        if (piece->failed) return false;
        prefix_ = std::move(piece->piece.open_tags);
        prefix_depth_ = piece->piece.open_depth;
        first_columns_ = piece->sheet.columns;
        if (!join(*piece)) return false;
        first = false;
      } else {
        piece->sheet.columns = first_columns_;
        hand_on(std::move(piece));
      }
      std::string rest;
      rest.reserve(piece_size_ + prefix_.size() + EntryStream::kChunkSize);
      rest.append(prefix_);
      rest.append(text, seam);
      text = std::move(rest);
      searched = 0;
      std::unique_lock<std::mutex> lock(mutex_);
      while (in_order_.size() >= window_ || (!in_order_.empty() && in_order_.front()->done))
        if (!settle_one(lock)) return false;
    }
  }
  if (entry.error()) return false;
  auto piece = std::make_unique<Piece>();
  piece->text = std::move(text);
  piece->piece.first = first;
  piece->piece.last = true;
  piece->piece.prefix = first ? 0 : prefix_.size();
  piece->piece.prefix_depth = prefix_depth_;
  if (!first) piece->sheet.columns = first_columns_;
  hand_on(std::move(piece));
  std::unique_lock<std::mutex> lock(mutex_);
  while (!in_order_.empty())
    if (!settle_one(lock)) return false;
  return true;
}

}  // namespace

bool worth_pieces(const SheetContext& context, std::string_view part, const SheetData& sheet,
                  const SheetLinks& links) {
  if (thread_count() <= 1) return false;
  if (!sheet.cells.empty() || !sheet.rows.empty() || !sheet.columns.empty() || !sheet.merged.empty() ||
      !sheet.text.empty() || !links.positions.empty() || links.shared_limit != 0 || links.shared_repeated)
    return false;
  return test_piece_size() > 0 || context.archive.declared_size(part) >= kPiecesMinimum;
}

bool read_sheet_in_pieces(const SheetContext& context, std::string_view part, SheetData& sheet,
                          SheetLinks& links) {
  PieceReads reads(context, part, sheet, links);
  return reads.run();
}

}  // namespace gridspill
