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

// Where a piece is cut: at the first row start past this many bytes.
constexpr size_t kPieceSize = 1 << 20;
// A piece that finds no row start within this many bytes ends the attempt,
// so that the text held stays bounded.
constexpr size_t kLongestPiece = 4 << 20;

// One piece and what its reading made; reused from piece to piece, so that
// its buffers are allocated (and their pages touched) once per read.
struct Piece {
  std::string buffer;  // sized once; text[0, length) in use
  size_t length = 0;
  SheetPiece piece;
  SheetData sheet;
  SheetLinks links;
  size_t held = 0;       // bytes of text counted in PieceReads::held_
  bool ordered = false;  // its cells ascending, one per position, indexed by sheet.cell_rows
  bool failed = false;
  bool done = false;
};

uint64_t key_of(const CellEntry& cell) { return (uint64_t{cell.row} << 32) | cell.column; }

bool is_utf16_start(std::string_view text) {
  const auto* b = reinterpret_cast<const unsigned char*>(text.data());
  if (text.size() >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) return true;
  return text.size() >= 4 && ((b[0] == '<' && b[1] == 0 && b[2] == '?' && b[3] == 0) ||
                              (b[0] == 0 && b[1] == '<' && b[2] == 0 && b[3] == '?'));
}

// The last "<row" followed by white space, '>' or '/' at or after `from`:
// a piece cut there leaves the least to copy into the next one.
size_t find_last_row_start(std::string_view text, size_t from) {
  if (from >= text.size()) return std::string_view::npos;
  const std::string_view searched = text.substr(from);  // nothing before `from` is looked at
  for (size_t end = searched.size(); end > 0;) {
    size_t at = searched.rfind("<row", end - 1);
    if (at == std::string_view::npos) return std::string_view::npos;
    at += from;
    if (at + 4 < text.size()) {
      char c = text[at + 4];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '>' || c == '/') return at;
    }
    end = at - from;
  }
  return std::string_view::npos;
}

// Room for `bytes` in a piece's buffer, kept for the pieces after it.
void make_room(Piece& piece, size_t bytes) {
  if (piece.buffer.size() < bytes) piece.buffer.resize(std::max(bytes, piece.buffer.size() * 3 / 2));
}

// The thread that runs read_sheet_in_pieces inflates the part straight into
// the pieces' buffers and cuts them; the pieces are read by helpers (and by
// that thread when none is free), and each is joined onto the sheet, in
// order, by the thread that read the piece that made it ready.
class PieceReads {
 public:
  PieceReads(const SheetContext& context, std::string_view part, SheetData& sheet, SheetLinks& links)
      : context_(context), part_(part), sheet_(sheet), links_(links), threads_(thread_count()) {
    size_t piece = test_piece_size();
    piece_size_ = piece > 0 && piece < kPieceSize ? piece : kPieceSize;
    // Enough pieces for the helpers that keep up with the inflate (three did
    // on a 10M-cell sheet), few enough that the text held stays small.
    window_ = size_t{threads_} / 2 + 2;
    held_most_ = 2 * window_ * kPieceSize;  // pieces are cut up to a chunk past their size
  }
  ~PieceReads() { abandon(); }

  bool run();

 private:
  void read(Piece& piece) noexcept;
  void helper();
  void read_one(std::unique_lock<std::mutex>& lock);
  void join_ready(std::unique_lock<std::mutex>& lock);
  void hand_on(Piece* piece);
  Piece* take_free();
  bool join(Piece& piece);
  bool join_checked(Piece& piece);
  void abandon();

  const SheetContext& context_;
  std::string_view part_;
  SheetData& sheet_;
  SheetLinks& links_;
  const unsigned threads_;
  size_t piece_size_;
  size_t window_;     // pieces made at most
  size_t held_most_;  // text cut and not yet joined at most, unless one piece is longer
  size_t held_ = 0;
  uint64_t declared_ = 0;
  uint64_t consumed_ = 0;  // bytes of the text in pieces joined
  // The CRC-32 of that text, computed as each piece is joined (by the thread
  // that read it, most often, while the text is in its cache) rather than
  // by the inflate on the thread that cuts the pieces, the one the whole
  // reading waits for.
  uint32_t crc_ = 0;
  std::string prefix_;
  size_t prefix_depth_ = 0;
  std::vector<ColumnInfo> first_columns_;
  bool indexed_ = true;  // the cells joined so far ascending, one per position, and indexed
  // The shared kinds once they came (SheetContext::kinds_when_read): the
  // pieces joined after that are given theirs while in cache.
  const std::vector<StoredKind>* kinds_ = nullptr;

