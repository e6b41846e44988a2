// The ZIP archive of a workbook: its directory through libzip, entries read as
// raw compressed bytes and inflated in chunks by ISA-L, checked against the
// directory's size and CRC-32.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "workbook/read_workbook.h"

namespace gridspill {

struct ArchiveHandle;  // libzip's archive and the file behind it

class Archive {
 public:
  Archive();
  ~Archive();
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  // Opens the file read-only. I/O failures give kind Io; a file that is not a
  // ZIP archive gives kind Archive with "Could not find EOCD" (and says so
  // when it is an encrypted workbook).
  std::optional<ReaderError> open_file(const std::string& path);
  std::optional<ReaderError> open_memory(std::string_view bytes);

  // Whether the archive holds an entry of exactly this name.
  bool contains(std::string_view name) const;

  // Index of the entry, or -1.
  int64_t locate(std::string_view name) const;

  ArchiveHandle* handle() const { return handle_.get(); }

 private:
  std::unique_ptr<ArchiveHandle> handle_;
};

// Reads one entry in inflated chunks. A defect (bad data, size or CRC-32
// mismatch, an entry inflating beyond its declared size) ends the stream and
// is kept in error().
class EntryStream {
 public:
  EntryStream();
  ~EntryStream();
  EntryStream(const EntryStream&) = delete;
  EntryStream& operator=(const EntryStream&) = delete;

  // Starts reading entry `name`; a missing entry gives an Archive error
  // saying the part was not found.
  std::optional<ReaderError> open(const Archive& archive, std::string_view name);

  // Up to `capacity` inflated bytes; 0 at the end of the entry or on a defect.
  size_t read(char* buffer, size_t capacity);

  const std::optional<ReaderError>& error() const { return error_; }

  uint64_t declared_size() const { return declared_size_; }

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::optional<ReaderError> error_;
  uint64_t declared_size_ = 0;
};

}  // namespace gridspill
