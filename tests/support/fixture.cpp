// Workbook fixtures through libzip (or, for generated parts, a ZIP writer of
// its own over ISA-L's deflate), and process runs through fork and exec.
#include "support/fixture.h"

#include <fcntl.h>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "platform/processors.h"

namespace gridspill::test {

namespace {

// The suites that read in process run a second time with GRIDSPILL_TEST_PIECE
// set (tests/CMakeLists.txt); their reads then come in pieces of that size.
const bool pieces_from_environment = [] {
  // The flag is never read; it exists so that this lambda runs during static initialisation,
  // before any test body reads a workbook. An unset variable leaves the piece size alone, and text
  // that does not begin with a number is passed on as 0.
  if (const char* piece = std::getenv("GRIDSPILL_TEST_PIECE"))
    set_test_piece_size(std::strtoull(piece, nullptr, 10));
  return true;
}();

}  // namespace

std::string zip_bytes(const Parts& parts) { return zip_bytes(parts, ZIP_CM_DEFLATE); }

std::string zip_bytes(const Parts& parts, int32_t method) {
  zip_error_t error;
  zip_error_init(&error);
  // A null buffer of length 0 makes a source that starts empty and grows in memory as libzip
  // writes the archive into it.
  zip_source_t* sink = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!sink) throw std::runtime_error("zip_source_buffer_create");
  // The opened archive takes over one reference to the sink and drops it in zip_close. This second
  // reference keeps the written bytes alive so that they can be read back below.
  zip_source_keep(sink);
  zip_t* archive = zip_open_from_source(sink, ZIP_TRUNCATE, &error);
  if (!archive) throw std::runtime_error("zip_open_from_source");
  for (const auto& [name, content] : parts) {
    // The last argument 0 tells libzip not to free the buffer. It does not copy it either: the
    // content is read only in zip_close, so `parts` must stay unchanged until then.
    zip_source_t* data = zip_source_buffer(archive, content.data(), content.size(), 0);
    // Without ZIP_FL_OVERWRITE a name that is already in the archive gives a negative index, so
    // duplicate part names end in an exception.
    zip_int64_t index = zip_file_add(archive, name.c_str(), data, ZIP_FL_ENC_UTF_8);
    if (index < 0) throw std::runtime_error("zip_file_add " + name);
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), method,
                             method == ZIP_CM_DEFLATE ? 6 : 0);
  }
  // Compression and writing happen here, not in the loop above.
  if (zip_close(archive) != 0) throw std::runtime_error("zip_close");
  std::string bytes;
  if (zip_source_open(sink) == 0) {
    char chunk[65536];
    zip_int64_t n;
    while ((n = zip_source_read(sink, chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<size_t>(n));
    zip_source_close(sink);
  }
  zip_source_free(sink);
  return bytes;
}

namespace {

// Low byte first, as ZIP stores its numbers; bits above the sixteenth are dropped. 0x0800 becomes
// the bytes 00 08.
void put16(std::string& out, uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8 & 0xFF));
}
void put32(std::string& out, uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}
// Overwrites four bytes that must already be in `out`, leaving its length and all later positions
// as they are.
void patch32(std::string& out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i) & 0xFF);
}

// One deflated entry, appended to `zip` with its local header; gives what
// its central directory header needs.
struct WrittenEntry {
  std::string name;
  uint32_t crc = 0;
  uint32_t compressed = 0;
  uint32_t size = 0;
  // Where the local header starts, counted from the start of the archive.
  uint32_t offset = 0;
};