  std::optional<TaskGroup> own_group_;
  TaskGroup* group_ = nullptr;
  std::vector<std::unique_ptr<Piece>> pieces_;  // every piece made, free or not
  std::mutex mutex_;
  std::condition_variable changed_;  // a piece read or joined, or a helper ended
  std::deque<Piece*> in_order_;      // cut and not yet joined
  std::deque<Piece*> waiting_;       // not yet taken by a reader
  std::vector<Piece*> free_;
  unsigned helpers_ = 0;
  bool joining_ = false;  // a thread joins pieces: the others leave it to that one
  bool failed_ = false;
};

void PieceReads::read(Piece& piece) noexcept {
  try {
    piece.piece.text = std::string_view(piece.buffer.data(), piece.length);
    piece.failed = read_sheet_piece(context_, part_, piece.piece, piece.sheet, piece.links).has_value() ||
                   !(piece.piece.last || piece.piece.joinable);
    piece.ordered = !piece.failed && index_cells(piece.sheet);
  } catch (const std::bad_alloc&) {
    piece.failed = true;
  }
}

// Reads the oldest waiting piece, then joins what that made ready.
// REQUIRES: the lock held, waiting_ not empty.
void PieceReads::read_one(std::unique_lock<std::mutex>& lock) {
  Piece* piece = waiting_.front();
  waiting_.pop_front();
  lock.unlock();
  read(*piece);
  lock.lock();
  piece->done = true;
  join_ready(lock);
  changed_.notify_all();
}

// Joins the pieces read at the front of the order, one thread at a time.
void PieceReads::join_ready(std::unique_lock<std::mutex>& lock) {
  if (joining_) return;  // that thread sees this piece when it looks again
  joining_ = true;
  while (!failed_ && !in_order_.empty() && in_order_.front()->done) {
    Piece* piece = in_order_.front();
    in_order_.pop_front();
    lock.unlock();
    bool joined = false;
    // On a helper too: a join that runs out of memory ends the attempt, and
    // the part is read whole, which tells it.
    try {
      joined = !piece->failed && join(*piece);
    } catch (const std::bad_alloc&) {
    }
    lock.lock();
    if (!joined) failed_ = true;
    held_ -= piece->held;
    free_.push_back(piece);
    changed_.notify_all();
  }
  joining_ = false;
}

void PieceReads::helper() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!waiting_.empty() && !failed_) read_one(lock);
  --helpers_;
  changed_.notify_all();
}

// Queues a piece, and a helper for it when one is free.
void PieceReads::hand_on(Piece* piece) {
  std::unique_lock<std::mutex> lock(mutex_);
  waiting_.push_back(piece);
  in_order_.push_back(piece);
  piece->held = piece->length;
  held_ += piece->held;
  if (helpers_ + 1 < threads_ && helpers_ < waiting_.size() && group_->may_start()) {
    ++helpers_;
    lock.unlock();
    if (!group_->try_start([this] { helper(); })) {
      lock.lock();
      --helpers_;
    }
  }
}

// A piece to cut into, emptied: a new one while the window has room, else
// one already joined. Waits for one, reading pieces here meanwhile when no
// helper is there to; null once the attempt failed.
Piece* PieceReads::take_free() {
  Piece* piece = nullptr;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Bounded by the text held as well: pieces cut long, at rows of many
    // bytes, hold that many more cells.
    while (((free_.empty() && pieces_.size() >= window_) || (held_ > held_most_ && !in_order_.empty())) &&
           !failed_) {
      if (!waiting_.empty() && helpers_ == 0)
        read_one(lock);
      else
        changed_.wait(lock);
    }
    if (failed_) return nullptr;
    if (!free_.empty()) {
      piece = free_.back();
      free_.pop_back();
    }
  }
  if (piece == nullptr) {
    pieces_.push_back(std::make_unique<Piece>());
    piece = pieces_.back().get();
  }
  piece->length = piece->held = 0;
  piece->piece = SheetPiece{};
  SheetData& sheet = piece->sheet;
  // What a long piece made grow is let go of rather than kept for the next.
  if (piece->buffer.size() > 4 * kPieceSize) std::string().swap(piece->buffer);
  if (sheet.cells.capacity() > kPieceSize / 2) sheet.cells.release();
  if (sheet.text.capacity() > 4 * kPieceSize) std::string().swap(sheet.text);
  sheet.cells.clear();
  sheet.rows.clear();
  sheet.merged.clear();
  sheet.text.clear();
  sheet.cell_rows.clear();
  sheet.columns = first_columns_;  // the pieces after the first start from its column records
  piece->links.positions.clear();
  piece->links.shared_limit = 0;
  piece->links.shared_repeated = false;
  piece->links.checked_text = 0;
  piece->links.checked_cells = 0;
  piece->failed = piece->done = false;
  return piece;
}

