// The archive directory through libzip; entries read as raw compressed bytes
// and inflated by ISA-L in bounded chunks, checked against the directory.
#include "workbook/archive.h"

#include <fcntl.h>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

#include "platform/processors.h"
#include "platform/task_group.h"
#include "workbook/inflate_pipeline.h"

namespace gridspill {

struct ArchiveHandle {
  zip_t* zip = nullptr;
  // libzip's archive serves one caller at a time; entries are read on several
  // threads. Only the copying out of compressed bytes is done under it, never
  // their inflate.
  std::mutex mutex;
  ~ArchiveHandle() {
    if (zip != nullptr) zip_discard(zip);  // read-only: nothing to write back
  }
};

namespace {

constexpr size_t kCompressedChunk = 128 * 1024;
// Entries smaller than this are inflated on the reader's thread even when a
// helper is free: a thread would cost more than it saves.
constexpr uint64_t kInflateAheadMinimum = 256 * 1024;

const char* io_kind(int code) {
  switch (code) {
    case ENOENT:
      return "not found";
    case EACCES:
    case EPERM:
      return "permission denied";
    case EISDIR:
      return "is a directory";
    case ENOTDIR:
      return "not a directory";
    case ELOOP:
      return "filesystem loop";
    case ENAMETOOLONG:
      return "invalid filename";
    case EINTR:
      return "interrupted";
    case ENOMEM:
      return "out of memory";
    case EMFILE:
    case ENFILE:
      return "too many open files";
    default:
      return "uncategorized";
  }
}

ReaderError io_error(int code) {
  return ReaderError{ReaderErrorKind::Io, std::string("I/O error: ") + std::strerror(code) + " (os error " +
                                              std::to_string(code) + ", " + io_kind(code) + ")"};
}

ReaderError archive_error(std::string what) {
  return ReaderError{ReaderErrorKind::Archive, "Invalid Zip archive: " + what};
}

ReaderError part_error(std::string_view part, const std::string& what) {
  return archive_error(what + " in part \"" + std::string(part) + "\"");
}

// Finds entry `name` and opens its raw (compressed) bytes into `file`, its
// directory record in `st`: one that gives its compressed size, its method and
// the fields `needed`, not encrypted, stored or deflated.
std::optional<ReaderError> open_raw_entry(const Archive& archive, std::string_view name, uint64_t needed,
                                          zip_stat_t& st, zip_file_t*& file) {
  const int64_t index = archive.locate(name);
  if (index < 0)
    return ReaderError{ReaderErrorKind::Archive,
                       "Zip archive error: part \"" + std::string(name) + "\" not found"};
  zip_t* zip = archive.handle()->zip;
  std::lock_guard<std::mutex> lock(archive.handle()->mutex);
  zip_stat_init(&st);
  if (zip_stat_index(zip, static_cast<uint64_t>(index), ZIP_FL_ENC_RAW, &st) != 0)
    return part_error(name, zip_strerror(zip));
  needed |= ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD;
  if ((st.valid & needed) != needed) return part_error(name, "incomplete directory entry");
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
    return part_error(name, "encrypted entries are not supported");
  if (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE)
    return part_error(name, "unsupported compression method " + std::to_string(st.comp_method));
  file = zip_fopen_index(zip, static_cast<uint64_t>(index), ZIP_FL_COMPRESSED);
  if (file == nullptr) return part_error(name, zip_strerror(zip));
  return std::nullopt;
}

constexpr unsigned char kOle2Magic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

bool is_ole2(std::string_view head) {
  return head.size() >= 8 && std::memcmp(head.data(), kOle2Magic, 8) == 0;
}

// An encrypted workbook is an OLE2 compound file holding a stream named
// EncryptedPackage; its directory entry spells the name in UTF-16LE.
constexpr char kEncryptedPackage[] = "E\0n\0c\0r\0y\0p\0t\0e\0d\0P\0a\0c\0k\0a\0g\0e\0";
constexpr std::string_view kEncryptedPackageName(kEncryptedPackage, sizeof kEncryptedPackage - 1);

bool names_encrypted_package(std::string_view bytes) {
  return bytes.find(kEncryptedPackageName) != std::string_view::npos;
}

// The same search over a file, in chunks that overlap by the name's length.
bool file_names_encrypted_package(int fd) {
  std::string chunk(1 << 16, '\0');
  const size_t overlap = kEncryptedPackageName.size() - 1;
  size_t kept = 0;
  for (off_t offset = 0;;) {
    ssize_t got = ::pread(fd, chunk.data() + kept, chunk.size() - kept, offset);
    if (got <= 0) return false;
    offset += got;
    size_t filled = kept + static_cast<size_t>(got);
    if (names_encrypted_package(std::string_view(chunk.data(), filled))) return true;
    kept = std::min(overlap, filled);
    std::memmove(chunk.data(), chunk.data() + filled - kept, kept);
  }
}

// What a file that is not a ZIP archive is, as far as its head tells: said
// after the fixed text, so that the wrong file is named for what it is.
enum class NotZip : uint8_t { Other, Empty, Text, Ole2, Encrypted };

// The head looked at for text: enough to tell, bounded whatever the file's size.
constexpr size_t kTextHead = 4096;

// Text as a CSV or a note holds it: no control character but white space,
// bytes from 0x80 up taken as UTF-8 or an 8-bit code page; or a UTF-16 byte
// order mark, as in Excel's "Unicode text".
bool is_text(std::string_view head) {
  if (head.starts_with("\xFF\xFE") || head.starts_with("\xFE\xFF")) return true;
  for (unsigned char c : head)
    if ((c < 0x20 && (c < '\t' || c > '\r')) || c == 0x7F) return false;
  return true;
}

// `head` is the file's first bytes, up to kTextHead; `names_encrypted` scans
// the whole file and is called for an OLE2 file only.
template <typename NamesEncrypted>
NotZip not_zip_kind(std::string_view head, bool empty, NamesEncrypted names_encrypted) {
  if (empty) return NotZip::Empty;
  if (is_ole2(head)) return names_encrypted() ? NotZip::Encrypted : NotZip::Ole2;
  return is_text(head) ? NotZip::Text : NotZip::Other;
}

ReaderError no_eocd(NotZip what) {
  switch (what) {
    case NotZip::Encrypted:
      return archive_error(
          "Could not find EOCD; the file is an encrypted workbook (an OLE2 compound document): "
          "password-protected workbooks are not supported");
    case NotZip::Ole2:
      return archive_error(
          "Could not find EOCD; the file is an OLE2 compound document, such as a legacy .xls "
          "workbook, not an .xlsx package");
    case NotZip::Empty:
      return archive_error("Could not find EOCD; the file is empty");
    case NotZip::Text:
      return archive_error(
          "Could not find EOCD; the file is text, not a ZIP archive as an .xlsx workbook is");
    case NotZip::Other:
      break;
  }
  return archive_error("Could not find EOCD");
}

// Opens `source` as an archive; when the file is not a ZIP archive,
// `not_zip()` says what it is, for the message, before the source (and the
// file it reads) is let go. Takes the source in every case.
template <typename WhatItIs>
std::optional<ReaderError> open_source(zip_source_t* source, uint64_t size, WhatItIs not_zip,
                                       ArchiveHandle& handle) {
  // libzip takes an empty file for an empty archive; no ZIP archive is that short.
  if (size < 22) {
    ReaderError result = no_eocd(not_zip());
    zip_source_free(source);
    return result;
  }
  zip_error_t error;
  zip_error_init(&error);
  handle.zip = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (handle.zip != nullptr) return std::nullopt;
  int code = zip_error_code_zip(&error);
  int system = zip_error_code_system(&error);
  std::optional<ReaderError> result;
  if (code == ZIP_ER_NOZIP)
    result = no_eocd(not_zip());
  else if ((code == ZIP_ER_READ || code == ZIP_ER_SEEK || code == ZIP_ER_OPEN) && system != 0)
    result = io_error(system);
  else
    result = archive_error(zip_error_strerror(&error));
  zip_error_fini(&error);
  zip_source_free(source);
  return result;
}

// A point's state deflated (its tables and history, 54 KiB, pack to some
// 12): hundreds of points stay a few MiB. An incompressible one is kept as
// it is, marked by its first byte.
void pack_state(std::string_view state, std::string& packed) {
  packed.assign(1 + state.size() + state.size() / 8 + 1024, '\0');
  isal_zstream z;
  isal_deflate_stateless_init(&z);
  z.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(state.data()));
  z.avail_in = static_cast<uint32_t>(state.size());
  z.next_out = reinterpret_cast<uint8_t*>(packed.data() + 1);
  z.avail_out = static_cast<uint32_t>(packed.size() - 1);
  z.level = 0;
  z.end_of_stream = 1;
  z.flush = NO_FLUSH;
  if (isal_deflate_stateless(&z) == COMP_OK && z.avail_in == 0 && z.total_out < state.size()) {
    packed[0] = 1;
    packed.resize(1 + z.total_out);
  } else {
    packed.assign(1, '\0');
    packed.append(state);
  }
  packed.shrink_to_fit();
}

// The state of pack_state into `state`; its size, 0 when it does not unpack.
size_t unpack_state(const std::string& packed, void* state, size_t capacity) {
  if (packed.empty()) return 0;
  if (packed[0] == 0) {
    if (packed.size() - 1 > capacity) return 0;
    std::memcpy(state, packed.data() + 1, packed.size() - 1);
    return packed.size() - 1;
  }
  auto z = std::make_unique<inflate_state>();
  isal_inflate_init(z.get());
  z->next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(packed.data() + 1));
  z->avail_in = static_cast<uint32_t>(packed.size() - 1);
  z->next_out = static_cast<uint8_t*>(state);
  z->avail_out = static_cast<uint32_t>(capacity);
  if (isal_inflate_stateless(z.get()) != ISAL_DECOMP_OK) return 0;
  return z->total_out;
}

}  // namespace

