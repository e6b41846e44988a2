// The ZIP archive of a workbook: its directory through libzip, entries read as
// raw compressed bytes and inflated in chunks by ISA-L, checked against the
// directory's size and CRC-32.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workbook/reader_error.h"

namespace gridspill {

struct ArchiveHandle;  // libzip's archive and the file behind it

class Archive {
 public:
  Archive();
  ~Archive();
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  // Opens the file read-only. I/O failures (a directory included) give kind
  // Io, "I/O error: <system message> (os error <errno>, <kind>)"; a file that
  // is not a ZIP archive gives kind Archive, "Invalid Zip archive: Could not
  // find EOCD", which goes on to say what the file is when its head tells:
  // empty, text, an OLE2 compound document (a legacy .xls), or one holding an
  // encrypted workbook. Other defects of the directory: "Invalid Zip archive:
  // " + what.
  std::optional<ReaderError> open_file(const std::string& path);
  // The same from bytes in memory. REQUIRES: `bytes` outlive the archive.
  std::optional<ReaderError> open_memory(std::string_view bytes);

  // Whether the archive holds an entry of exactly this name.
  bool contains(std::string_view name) const;

  // Index of the entry, or -1.
  int64_t locate(std::string_view name) const;

  // The inflated size the directory declares for the entry, 0 when it is
  // absent: a guide for how to read it, not to be trusted beyond that.
  uint64_t declared_size(std::string_view name) const;
  // The same summed over every entry.
  uint64_t total_declared_size() const;

  ArchiveHandle* handle() const { return handle_.get(); }

 private:
  std::unique_ptr<ArchiveHandle> handle_;
};

// The CRC-32 of `bytes` going on from `crc` (0 to start), as an entry's
// inflated bytes are checked.
uint32_t entry_crc(uint32_t crc, std::string_view bytes);

// A point the inflate of an entry can go on from (EntryStream::open's
// `point_spacing`), taken between two calls of the inflate: ISA-L's state
// then holds all it needs, the last 32 KiB made included (its history
// buffer, filled at the end of a call).
struct InflatePoint {
  uint64_t compressed = 0;  // bytes of the raw entry consumed before it
  uint64_t inflated = 0;    // bytes of text made before it
  // The state, its history buffer cut to the bytes in use, packed; empty for
  // a stored entry.
  std::string state;
};

// The CRC-32 of the text one call of the inflate made, which ends at `end`
// (the one before it ending where it starts): what a second reading checks
// its text against. Every point falls on the end of one.
struct TextMark {
  uint64_t end = 0;
  uint32_t crc = 0;
};

// Reads one entry in inflated chunks. A defect (bad data, size or CRC-32
// mismatch, an entry inflating beyond its declared size, truncated data, a
// read failure) ends the stream and is kept in error(), kind Archive,
// "Invalid Zip archive: <what> in part "<name>"". Memory stays bounded by a
// compressed chunk and the inflate state, whatever the declared size.
// REQUIRES: the archive outlives the stream.
class EntryStream {
 public:
  // The inflate's unit. A read with room for a chunk is inflated straight
  // into the caller's buffer, one with less is copied through a buffer. The
  // inflate copies the last 32 KiB it made at the end of every call: calls of
  // 256 KiB make that a quarter as often as calls of 64 KiB (one thread on
  // mixed-1000000: 1.30 to 1.24 s, medians of seven alternating runs).
  static constexpr size_t kChunkSize = 256 * 1024;

  EntryStream();
  ~EntryStream();
  EntryStream(const EntryStream&) = delete;
  EntryStream& operator=(const EntryStream&) = delete;

  // Starts reading entry `name` (exact bytes). A missing entry gives kind
  // Archive, "Zip archive error: part "<name>" not found"; an encrypted entry
  // or a compression method other than stored and deflate, kind Archive too.
  // `ahead`: whether a helper may inflate ahead (below). Without, a reader
  // that keeps its helpers busy otherwise inflates on its own thread into its
  // own large buffers.
  // `check_crc` false: the CRC-32 of an inflated entry is not computed nor
  // checked here; the caller checks the bytes against expected_crc().
  // `point_spacing` above 0: an InflatePoint is kept at the start and at the
  // first call's end past every multiple of it, and a TextMark at every
  // call's end, each call making at most point_call_size() bytes (taken by
  // take_points()).
  std::optional<ReaderError> open(const Archive& archive, std::string_view name, bool ahead = true,
                                  bool check_crc = true, uint64_t point_spacing = 0);

  // The points and marks kept, once read() gave 0 without a defect. Ends a
  // helper going ahead first.
  std::vector<InflatePoint> take_points(std::vector<TextMark>& marks);
  // The most a call of the inflate makes while points are kept.
  static size_t point_call_size();
  // Tests: points as small as under the tests' small pieces (set_test_piece_size),
  // the rest of the reading as usual.
  static void set_test_small_points(bool small);
  static bool test_small_points();

  // Up to `capacity` inflated bytes, fewer when no more are ready yet; 0 at
  // the end or on a defect (then error() holds it). The entry is inflated in
  // fixed chunks, on this thread or, for a large entry opened inside a task of
  // a TaskGroup, by a helper of the group when one is free; the bytes handed on
  // before a defect are the same either way. Inside such a task the stream also
  // ends (error() then says so) once the task's stop flag is raised.
  size_t read(char* buffer, size_t capacity);

  const std::optional<ReaderError>& error() const { return error_; }

  uint64_t declared_size() const { return declared_size_; }
  // The CRC-32 the directory gives the entry.
  uint32_t expected_crc() const { return expected_crc_; }
  // The chunk the entry is inflated in: a read with room for one is inflated
  // straight into the caller's buffer.
  size_t chunk_size() const { return kChunkSize; }

 private:
  struct State;
  size_t produce(char* buffer, size_t capacity);
  std::unique_ptr<State> state_;
  std::optional<ReaderError> error_;
  uint64_t declared_size_ = 0;
  uint32_t expected_crc_ = 0;
};

// An entry's inflate gone on with from one of its points, on any thread: its
// raw bytes read from where the point left them, under the archive's lock.
// REQUIRES: the archive outlives it.
class ResumedInflate {
 public:
  ResumedInflate();
  ~ResumedInflate();
  ResumedInflate(const ResumedInflate&) = delete;
  ResumedInflate& operator=(const ResumedInflate&) = delete;

  // Opens entry `name` (as EntryStream::open checks it) to be read from points.
  std::optional<ReaderError> open(const Archive& archive, std::string_view name);
  // Goes on from `point`, a point of this entry.
  void start(const InflatePoint& point);
  // Up to `capacity` bytes of text from where the last read stopped; 0 at the
  // end of the entry's data or on a defect (then failed()).
  size_t read(char* buffer, size_t capacity);
  bool failed() const { return failed_; }
  // Whether the data ended where the entry ends (the last block read).
  bool at_end() const { return at_end_; }

 private:
  struct State;
  std::unique_ptr<State> state_;
  bool failed_ = false;
  bool at_end_ = false;
};

}  // namespace gridspill