bool PieceReads::join(Piece& piece) {
  SheetData& from = piece.sheet;
  if (context_.check_only) return join_checked(piece);
  const uint64_t base = sheet_.text.size();
  if (base + from.text.size() > UINT32_MAX) return false;  // the texts' limit: told by the whole reading
  consumed_ += piece.length - piece.piece.prefix;
  crc_ = entry_crc(
      crc_, std::string_view(piece.buffer).substr(piece.piece.prefix, piece.length - piece.piece.prefix));
  TrivialArray<CellEntry>& cells = sheet_.cells;
  const size_t old = cells.size();
  if (cells.capacity() - old < from.cells.size()) {
    // At first the room a part of this size likely needs, as a whole reading
    // reserves it: growing from a few pieces' cells, the sheet would grow
    // many times over.
    const uint64_t first = old == 0 ? std::min<uint64_t>(declared_ / 24, uint64_t{1} << 22) : 0;
    cells.reserve(std::max<uint64_t>(std::max<uint64_t>(old + from.cells.size(), first),
                                     cells_to_reserve(old + from.cells.size(), consumed_, declared_)));
  }
  if ((old + from.cells.size()) * sizeof(CellEntry) + base + from.text.size() > context_.keep_at_most) {
    links_.over_budget = true;  // measured instead: told by the whole reading, not read whole
    return false;
  }
  cells.populate(from.cells.size());  // backed in one call: the copy then takes no page fault each
  cells.append(from.cells.begin(), from.cells.end());
  // The row index goes on from the pieces before while the cells stay ascending.
  if (indexed_ && (!piece.ordered || cells.size() > UINT32_MAX ||
                   (old > 0 && old < cells.size() && key_of(cells[old]) <= key_of(cells[old - 1])))) {
    indexed_ = false;
    std::vector<CellRow>().swap(sheet_.cell_rows);
  }
  if (indexed_) {
    const uint32_t shift = static_cast<uint32_t>(old);
    for (CellRow row : from.cell_rows) {
      std::vector<CellRow>& rows = sheet_.cell_rows;
      if (!rows.empty() && rows.back().row == row.row)  // one row number written on both sides of the cut
        rows.back().end = row.end + shift;
      else
        rows.push_back(CellRow{row.row, row.begin + shift, row.end + shift});
    }
  }
  if (base != 0 && !from.text.empty())
    for (auto cell = cells.begin() + static_cast<ptrdiff_t>(old); cell != cells.end(); ++cell)
      if (cell->stored() == StoredKind::Text) cell->value.text.offset += static_cast<uint32_t>(base);
  if (kinds_ == nullptr) {
    kinds_ = late_kinds(context_);
    if (kinds_ != nullptr) links_.kinds_from = old;
  }
  // A piece naming an entry past the kinds makes the sheet be read again: left as it is.
  if (kinds_ != nullptr && piece.links.shared_limit <= kinds_->size())
    resolve_shared_kinds(std::span<CellEntry>(cells).subspan(old), *kinds_);
  sheet_.text.append(from.text);
  sheet_.rows.insert(sheet_.rows.end(), from.rows.begin(), from.rows.end());
  sheet_.merged.insert(sheet_.merged.end(), from.merged.begin(), from.merged.end());
  // Only the first and the last piece may change the column records.
  if (piece.piece.first || piece.piece.last) sheet_.columns = from.columns;
  links_.positions.insert(links_.positions.end(), piece.links.positions.begin(), piece.links.positions.end());
  links_.shared_limit = std::max(links_.shared_limit, piece.links.shared_limit);
  links_.shared_repeated |= piece.links.shared_repeated;
  return true;
}

// join for a sheet only checked: what the whole reading would check at the
// end of the part (the texts' limit, the shared strings named, the CRC-32).
bool PieceReads::join_checked(Piece& piece) {
  const uint64_t text = piece.links.checked_text + piece.sheet.text.size();
  if (links_.checked_text + text > UINT32_MAX) return false;  // the texts' limit: told by the whole reading
  links_.checked_text += text;
  links_.checked_cells += piece.links.checked_cells;
  consumed_ += piece.length - piece.piece.prefix;
  crc_ = entry_crc(
      crc_, std::string_view(piece.buffer).substr(piece.piece.prefix, piece.length - piece.piece.prefix));
  links_.shared_limit = std::max(links_.shared_limit, piece.links.shared_limit);
  links_.shared_repeated |= piece.links.shared_repeated;
  return true;
}