Archive::Archive() = default;
Archive::~Archive() = default;

std::optional<ReaderError> Archive::open_file(const std::string& path) {
  handle_.reset();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return io_error(errno);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int code = errno;
    ::close(fd);
    return io_error(code);
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return io_error(EISDIR);
  }
  // A file that cannot be read from its start (a pipe) fails here, before libzip.
  char first;
  if (::pread(fd, &first, 1, 0) < 0) {
    int code = errno;
    ::close(fd);
    return io_error(code);
  }
  FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) {
    int code = errno;
    ::close(fd);
    return io_error(code);
  }
  // Unbuffered: every read is the file's as it is then, never bytes a buffer
  // kept from before (a second reading of a sheet checks what it reads
  // against the first). libzip reads in blocks of its own.
  std::setvbuf(file, nullptr, _IONBF, 0);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_filep_create(file, 0, -1, &error);
  if (source == nullptr) {
    std::fclose(file);
    ReaderError e = archive_error(zip_error_strerror(&error));
    zip_error_fini(&error);
    return e;
  }
  zip_error_fini(&error);
  // Read only when the file is no ZIP archive; the source still holds the file then.
  auto not_zip = [fd, size = static_cast<uint64_t>(st.st_size)] {
    std::string head(static_cast<size_t>(std::min<uint64_t>(size, kTextHead)), '\0');
    ssize_t got = ::pread(fd, head.data(), head.size(), 0);
    head.resize(got < 0 ? 0 : static_cast<size_t>(got));
    return not_zip_kind(head, size == 0, [fd] { return file_names_encrypted_package(fd); });
  };
  auto handle = std::make_unique<ArchiveHandle>();
  if (auto e = open_source(source, static_cast<uint64_t>(st.st_size), not_zip, *handle)) return e;
  handle_ = std::move(handle);
  return std::nullopt;
}