// Writes the local header with blank sums, deflates the pieces straight into `zip`, then goes back
// to fill in the sums. The archive in `zip` must start at its first byte, since its current length
// is taken as the entry's offset.
WrittenEntry write_entry(std::string& zip, const std::string& name, const PieceSource& pieces) {
  WrittenEntry entry{name, 0, 0, 0, static_cast<uint32_t>(zip.size())};
  put32(zip, 0x04034b50);
  put16(zip, 20), put16(zip, 0x0800), put16(zip, 8), put16(zip, 0), put16(zip, 0);
  // The CRC and sizes are known only after the last piece, so their place is remembered here.
  // Patching them in later lets the entry do without a data descriptor after its data.
  const size_t sums = zip.size();
  put32(zip, 0), put32(zip, 0), put32(zip, 0);  // CRC-32 and sizes, filled in below
  put16(zip, static_cast<uint32_t>(name.size())), put16(zip, 0);
  zip += name;
  const size_t data = zip.size();

  // Level 1 of ISA-L needs working memory supplied by the caller, which must outlive every
  // isal_deflate call on `z`.
  std::vector<uint8_t> level_buffer(ISAL_DEF_LVL1_DEFAULT);
  isal_zstream z;
  isal_deflate_init(&z);
  z.level = 1;
  z.level_buf = level_buffer.data();
  z.level_buf_size = static_cast<uint32_t>(level_buffer.size());
  // No flush is forced between pieces, so they all join one deflate stream and the compressor may
  // hold output back until a later call.
  z.flush = NO_FLUSH;
  uint64_t size = 0;
  std::vector<uint8_t> out(1 << 16);
  // The empty piece that ends the part still goes through the compressor, with end_of_stream set,
  // to write the final block. A part with no content thus gets a complete stream too.
  for (bool last = false; !last;) {
    // The view has to stay valid only until the next call of `pieces`, as the inner loop consumes
    // all of it first.
    std::string_view piece = pieces();
    last = piece.empty();
    size += piece.size();
    // The header's size fields have 32 bits: 4294967295 bytes still pass, one more throws.
    if (size > UINT32_MAX) throw std::runtime_error("zip_bytes_streamed: a part of 4 GiB or more");
    entry.crc =
        crc32_gzip_refl(entry.crc, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
    z.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(piece.data()));
    z.avail_in = static_cast<uint32_t>(piece.size());
    z.end_of_stream = last ? 1 : 0;
    // One piece may fill the 64 KiB output buffer several times. On the last piece avail_in is
    // already 0, so the state must be checked as well, or the end of the stream could stay inside
    // `z`.
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uint32_t>(out.size());
      if (isal_deflate(&z) != COMP_OK) throw std::runtime_error("isal_deflate");
      zip.append(reinterpret_cast<const char*>(out.data()), out.size() - z.avail_out);
    } while (z.avail_in > 0 || (last && z.internal_state.state != ZSTATE_END));
  }
  entry.size = static_cast<uint32_t>(size);
  entry.compressed = static_cast<uint32_t>(zip.size() - data);
  // The order is fixed by the header: CRC-32, compressed size, uncompressed size, four bytes each.
  patch32(zip, sums, entry.crc);
  patch32(zip, sums + 4, entry.compressed);
  patch32(zip, sums + 8, entry.size);
  return entry;
}

// Starts at the highest byte and shifts down, so 50 4B 05 06 gives 0x06054B50. The result holds at
// most four bytes, and at() throws when the field runs past the end.
uint32_t get_le(const std::string& z, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i)
    v = v << 8 | static_cast<unsigned char>(z.at(at + static_cast<size_t>(i)));
  return v;
}

void set_le(std::string& z, size_t at, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) z.at(at + static_cast<size_t>(i)) = static_cast<char>(v >> (8 * i) & 0xFF);
}

}  // namespace

