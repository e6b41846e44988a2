// Generated benchmark workloads: the four sheet shapes, the writing of a
// sheet's XML and of the shared string table to a byte sink, row by row, and
// of a whole workbook file around them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace gridspill::bench {

// splitmix64: small, fast and the same on every platform, so workloads and
// benchmark inputs are reproducible.
struct Random {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t below(uint32_t bound) { return static_cast<uint32_t>(next() % bound); }
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
};

enum class Shape : uint8_t {
  mixed,           // shared strings, integers, decimals, date serials; 10 columns
  wide,            // numbers only; 200 columns
  inline_strings,  // inline strings; 4 columns
  merged,          // the mixed columns with one merged area per two rows
};

std::optional<Shape> shape_from_name(std::string_view name);
std::string_view name_of(Shape shape);
uint32_t columns_of(Shape shape);
bool uses_shared_strings(Shape shape);

// Collects bytes and writes them to `file` whenever a megabyte has gathered;
// without a file everything stays in text().
class ByteSink {
 public:
  explicit ByteSink(std::FILE* file = nullptr);
  ~ByteSink();
  ByteSink(const ByteSink&) = delete;
  ByteSink& operator=(const ByteSink&) = delete;

  void append(std::string_view bytes) {
    buffer_.append(bytes);
    if (file_ && buffer_.size() >= kFlushSize) flush();
  }
  void append(char byte) { buffer_.push_back(byte); }
  void append_number(uint64_t value);

  // Writes out what is buffered; false once any write has failed.
  bool flush();
  const std::string& text() const { return buffer_; }
  uint64_t size() const { return written_ + buffer_.size(); }

 private:
  static constexpr size_t kFlushSize = 1 << 20;
  std::FILE* file_;
  std::string buffer_;
  uint64_t written_ = 0;
  bool failed_ = false;
};

// What a generated workbook holds, for the memory and per-cell figures.
struct WorkloadStats {
  uint64_t sheets = 0;
  uint64_t rows = 0;  // of each sheet
  uint64_t columns = 0;
  uint64_t stored_cells = 0;  // of all sheets
  uint64_t merged_areas = 0;
  uint64_t shared_strings = 0;
  uint64_t shared_string_text_bytes = 0;  // decoded text of the table
  uint64_t sheet_xml_bytes = 0;           // of all sheets
};

// Entries in the shared string table: the column titles, then the pool.
constexpr uint32_t kStringPool = 50000;

// The worksheet part of `shape` with `rows` rows (row 1 holds the titles where
// the shape has them). Deterministic: the same arguments give the same bytes.
// `position` picks the values: each position in a workbook draws its own, and
// position 0 draws those of the one-sheet workbook.
void write_sheet(Shape shape, uint32_t rows, ByteSink& out, WorkloadStats& stats, uint32_t position = 0);

// The part xl/sharedStrings.xml that the shared-string shapes refer to.
void write_shared_strings(ByteSink& out, WorkloadStats& stats);

// The whole workbook at `path`: `sheets` sheets of `shape` with `rows` rows
// each, one sheet named after the shape, several numbered from 1 after it. The
// large parts pass through temporary files beside it. Returns a failure text,
// or an empty text on success.
std::string write_workbook(Shape shape, uint32_t rows, const std::string& path, WorkloadStats& stats,
                           uint32_t sheets = 1);

}  // namespace gridspill::bench