std::optional<ReaderError> Archive::open_memory(std::string_view bytes) {
  handle_.reset();
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    ReaderError e = archive_error(zip_error_strerror(&error));
    zip_error_fini(&error);
    return e;
  }
  zip_error_fini(&error);
  auto handle = std::make_unique<ArchiveHandle>();
  auto not_zip = [bytes] {
    return not_zip_kind(bytes.substr(0, kTextHead), bytes.empty(),
                        [bytes] { return names_encrypted_package(bytes); });
  };
  if (auto e = open_source(source, bytes.size(), not_zip, *handle)) return e;
  handle_ = std::move(handle);
  return std::nullopt;
}

int64_t Archive::locate(std::string_view name) const {
  if (!handle_) return -1;
  std::string z(name);  // libzip wants a terminated name
  if (z.size() != std::strlen(z.c_str())) return -1;
  std::lock_guard<std::mutex> lock(handle_->mutex);
  // The exact name first. Package part names match without regard to ASCII
  // case, and some Windows tools write "\" between folders: those spellings
  // are found only when the exact name is absent.
  int64_t index = zip_name_locate(handle_->zip, z.c_str(), ZIP_FL_ENC_RAW);
  if (index < 0) index = zip_name_locate(handle_->zip, z.c_str(), ZIP_FL_ENC_RAW | ZIP_FL_NOCASE);
  if (index >= 0 || z.find('/') == std::string::npos) return index;
  std::replace(z.begin(), z.end(), '/', '\\');
  return zip_name_locate(handle_->zip, z.c_str(), ZIP_FL_ENC_RAW | ZIP_FL_NOCASE);
}