std::string zip_bytes_streamed(const Parts& parts, const std::string& name, const PieceSource& pieces) {
  std::string zip;
  std::vector<WrittenEntry> entries;
  for (const auto& [part, content] : parts) {
    if (part == name) continue;
    bool given = false;
    std::string_view whole = content;
    // Presents a whole string as a piece source: the content on the first call, the ending empty
    // piece on the second. Empty content ends the part on the first call.
    entries.push_back(write_entry(zip, part, [&]() -> std::string_view {
      if (given) return {};
      given = true;
      return whole;
    }));
  }
  entries.push_back(write_entry(zip, name, pieces));
  const size_t directory = zip.size();
  // The central directory repeats each entry's sums and adds its offset, in the order the entries
  // were written.
  for (const WrittenEntry& entry : entries) {
    put32(zip, 0x02014b50);
    put16(zip, 20), put16(zip, 20), put16(zip, 0x0800), put16(zip, 8), put16(zip, 0), put16(zip, 0);
    put32(zip, entry.crc), put32(zip, entry.compressed), put32(zip, entry.size);
    put16(zip, static_cast<uint32_t>(entry.name.size())), put16(zip, 0), put16(zip, 0);
    put16(zip, 0), put16(zip, 0), put32(zip, 0), put32(zip, entry.offset);
    zip += entry.name;
  }
  const size_t directory_size = zip.size() - directory;
  // The end record carries the entry count twice, for this disk and for the whole archive, then
  // the directory's size and start.
  put32(zip, 0x06054b50);
  put16(zip, 0), put16(zip, 0);
  put16(zip, static_cast<uint32_t>(entries.size())), put16(zip, static_cast<uint32_t>(entries.size()));
  put32(zip, static_cast<uint32_t>(directory_size)), put32(zip, static_cast<uint32_t>(directory));
  put16(zip, 0);
  return zip;
}

std::string declare_zip64_size(std::string zip, const std::string& name, uint64_t size) {
  // Searches from the end, because the same four bytes may also turn up inside compressed data.
  const size_t eocd = zip.rfind(std::string("PK\x05\x06", 4));
  if (eocd == std::string::npos) throw std::runtime_error("no end of central directory");
  size_t at = get_le(zip, eocd + 16, 4);
  for (uint32_t i = 0, count = get_le(zip, eocd + 10, 2); i < count; ++i) {
    const uint32_t name_length = get_le(zip, at + 28, 2), extra_length = get_le(zip, at + 30, 2);
    if (zip.compare(at + 46, name_length, name) != 0 || name_length != name.size()) {
      at += 46 + name_length + extra_length + get_le(zip, at + 32, 2);
      continue;
    }
    // Only the size field is marked as held in the extra field.
    std::string extra(12, '\0');
    // Twelve bytes in all: the ZIP64 id 1, the data length 8, and the declared size in eight
    // bytes.
    set_le(extra, 0, 0x0001, 2);
    set_le(extra, 2, 8, 2);
    set_le(extra, 4, size, 8);
    set_le(zip, at + 6, 45, 2);
    // All ones sends a reader to the extra field for the real value. The local header is left
    // alone and still gives the true size.
    set_le(zip, at + 24, 0xFFFFFFFFu, 4);
    set_le(zip, at + 30, extra_length + 12, 2);
    zip.insert(at + 46 + name_length + extra_length, extra);
    // The directory size sits 12 bytes into the end record, which itself has just moved by 12. The
    // directory's start does not change, since the insertion lies after it.
    set_le(zip, eocd + 12 + 12, get_le(zip, eocd + 12 + 12, 4) + 12, 4);  // the record moved by 12 bytes
    return zip;
  }
  throw std::runtime_error("no entry " + name);
}

namespace {
const char* kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const char* kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const char* kPkgRel = "http://schemas.openxmlformats.org/package/2006/relationships";
}  // namespace