void PieceReads::abandon() {
  std::unique_lock<std::mutex> lock(mutex_);
  failed_ = true;
  waiting_.clear();
  changed_.wait(lock, [&] { return helpers_ == 0; });
}

bool PieceReads::run() {
  group_ = TaskGroup::current();
  if (group_ == nullptr) group_ = &own_group_.emplace(threads_);
  // Inflated here, straight into the pieces: the helpers are for reading them.
  EntryStream entry;
  if (entry.open(context_.archive, part_, /*ahead=*/false, /*check_crc=*/false)) return false;
  declared_ = entry.declared_size();
  Piece* piece = take_free();
  size_t searched = 0;  // no row start to cut at before this
  bool first = true;
  bool checked_encoding = false;
  for (;;) {
    // Whole chunks, up to the first that passes the piece's size, then one at a
    // time until the piece is cut at the last row start it holds: only what
    // follows that is copied into the next piece.
    const size_t kChunk = entry.chunk_size();
    const size_t cut_from = (first ? 0 : prefix_.size()) + piece_size_;
    const size_t wanted = piece->length <= cut_from ? cut_from + 1 - piece->length : 1;
    make_room(*piece, piece->length + wanted + kChunk);
    size_t n = entry.read(piece->buffer.data() + piece->length, (wanted + kChunk - 1) / kChunk * kChunk);
    piece->length += n;
    if (!checked_encoding && (piece->length >= 4 || n == 0)) {
      if (is_utf16_start(std::string_view(piece->buffer.data(), piece->length))) return false;
      checked_encoding = true;
    }
    if (n == 0) break;
    for (;;) {
      const size_t start = first ? 0 : prefix_.size();
      const std::string_view text(piece->buffer.data(), piece->length);
      if (text.size() < start + piece_size_) break;
      size_t seam = find_last_row_start(text, std::max(searched, start + piece_size_));
      if (seam == std::string::npos) {
        searched = text.size() < 4 ? 0 : text.size() - 4;
        if (text.size() - start > kLongestPiece) return false;
        break;
      }
      piece->length = seam;
      piece->piece.first = first;
      piece->piece.prefix = start;
      piece->piece.prefix_depth = prefix_depth_;
      if (first) {
        // Read here: the pieces after it start inside the elements it leaves open.
        read(*piece);
        if (piece->failed) return false;
        prefix_ = std::move(piece->piece.open_tags);
        prefix_depth_ = piece->piece.open_depth;
        first_columns_ = piece->sheet.columns;
        piece->done = true;
      }
      Piece* next = take_free();
      if (next == nullptr) return false;
      const size_t rest = text.size() - seam;
      make_room(*next, prefix_.size() + rest + piece_size_ + entry.chunk_size());
      std::memcpy(next->buffer.data(), prefix_.data(), prefix_.size());
      std::memcpy(next->buffer.data() + prefix_.size(), text.data() + seam, rest);
      next->length = prefix_.size() + rest;
      if (first) {
        std::unique_lock<std::mutex> lock(mutex_);
        in_order_.push_back(piece);
        join_ready(lock);
        if (failed_) return false;
        first = false;
      } else {
        hand_on(piece);
      }
      piece = next;
      searched = 0;
    }
  }
  if (entry.error()) return false;
  piece->piece.first = first;
  piece->piece.last = true;
  piece->piece.prefix = first ? 0 : prefix_.size();
  piece->piece.prefix_depth = prefix_depth_;
  hand_on(piece);
  std::unique_lock<std::mutex> lock(mutex_);
  while ((!in_order_.empty() || joining_) && !failed_) {
    if (!waiting_.empty())
      read_one(lock);
    else
      changed_.wait(lock);
  }
  if (failed_ || crc_ != entry.expected_crc()) return false;  // the whole reading tells the mismatch
  links_.indexed = indexed_;
  return true;
}

}  // namespace

bool worth_pieces(const SheetContext& context, std::string_view part, const SheetData& sheet,
                  const SheetLinks& links) {
  if (thread_count() <= 1 || context.measure || context.window != nullptr) return false;
  if (!sheet.cells.empty() || !sheet.rows.empty() || !sheet.columns.empty() || !sheet.merged.empty() ||
      !sheet.text.empty() || !links.positions.empty() || links.shared_limit != 0 || links.shared_repeated ||
      links.checked_text != 0)
    return false;
  return test_piece_size() > 0 || context.archive.declared_size(part) >= context.pieces_from;
}

bool read_sheet_in_pieces(const SheetContext& context, std::string_view part, SheetData& sheet,
                          SheetLinks& links) {
  PieceReads reads(context, part, sheet, links);
  return reads.run();
}

}  // namespace gridspill