bool Archive::contains(std::string_view name) const { return locate(name) >= 0; }

uint64_t Archive::declared_size(std::string_view name) const {
  int64_t index = locate(name);
  if (index < 0) return 0;
  std::lock_guard<std::mutex> lock(handle_->mutex);
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(handle_->zip, static_cast<uint64_t>(index), ZIP_FL_ENC_RAW, &st) != 0) return 0;
  return (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
}

uint64_t Archive::total_declared_size() const {
  if (!handle_) return 0;
  std::lock_guard<std::mutex> lock(handle_->mutex);
  uint64_t total = 0;
  zip_int64_t count = zip_get_num_entries(handle_->zip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(handle_->zip, static_cast<uint64_t>(i), ZIP_FL_ENC_RAW, &st) == 0 &&
        (st.valid & ZIP_STAT_SIZE))
      total += std::min<uint64_t>(st.size, UINT64_MAX - total);
  }
  return total;
}

struct EntryStream::State {
  ArchiveHandle* archive = nullptr;
  zip_file_t* file = nullptr;
  std::string part;
  bool stored = false;
  bool input_done = false;
  bool finished = false;
  uint32_t expected_crc = 0;
  uint32_t crc = 0;       // running CRC-32 of stored bytes
  bool check_crc = true;  // of inflated bytes: else the caller's
  uint64_t produced = 0;
  std::unique_ptr<uint8_t[]> input;
  inflate_state inflate;
  std::optional<ReaderError> failure;  // found by produce(), told once the reader reaches it
  // Points kept (point_spacing above 0): the next one is taken at the first
  // call's end at or past next_point; span_crc runs from the last one.
  uint64_t point_spacing = 0;
  uint64_t next_point = 0;
  uint64_t compressed_read = 0;
  uint32_t span_crc = 0;
  std::vector<InflatePoint> points;
  std::vector<TextMark> marks;
  InflatePipeline chunks;

  ~State() {
    chunks.finish();  // a helper inflating ahead lets go of the file first
    if (file == nullptr) return;
    std::lock_guard<std::mutex> lock(archive->mutex);
    zip_fclose(file);
  }

  zip_int64_t read_compressed(void* to, zip_uint64_t size) {
    std::lock_guard<std::mutex> lock(archive->mutex);
    zip_int64_t n = zip_fread(file, to, size);
    if (n > 0) compressed_read += static_cast<uint64_t>(n);
    return n;
  }

  // The end of a call, the text made so far ending at `inflated`: a mark, and
  // a point past the next multiple of the spacing.
  void call_end(uint64_t inflated) {
    if (inflated > (marks.empty() ? 0 : marks.back().end)) marks.push_back(TextMark{inflated, span_crc});
    span_crc = 0;
    if (inflated >= next_point) take_point(inflated);
  }