Parts workbook_parts(const BookFixture& book) {
  Parts parts;
  std::string types =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/xl/workbook.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
      "</Types>";
  parts.emplace_back("[Content_Types].xml", types);
  std::string workbook = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<workbook xmlns=\"") +
                         kMain + "\" xmlns:r=\"" + kRel + "\"><sheets>";
  std::string rels =
      std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Relationships xmlns=\"") + kPkgRel + "\">";
  // One number ties each sheet together: the first gets sheetId 1, rId1 and the target
  // worksheets/sheet1.xml, which must match the part name made further down. Sheet names go in as
  // written, so a name with an ampersand must come escaped.
  for (size_t i = 0; i < book.sheets.size(); ++i) {
    std::string n = std::to_string(i + 1);
    workbook += "<sheet name=\"" + book.sheets[i].first + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    rels += "<Relationship Id=\"rId" + n +
            "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
            "Target=\"worksheets/sheet" +
            n + ".xml\"/>";
  }
  workbook += "</sheets></workbook>";
  rels +=
      "<Relationship Id=\"rIdStyles\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
      "Target=\"styles.xml\"/>";
  rels += "</Relationships>";
  parts.emplace_back("xl/workbook.xml", workbook);
  parts.emplace_back("xl/_rels/workbook.xml.rels", rels);
  // Two empty formats let cells use the style indexes 0 and 1.
  parts.emplace_back("xl/styles.xml", std::string("<?xml version=\"1.0\"?>\n<styleSheet xmlns=\"") + kMain +
                                          "\"><cellXfs count=\"2\"><xf/><xf/></cellXfs></styleSheet>");
  if (!book.shared_strings.empty())
    parts.emplace_back("xl/sharedStrings.xml", std::string("<?xml version=\"1.0\"?>\n<sst xmlns=\"") + kMain +
                                                   "\">" + book.shared_strings + "</sst>");
  for (size_t i = 0; i < book.sheets.size(); ++i)
    parts.emplace_back("xl/worksheets/sheet" + std::to_string(i + 1) + ".xml",
                       std::string("<?xml version=\"1.0\"?>\n<worksheet xmlns=\"") + kMain + "\" xmlns:r=\"" +
                           kRel + "\">" + book.sheets[i].second + "</worksheet>");
  // A replaced part keeps its place in the order, and a new one goes to the end. Of two extras
  // with one name the later wins, so no name occurs twice in the result.
  for (const auto& [name, content] : book.extra) {
    bool replaced = false;
    for (auto& part : parts)
      if (part.first == name) part.second = content, replaced = true;
    if (!replaced) parts.emplace_back(name, content);
  }
  return parts;
}

TempFile::TempFile(const std::string& content, const std::string& suffix) {
  const char* dir = std::getenv("TMPDIR");
  std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/gridspill-test-XXXXXX" + suffix;
  // mkstemps writes the chosen name over the X's, so it needs a writable, null-terminated buffer,
  // and the suffix length to find them.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = mkstemps(name.data(), static_cast<int>(suffix.size()));
  if (fd < 0) throw std::runtime_error("mkstemps");
  size_t done = 0;
  // write may take fewer bytes than asked, so it goes on from where it stopped.
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n <= 0) throw std::runtime_error("write");
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  path_ = name.data();
}

TempFile::~TempFile() { ::unlink(path_.c_str()); }

RunResult run_gridspill(const std::vector<std::string>& args, const std::vector<std::string>& env,
                        const std::string& program) {
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    // Reads from standard input meet the end of the file at once.
    int null_in = ::open("/dev/null", O_RDONLY);
    dup2(null_in, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]), close(out_pipe[1]), close(err_pipe[0]), close(err_pipe[1]);
    std::vector<char*> argv;
    // The program name only fills argv[0]; the file executed below is GRIDSPILL_BINARY whatever it
    // says.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    execve(GRIDSPILL_BINARY, argv.data(), envp.data());
    // Reached only when execve fails. _exit skips the exit handlers and the buffered output copied
    // from the parent.
    _exit(127);
  }
  // While the parent holds a write end, the matching read end never reports the end of the stream
  // and the loop below would not finish.
  close(out_pipe[1]);
  close(err_pipe[1]);
  RunResult result;
  // Both pipes are watched together: reading one to its end first could hang, with the child
  // blocked on the other once it is full.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  char chunk[65536];
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
      if (n > 0) {
        sinks[i]->append(chunk, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        // poll passes over negative descriptors, so the finished stream is no longer watched.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

std::string corpus_dir() {
  return (std::filesystem::path(GRIDSPILL_SOURCE_DIR) / ".." / "shared" / "corpus").string();
}

std::vector<std::string> corpus_workbooks() {
  namespace fs = std::filesystem;
  std::vector<std::string> files;
  if (!fs::is_directory(corpus_dir())) return files;
  // Looks at the top directory only, and the extension must match in lower case.
  for (const auto& entry : fs::directory_iterator(corpus_dir()))
    if (entry.is_regular_file() && entry.path().extension() == ".xlsx")
      files.push_back(entry.path().string());
  // Directory iteration has no defined order; sorting makes runs repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace gridspill::test