  void take_point(uint64_t inflated) {
    InflatePoint& point = points.emplace_back();
    point.inflated = inflated;
    if (stored) {
      point.compressed = inflated;
    } else {
      point.compressed = compressed_read - inflate.avail_in;
      const size_t head = offsetof(inflate_state, tmp_out_buffer);
      const size_t valid = static_cast<size_t>(
          std::clamp<int32_t>(inflate.tmp_out_valid, 0, static_cast<int32_t>(sizeof inflate.tmp_out_buffer)));
      pack_state(std::string_view(reinterpret_cast<const char*>(&inflate), head + valid), point.state);
    }
    while (next_point <= inflated) next_point += point_spacing;
  }
};

uint32_t entry_crc(uint32_t crc, std::string_view bytes) {
  return crc32_gzip_refl(crc, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

EntryStream::EntryStream() = default;
EntryStream::~EntryStream() = default;

std::optional<ReaderError> EntryStream::open(const Archive& archive, std::string_view name, bool ahead,
                                             bool check_crc, uint64_t point_spacing) {
  state_.reset();
  error_.reset();
  declared_size_ = 0;
  expected_crc_ = 0;
  auto state = std::make_unique<State>();
  state->archive = archive.handle();
  zip_stat_t st;
  if (std::optional<ReaderError> failure =
          open_raw_entry(archive, name, ZIP_STAT_SIZE | ZIP_STAT_CRC, st, state->file))
    return failure;
  state->part = std::string(name);
  state->stored = st.comp_method == ZIP_CM_STORE;
  state->expected_crc = st.crc;
  if (!state->stored) {
    state->input.reset(new uint8_t[kCompressedChunk]);
    isal_inflate_init(&state->inflate);
    // Raw deflate, the CRC-32 of the output kept in crc; or none at all.
    state->inflate.crc_flag = check_crc ? ISAL_GZIP_NO_HDR : ISAL_DEFLATE;
    state->check_crc = check_crc;
    state->inflate.avail_in = 0;
  }
  if (point_spacing > 0) {
    state->point_spacing = point_spacing;
    state->take_point(0);
  }
  declared_size_ = st.size;
  expected_crc_ = st.crc;
  // Inside a task a large entry may be inflated ahead by a helper that comes free.
  TaskGroup* group = ahead ? TaskGroup::current() : nullptr;
  if (group != nullptr && st.size < kInflateAheadMinimum && test_piece_size() == 0) group = nullptr;
  state->chunks.start([this](char* buffer, size_t capacity) { return produce(buffer, capacity); }, kChunkSize,
                      group, TaskGroup::current_stop());
  state_ = std::move(state);
  return std::nullopt;
}

// 64 KiB: a piece is inflated from the point before it and checked up to the
// mark after it, each up to a call away. Under the tests' small pieces, 512
// bytes, so that points come often.
size_t EntryStream::point_call_size() {
  return test_piece_size() > 0 || test_small_points() ? size_t{512} : size_t{64} << 10;
}

namespace {
std::atomic<bool> small_points{false};
}  // namespace

void EntryStream::set_test_small_points(bool small) { small_points.store(small, std::memory_order_relaxed); }
bool EntryStream::test_small_points() { return small_points.load(std::memory_order_relaxed); }

std::vector<InflatePoint> EntryStream::take_points(std::vector<TextMark>& marks) {
  if (!state_) return {};
  state_->chunks.finish();
  marks = std::move(state_->marks);
  return std::move(state_->points);
}

size_t EntryStream::read(char* buffer, size_t capacity) {
  if (!state_ || error_) return 0;
  size_t n = state_->chunks.read(buffer, capacity);
  if (n == 0) {
    if (state_->chunks.stopped())
      error_ = ReaderError{ReaderErrorKind::Io, "I/O error: the read was stopped"};
    else
      error_ = std::move(state_->failure);
  }
  return n;
}

// One chunk for the pipeline. Bytes of a call that finds a defect are dropped.
size_t EntryStream::produce(char* buffer, size_t capacity) {
  if (state_->finished) return 0;
  State& s = *state_;
  auto fail = [&](const std::string& what) {
    s.failure = part_error(s.part, what);
    s.finished = true;
    return size_t{0};
  };
  auto read_error = [&]() {
    zip_error_t* e = zip_file_get_error(s.file);
    if (zip_error_code_zip(e) == ZIP_ER_CRC)
      return fail("CRC-32 mismatch");  // libzip checks stored entries itself
    return fail(std::string("cannot read compressed data: ") + zip_error_strerror(e));
  };
  auto finish = [&](size_t out) {
    s.finished = true;
    uint32_t crc = s.stored ? s.crc : s.inflate.crc;
    if (s.produced != declared_size_) return fail("entry is shorter than its declared size");
    if (crc != s.expected_crc && (s.stored || s.check_crc)) return fail("CRC-32 mismatch");
    return out;
  };
  // At most one byte past the declared size is ever asked for: enough to notice an overlong entry.
  // produced never passes the declared size (checked before it grows), so no size here wraps.
  const uint64_t room = declared_size_ - s.produced;
  size_t want = room < capacity ? static_cast<size_t>(room) + 1 : capacity;
  want = std::min<size_t>(want, std::numeric_limits<uint32_t>::max());
  const bool points = s.point_spacing > 0;
  if (points) want = std::min(want, point_call_size());

  if (s.stored) {
    size_t out = 0;
    while (out < want) {
      zip_int64_t n = s.read_compressed(buffer + out, want - out);
      if (n < 0) return read_error();
      if (n == 0) return finish(out);
      if (static_cast<uint64_t>(n) > declared_size_ - s.produced)
        return fail("entry is longer than its declared size");
      s.crc =
          crc32_gzip_refl(s.crc, reinterpret_cast<unsigned char*>(buffer + out), static_cast<uint64_t>(n));
      if (points) {
        s.span_crc = entry_crc(s.span_crc, std::string_view(buffer + out, static_cast<size_t>(n)));
        s.call_end(s.produced + static_cast<uint64_t>(n));
      }
      out += static_cast<size_t>(n);
      s.produced += static_cast<uint64_t>(n);
    }
    return out;
  }

  inflate_state& z = s.inflate;
  z.next_out = reinterpret_cast<uint8_t*>(buffer);
  z.avail_out = static_cast<uint32_t>(want);
  while (z.avail_out > 0) {
    if (z.avail_in == 0 && !s.input_done) {
      zip_int64_t n = s.read_compressed(s.input.get(), kCompressedChunk);
      if (n < 0) return read_error();
      if (n == 0) s.input_done = true;
      z.next_in = s.input.get();
      z.avail_in = static_cast<uint32_t>(n);
    }
    uint32_t in_before = z.avail_in, out_before = z.avail_out;
    uint8_t* made_from = z.next_out;
    int status = isal_inflate(&z);
    if (status < 0) return fail("invalid deflate data");
    if (points) {
      s.span_crc = entry_crc(s.span_crc, std::string_view(reinterpret_cast<const char*>(made_from),
                                                          static_cast<size_t>(z.next_out - made_from)));
      const uint64_t made = s.produced + (want - z.avail_out);
      // No point at the end: nothing goes on from there.
      if (made <= declared_size_) {
        if (z.block_state == ISAL_BLOCK_FINISH) s.next_point = UINT64_MAX;
        s.call_end(made);
      }
    }
    if (z.block_state == ISAL_BLOCK_FINISH) break;
    if (z.avail_in == in_before && z.avail_out == out_before) {
      if (s.input_done) return fail("compressed data is truncated");
      if (z.avail_in > 0) return fail("invalid deflate data");  // no progress on input it holds
    }
  }
  size_t out = want - z.avail_out;
  if (out > declared_size_ - s.produced) return fail("entry is longer than its declared size");
  s.produced += out;
  if (z.block_state == ISAL_BLOCK_FINISH) return finish(out);
  return out;
}

struct ResumedInflate::State {
  ArchiveHandle* archive = nullptr;
  zip_file_t* file = nullptr;
  bool stored = false;
  uint64_t compressed_size = 0;
  uint64_t compressed = 0;  // the next raw byte to read
  bool input_done = false;
  std::unique_ptr<uint8_t[]> input;
  std::unique_ptr<inflate_state> inflate;

  ~State() {
    if (file == nullptr) return;
    std::lock_guard<std::mutex> lock(archive->mutex);
    zip_fclose(file);
  }

  uint64_t left() const { return compressed_size - std::min(compressed, compressed_size); }

  // Raw bytes from `compressed` on; the file is shared by no one, but libzip's
  // archive is.
  zip_int64_t read_raw(void* to, zip_uint64_t size) {
    std::lock_guard<std::mutex> lock(archive->mutex);
    if (zip_fseek(file, static_cast<zip_int64_t>(compressed), SEEK_SET) != 0) return -1;
    zip_int64_t n = zip_fread(file, to, size);
    if (n > 0) compressed += static_cast<uint64_t>(n);
    return n;
  }
};

ResumedInflate::ResumedInflate() = default;
ResumedInflate::~ResumedInflate() = default;

std::optional<ReaderError> ResumedInflate::open(const Archive& archive, std::string_view name) {
  state_.reset();
  auto state = std::make_unique<State>();
  state->archive = archive.handle();
  zip_stat_t st;
  if (std::optional<ReaderError> failure = open_raw_entry(archive, name, 0, st, state->file)) return failure;
  state->stored = st.comp_method == ZIP_CM_STORE;
  state->compressed_size = st.comp_size;
  if (!state->stored) {
    state->input.reset(new uint8_t[kCompressedChunk]);
    state->inflate = std::make_unique<inflate_state>();
  }
  state_ = std::move(state);
  return std::nullopt;
}

void ResumedInflate::start(const InflatePoint& point) {
  failed_ = at_end_ = false;
  State& s = *state_;
  s.compressed = point.compressed;
  s.input_done = false;
  if (s.stored) return;
  inflate_state& z = *s.inflate;
  if (unpack_state(point.state, &z, sizeof z) < offsetof(inflate_state, tmp_out_buffer)) {
    failed_ = true;
    return;
  }
  z.crc_flag = ISAL_DEFLATE;  // the caller checks the text
  z.next_in = s.input.get();
  z.avail_in = 0;
}

size_t ResumedInflate::read(char* buffer, size_t capacity) {
  if (!state_ || failed_ || at_end_ || capacity == 0) return 0;
  State& s = *state_;
  capacity = std::min<size_t>(capacity, std::numeric_limits<uint32_t>::max());
  if (s.stored) {
    if (s.left() == 0) {
      at_end_ = true;
      return 0;
    }
    zip_int64_t n = s.read_raw(buffer, std::min<uint64_t>(capacity, s.left()));
    if (n <= 0) failed_ = true;
    return n > 0 ? static_cast<size_t>(n) : 0;
  }
  inflate_state& z = *s.inflate;
  if (z.block_state == ISAL_BLOCK_FINISH) {
    at_end_ = true;
    return 0;
  }
  z.next_out = reinterpret_cast<uint8_t*>(buffer);
  z.avail_out = static_cast<uint32_t>(capacity);
  while (z.avail_out > 0) {
    if (z.avail_in == 0 && !s.input_done) {
      zip_int64_t n =
          s.left() == 0 ? 0 : s.read_raw(s.input.get(), std::min<uint64_t>(kCompressedChunk, s.left()));
      if (n < 0) {
        failed_ = true;
        return 0;
      }
      if (n == 0) s.input_done = true;
      z.next_in = s.input.get();
      z.avail_in = static_cast<uint32_t>(n);
    }
    uint32_t in_before = z.avail_in, out_before = z.avail_out;
    if (isal_inflate(&z) < 0) {
      failed_ = true;
      return 0;
    }
    if (z.block_state == ISAL_BLOCK_FINISH) break;
    if (z.avail_in == in_before && z.avail_out == out_before && (s.input_done || z.avail_in > 0)) {
      failed_ = true;  // truncated, or no progress on the input held
      return 0;
    }
  }
  return capacity - z.avail_out;
}

}  // namespace gridspill
