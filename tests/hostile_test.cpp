// Hostile input from the user's side: archives whose directory lies or whose
// entries are damaged, declared sizes that must not be trusted, entity
// attacks, encrypted packages, outputs that fail, and the saved inputs the
// fuzzers once broke. Runs go through the built binary and, where the reader's
// verdict matters, through read_workbook_from_memory.
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "../fuzz/harness.h"
#include "platform/processors.h"
#include "support/fixture.h"
#include "support/process.h"
#include "workbook/read_workbook.h"
#include "workbook/sheet_reader.h"

namespace gridspill::test {
namespace {

namespace fs = std::filesystem;

// A run of the binary that must not wait forever, with a memory ceiling where
// one can apply (AddressSanitizer and ThreadSanitizer reserve more address
// space than any limit).
ProcessResult run(std::vector<std::string> args, StdoutMode mode = StdoutMode::Capture,
                  std::vector<std::string> env = {}) {
  ProcessOptions book;
  book.argv = {GRIDSPILL_BINARY};
  book.argv.insert(book.argv.end(), args.begin(), args.end());
  book.stdout_mode = mode;
  book.env = std::move(env);
  const bool sanitized = built_with_asan() || built_with_tsan();
  book.address_space_limit = sanitized ? 0 : uint64_t{1} << 30;
  return run_process(book);
}

// Well above a small workbook's needs (a few MiB, tens under ASan), far below
// what trusting a hostile size or expanding an entity would take.
uint64_t small_memory_kib() { return built_with_asan() || built_with_tsan() ? 400 << 10 : 128 << 10; }

// A run's peak memory, for a failure's message.
std::string peak_mib(const ProcessResult& r) { return std::to_string(r.peak_rss_kib / 1024) + " MiB"; }

// A run that ended with the one-line fatal stop carrying "Can't open <path>: ".
// Gives the description after that prefix.
std::string expect_cannot_open(const ProcessResult& r, const std::string& path) {
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.signal, 0) << strsignal(r.signal) << "\n" << r.err;
  EXPECT_EQ(r.status, 101) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(!r.err.empty() && r.err.find('\n') == r.err.size() - 1) << "not one line: " << r.err;
  const std::string prefix = "Can't open " + path + ": ";
  size_t at = r.err.find(prefix);
  EXPECT_NE(at, std::string::npos) << r.err;
  if (at == std::string::npos) return "";
  std::string description = r.err.substr(at + prefix.size());
  if (!description.empty() && description.back() == '\n') description.pop_back();
  return description;
}

// Archive descriptions name their kind first.
bool is_archive_description(std::string_view description) {
  return description.starts_with("Invalid Zip archive") || description.starts_with("Zip archive error");
}

std::optional<ReaderError> read_bytes(const std::string& bytes) {
  Workbook workbook;
  return read_workbook_from_memory(bytes, workbook);
}

// ---- ZIP surgery: the fields of one entry in its local header and in the
// central directory, rewritten in place ----

uint32_t get32(const std::string& z, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(z[at + static_cast<size_t>(i)]);
  return v;
}
uint16_t get16(const std::string& z, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(z[at]) | static_cast<unsigned char>(z[at + 1])
                                                                       << 8);
}
void set32(std::string& z, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) z[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i) & 0xFF);
}
void set16(std::string& z, size_t at, uint16_t v) {
  z[at] = static_cast<char>(v & 0xFF);
  z[at + 1] = static_cast<char>(v >> 8);
}

struct Headers {
  size_t local;    // offset of the local header
  size_t central;  // offset of the central directory header
  size_t eocd;     // offset of the end-of-central-directory record
};

Headers headers_of(const std::string& z, std::string_view name) {
  const size_t eocd = z.rfind(std::string("PK\x05\x06", 4));
  if (eocd == std::string::npos) throw std::runtime_error("no EOCD in fixture");
  size_t at = get32(z, eocd + 16);
  for (uint16_t i = 0; i < get16(z, eocd + 10); ++i) {
    const uint16_t name_length = get16(z, at + 28);
    if (std::string_view(z).substr(at + 46, name_length) == name) {
      const size_t local = get32(z, at + 42);
      if (get16(z, local + 6) & 0x08) throw std::runtime_error("fixture entry has a data descriptor");
      return {local, at, eocd};
    }
    at += 46 + name_length + get16(z, at + 30) + get16(z, at + 32);
  }
  throw std::runtime_error("no entry " + std::string(name) + " in fixture");
}

// Field offsets: in the local header, and in the central directory header.
struct Field {
  size_t local, central;
};
constexpr Field kFlags{6, 8}, kMethod{8, 10}, kCrc{14, 16}, kCompressedSize{18, 20}, kSize{22, 24};

void patch(std::string& z, std::string_view name, Field field,
           const std::function<uint32_t(uint32_t)>& change, bool two_bytes = false) {
  Headers h = headers_of(z, name);
  for (size_t at : {h.local + field.local, h.central + field.central}) {
    if (two_bytes)
      set16(z, at, static_cast<uint16_t>(change(get16(z, at))));
    else
      set32(z, at, change(get32(z, at)));
  }
}

constexpr const char* kSheetPart = "xl/worksheets/sheet1.xml";

// A sheet of a few KiB, deflated: enough that halving or doubling a size
// lands inside real data.
std::string sound_workbook() {
  std::string rows;
  for (int r = 1; r <= 60; ++r)
    rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>" +
            std::to_string(r * 7919 % 1000003) + "</v></c><c r=\"B" + std::to_string(r) +
            "\" t=\"str\"><v>row " + std::to_string(r) + " of the sheet</v></c><c r=\"C" + std::to_string(r) +
            "\" t=\"s\"><v>0</v></c></row>";
  return zip_bytes(
      workbook_parts({{{"Data", "<sheetData>" + rows + "</sheetData>"}}, "<si><t>shared</t></si>", {}}));
}

TEST(HostileArchive, SoundWorkbookConverts) {
  // The baseline of the cases below: untouched, the same bytes convert.
  TempFile file(sound_workbook());
  ProcessResult r = run({file.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out.starts_with("7919;row 1 of the sheet;shared\n")) << r.out.substr(0, 200);
}

struct ArchiveCase {
  const char* what;
  std::function<void(std::string&)> damage;
};

const ArchiveCase kArchiveCases[] = {
    {"an entry that inflates beyond its declared size",
     [](std::string& z) { patch(z, kSheetPart, kSize, [](uint32_t v) { return v / 2; }); }},
    {"an entry that inflates short of its declared size",
     [](std::string& z) { patch(z, kSheetPart, kSize, [](uint32_t v) { return v * 2; }); }},
    {"an entry whose CRC-32 is wrong",
     [](std::string& z) { patch(z, kSheetPart, kCrc, [](uint32_t v) { return v ^ 0x00010000u; }); }},
    {"an entry whose compressed data is cut short",
     [](std::string& z) { patch(z, kSheetPart, kCompressedSize, [](uint32_t v) { return v / 2; }); }},
    {"an entry whose compressed data is corrupt",
     [](std::string& z) {
       Headers h = headers_of(z, kSheetPart);
       size_t data = h.local + 30 + get16(z, h.local + 26) + get16(z, h.local + 28);
       for (size_t i = 0; i < 16; ++i) z[data + 8 + i] = static_cast<char>(0xFF);
     }},
    {"an entry compressed by an unknown method",
     [](std::string& z) {
       patch(
           z, kSheetPart, kMethod, [](uint32_t) { return 99u; }, true);
     }},
    {"an entry marked encrypted",
     [](std::string& z) {
       patch(
           z, kSheetPart, kFlags, [](uint32_t v) { return v | 1u; }, true);
     }},
    {"a directory pointing past the end of the file",
     [](std::string& z) {
       set32(z, headers_of(z, kSheetPart).central + 42, static_cast<uint32_t>(z.size() + 4096));
     }},
    {"a directory pointing at another entry's header",
     [](std::string& z) {
       Headers sheet = headers_of(z, kSheetPart), styles = headers_of(z, "xl/styles.xml");
       set32(z, sheet.central + 42, static_cast<uint32_t>(styles.local));
     }},
    {"an end record counting more entries than the directory holds",
     [](std::string& z) {
       Headers h = headers_of(z, kSheetPart);
       set16(z, h.eocd + 8, static_cast<uint16_t>(get16(z, h.eocd + 8) + 5));
       set16(z, h.eocd + 10, static_cast<uint16_t>(get16(z, h.eocd + 10) + 5));
     }},
    {"an archive cut off in its last entry",
     [](std::string& z) { z.resize(headers_of(z, kSheetPart).central - 40); }},
};

TEST(HostileArchive, DamageIsACleanArchiveError) {
  for (const ArchiveCase& c : kArchiveCases) {
    SCOPED_TRACE(c.what);
    std::string bytes = sound_workbook();
    c.damage(bytes);
    auto error = read_bytes(bytes);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(static_cast<int>(error->kind), static_cast<int>(ReaderErrorKind::Archive))
        << error->description;
    EXPECT_TRUE(is_archive_description(error->description)) << error->description;

    TempFile file(bytes);
    std::string description = expect_cannot_open(run({file.path()}), file.path());
    EXPECT_EQ(description, error->description);
  }
}

// On threads, the sheet cut into pieces of a few bytes (their CRC-32 checked
// as they are joined, not by the inflate), each damage fails as on one thread.
TEST(HostileArchive, DamageFailsAlikeOnThreadsInPieces) {
  for (const ArchiveCase& c : kArchiveCases) {
    SCOPED_TRACE(c.what);
    std::string bytes = sound_workbook();
    c.damage(bytes);
    const std::optional<ReaderError> serial = read_bytes(bytes);
    ASSERT_TRUE(serial.has_value());
    for (size_t piece : {size_t{7}, size_t{300}}) {
      set_thread_count(3);
      set_test_piece_size(piece);
      const std::optional<ReaderError> threaded = read_bytes(bytes);
      set_thread_count(1);
      set_test_piece_size(0);
      ASSERT_TRUE(threaded.has_value()) << "pieces of " << piece;
      EXPECT_EQ(threaded->description, serial->description) << "pieces of " << piece;
    }
  }
}

TEST(HostileArchive, DeclaredSizeIsNotAllocatedOnTrust) {
  // The directory claims a part inflates to almost 4 GiB; it holds a few KiB.
  for (const char* part : {kSheetPart, "xl/sharedStrings.xml", "xl/workbook.xml"}) {
    std::string bytes = sound_workbook();
    patch(bytes, part, kSize, [](uint32_t) { return 0xFFFFFFF0u; });
    TempFile file(bytes);
    for (bool list : {true, false}) {
      SCOPED_TRACE(std::string(part) + (list ? " listed" : " converted"));
      ProcessResult r =
          run(list ? std::vector<std::string>{"-l", file.path()} : std::vector<std::string>{file.path()});
      std::string description = expect_cannot_open(r, file.path());
      EXPECT_TRUE(is_archive_description(description)) << description;
      EXPECT_LT(r.peak_rss_kib, small_memory_kib()) << "peak memory " << r.peak_rss_kib / 1024 << " MiB";
    }
  }
}

TEST(HostileArchive, CellReservationStaysBoundedWhateverTheDeclaredSize) {
  struct Case {
    uint64_t size, consumed, declared, wanted;
  };
  const Case cases[] = {
      {1000, 100, 500, 5116},              // the estimate: 1000 cells per 100 bytes, 2% more
      {1000, 100, 100000, 8000},           // at most eightfold
      {1000, 100, UINT64_MAX, 8000},       // an estimate past 2^64
      {1000, 1, uint64_t{1} << 63, 8000},  // likewise
      {uint64_t{1} << 40, 1, UINT64_MAX, uint64_t{1} << 43},
      {1000, 0, UINT64_MAX, 1516},  // nothing read yet: half as many again
      {1000, 2000, 1000, 1516},     // read past the declared size
      {0, 10, UINT64_MAX, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " " + std::to_string(c.consumed) + " " +
                 std::to_string(c.declared));
    EXPECT_EQ(cells_to_reserve(c.size, c.consumed, c.declared), c.wanted);
  }
}

TEST(HostileArchive, SecondSheetPartDeclaringAHugeSize) {
  // One sheet read from two parts (two relationships bear its id). The second
  // declares 2^62 bytes through ZIP64 and holds 160 KB: the cells grow in its
  // first 64 KiB, judged from 2^62 bytes, and the part's end is an archive
  // error.
  std::string first, second;
  for (int i = 1; i <= 20000; ++i) first += "<c r=\"A" + std::to_string(i) + "\"/>";
  for (int i = 0; i < 40000; ++i) second += "<c/>";
  const std::string worksheet =
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
  const std::string relationship =
      "<Relationship Id=\"rId1\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" Target=";
  BookFixture book{{{"Data", ""}}, "", {}};
  book.extra = {
      {kSheetPart, worksheet + "<sheetData><row r=\"1\">" + first + "</row></sheetData></worksheet>"},
      {"xl/worksheets/sheet2.xml",
       worksheet + "<sheetData><row r=\"20001\">" + second + "</row></sheetData></worksheet>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
           relationship + "\"worksheets/sheet1.xml\"/>" + relationship +
           "\"worksheets/sheet2.xml\"/></Relationships>"}};
  std::string bytes = zip_bytes(workbook_parts(book));
  Workbook whole;
  ASSERT_EQ(read_workbook_from_memory(bytes, whole), std::nullopt);
  ASSERT_EQ(whole.sheets.size(), 1u);
  EXPECT_EQ(whole.sheets[0].cells.size(), 60000u);

  bytes = declare_zip64_size(bytes, "xl/worksheets/sheet2.xml", uint64_t{1} << 62);
  auto error = read_bytes(bytes);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(static_cast<int>(error->kind), static_cast<int>(ReaderErrorKind::Archive)) << error->description;
  TempFile file(bytes);
  ProcessResult r = run({file.path()});
  EXPECT_EQ(expect_cannot_open(r, file.path()), error->description);
  EXPECT_LT(r.peak_rss_kib, small_memory_kib()) << "peak memory " << r.peak_rss_kib / 1024 << " MiB";
}

TEST(HostileArchive, LargestDeclaredSizesAreRefused) {
  // A ZIP64 directory record declares, for the sheet holding 42 or for the
  // workbook part, a size no entry of the file can reach.
  const std::string sound = zip_bytes(workbook_parts(
      {{{"Data", "<sheetData><row r=\"1\"><c r=\"A1\"><v>42</v></c></row></sheetData>"}}, "", {}}));
  TempFile untouched(sound);
  ProcessResult r = run({untouched.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.out, "42\n");
  for (const char* part : {kSheetPart, "xl/workbook.xml"}) {
    for (uint64_t size : {UINT64_MAX, UINT64_MAX - 1, uint64_t{1} << 63}) {
      TempFile file(declare_zip64_size(sound, part, size));
      for (bool list : {true, false}) {
        SCOPED_TRACE(std::string(part) + " declaring " + std::to_string(size) +
                     (list ? ", listed" : ", converted"));
        ProcessResult lied =
            run(list ? std::vector<std::string>{"-l", file.path()} : std::vector<std::string>{file.path()});
        EXPECT_EQ(expect_cannot_open(lied, file.path()),
                  "Invalid Zip archive: entry is shorter than its declared size in part \"" +
                      std::string(part) + "\"");
      }
    }
  }
}

// ---- Entity attacks: nothing declared in a DTD is ever expanded ----

std::string laughs_doctype() {
  std::string dtd = "<!DOCTYPE lolz [\n <!ENTITY lol \"lol\">\n";
  for (int i = 1; i <= 9; ++i) {
    dtd += " <!ENTITY lol" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) dtd += i == 1 ? "&lol;" : "&lol" + std::to_string(i - 1) + ";";
    dtd += "\">\n";
  }
  return dtd + "]>\n";
}

std::string quadratic_doctype() {
  return "<!DOCTYPE q [<!ENTITY a \"" + std::string(100000, 'a') + "\">]>\n";
}

std::string quadratic_use() {
  std::string use;
  for (int i = 0; i < 20000; ++i) use += "&a;";
  return use;
}

const char* kMain = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";

std::string sheet_part(const std::string& doctype, const std::string& cells) {
  return "<?xml version=\"1.0\"?>\n" + doctype + "<worksheet " + kMain + "><sheetData><row r=\"1\">" + cells +
         "</row></sheetData></worksheet>";
}

std::string strings_part(const std::string& doctype, const std::string& items) {
  return "<?xml version=\"1.0\"?>\n" + doctype + "<sst " + kMain + ">" + items + "</sst>";
}

std::string with_parts(const std::string& sheet, const std::string& shared_strings) {
  BookFixture book{{{"Data", ""}}, "", {{kSheetPart, sheet}}};
  if (!shared_strings.empty()) book.extra.emplace_back("xl/sharedStrings.xml", shared_strings);
  return zip_bytes(workbook_parts(book));
}

struct EntityCase {
  const char* what;
  std::string bytes;
};

TEST(HostileEntities, DeclaredEntitiesAreUndefinedAndCheap) {
  const std::string ref_cell = "<c r=\"A1\" t=\"s\"><v>0</v></c>";
  const EntityCase cases[] = {
      {"billion laughs in a sheet's value",
       with_parts(sheet_part(laughs_doctype(), "<c r=\"A1\" t=\"str\"><v>&lol9;</v></c>"), "")},
      {"billion laughs in an inline string",
       with_parts(sheet_part(laughs_doctype(), "<c r=\"A1\" t=\"inlineStr\"><is><t>&lol9;</t></is></c>"),
                  "")},
      {"billion laughs in the shared strings",
       with_parts(sheet_part("", ref_cell), strings_part(laughs_doctype(), "<si><t>&lol9;</t></si>"))},
      {"quadratic blow-up in the shared strings",
       with_parts(sheet_part("", ref_cell),
                  strings_part(quadratic_doctype(), "<si><t>" + quadratic_use() + "</t></si>"))},
      {"quadratic blow-up in a sheet",
       with_parts(sheet_part(quadratic_doctype(), "<c r=\"A1\" t=\"str\"><v>" + quadratic_use() + "</v></c>"),
                  "")},
      {"an external entity",
       with_parts(sheet_part("<!DOCTYPE x [<!ENTITY xxe SYSTEM \"file:///etc/passwd\">]>\n",
                             "<c r=\"A1\" t=\"str\"><v>&xxe;</v></c>"),
                  "")},
  };
  for (const EntityCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto error = read_bytes(c.bytes);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(static_cast<int>(error->kind), static_cast<int>(ReaderErrorKind::Malformed))
        << error->description;
    EXPECT_TRUE(error->description.starts_with("Malformed workbook")) << error->description;

    TempFile file(c.bytes);
    ProcessResult r = run({file.path()});
    EXPECT_EQ(expect_cannot_open(r, file.path()), error->description);
    EXPECT_LT(r.peak_rss_kib, small_memory_kib()) << "peak memory " << r.peak_rss_kib / 1024 << " MiB";
    EXPECT_EQ(r.err.find("root:"), std::string::npos) << "read the external file: " << r.err;
  }
}

TEST(HostileEntities, UnusedDeclarationsAreHarmless) {
  // A DOCTYPE is well-formed XML: skipped, even with "]>" inside a quoted
  // entity value, the parts around it read as usual.
  const std::string doctype =
      "<!DOCTYPE worksheet [<!ENTITY tricky \"x]>y\"> <!-- ]> --> <!ELEMENT a ANY>]>\n";
  std::string bytes =
      with_parts(sheet_part(doctype, "<c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\"><v>2</v></c>"),
                 strings_part(laughs_doctype(), "<si><t>plain</t></si>"));
  TempFile file(bytes);
  ProcessResult r = run({file.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "plain;2\n");
}

// ---- Files that are no ZIP archive ----

// An OLE2 compound file as Office writes for an encrypted workbook: header,
// one FAT sector, a directory naming EncryptionInfo and EncryptedPackage.
std::string ole2_encrypted_package() {
  std::string file(512 * 4, '\0');
  const unsigned char magic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::memcpy(file.data(), magic, 8);
  set16(file, 24, 0x003E), set16(file, 26, 0x0003), set16(file, 28, 0xFFFE), set16(file, 30, 9),
      set16(file, 32, 6);
  set32(file, 44, 1), set32(file, 48, 1), set32(file, 56, 0x1000), set32(file, 60, 0xFFFFFFFE),
      set32(file, 68, 0xFFFFFFFE);
  set32(file, 76, 0);
  for (int i = 1; i < 109; ++i) set32(file, 76 + 4 * static_cast<size_t>(i), 0xFFFFFFFF);
  const size_t fat = 512, dir = 1024;
  for (size_t i = 0; i < 128; ++i) set32(file, fat + 4 * i, 0xFFFFFFFF);
  set32(file, fat, 0xFFFFFFFD), set32(file, fat + 4, 0xFFFFFFFE), set32(file, fat + 8, 0xFFFFFFFE);
  auto entry = [&](size_t index, std::u16string_view name, uint8_t type, uint32_t child, uint32_t right,
                   uint32_t size) {
    size_t at = dir + 128 * index;
    for (size_t i = 0; i < name.size(); ++i) set16(file, at + 2 * i, name[i]);
    set16(file, at + 64, static_cast<uint16_t>(2 * (name.size() + 1)));
    file[at + 66] = static_cast<char>(type);
    file[at + 67] = 1;
    set32(file, at + 68, 0xFFFFFFFF), set32(file, at + 72, right), set32(file, at + 76, child);
    set32(file, at + 116, type == 5 ? 0xFFFFFFFE : 2), set32(file, at + 120, size);
  };
  entry(0, u"Root Entry", 5, 1, 0xFFFFFFFF, 0);
  entry(1, u"EncryptionInfo", 2, 0xFFFFFFFF, 2, 64);
  entry(2, u"EncryptedPackage", 2, 0xFFFFFFFF, 0xFFFFFFFF, 64);
  return file;
}

TEST(HostileFiles, NotAZipArchive) {
  struct Case {
    const char* what;
    std::string bytes;
    bool encrypted;
  };
  const Case cases[] = {
      {"an encrypted workbook (OLE2 compound file)", ole2_encrypted_package(), true},
      {"a text file", "name;value\nalpha;1\n", false},
      {"an empty file", "", false},
      {"a ZIP local header and nothing else", std::string("PK\x03\x04", 4) + std::string(26, '\0'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto error = read_bytes(c.bytes);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(static_cast<int>(error->kind), static_cast<int>(ReaderErrorKind::Archive));
    TempFile file(c.bytes);
    for (bool list : {true, false}) {
      std::string description = expect_cannot_open(
          run(list ? std::vector<std::string>{"-l", file.path()} : std::vector<std::string>{file.path()}),
          file.path());
      EXPECT_TRUE(description.starts_with("Invalid Zip archive")) << description;
      EXPECT_NE(description.find("Could not find EOCD"), std::string::npos) << description;
      const bool says_protected =
          description.find("password-protected workbooks are not supported") != std::string::npos;
      EXPECT_EQ(says_protected, c.encrypted) << description;
    }
  }
}

// ---- Sizes in the XML that must not become memory ----

TEST(HostileSizes, WideRangesStaySmall) {
  // A column range to the largest number, and a merged area over the whole
  // grid filled both ways: the reader may cut or refuse the range, but neither
  // costs memory by its width.
  std::string body =
      "<cols><col min=\"1\" max=\"4294967295\" hidden=\"0\"/></cols>"
      "<sheetData><row r=\"1\"><c r=\"A1\" t=\"str\"><v>top</v></c><c r=\"B1\"><v>1</v></c></row>"
      "<row r=\"2\"><c r=\"A2\"/><c r=\"B2\"><v>2</v></c></row></sheetData>"
      "<mergeCells><mergeCell ref=\"A1:XFD1048576\"/></mergeCells>";
  TempFile file(zip_bytes(workbook_parts({{{"Data", body}}, "", {}})));
  ProcessResult r = run({"-f", "both", "-i", "both", file.path()});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.signal, 0);
  EXPECT_TRUE(r.status == 0 || r.status == 101) << r.status << " " << r.err;
  if (r.status == 0) {
    EXPECT_EQ(r.out, "top;top\ntop;top\n");
  } else {
    EXPECT_NE(r.err.find("Can't open " + file.path() + ": Malformed workbook"), std::string::npos) << r.err;
  }
  EXPECT_LT(r.peak_rss_kib, small_memory_kib()) << "peak memory " << r.peak_rss_kib / 1024 << " MiB";
}

TEST(HostileSizes, AreasEnteringAndLeavingCostOnlyWhatChanges) {
  // 2,000 areas over the whole width from row 1 on, and on each of 2,000
  // rows a small area that enters and leaves there: each change must not
  // repaint the wide areas that stay. The fill's run may take at most three
  // times the plain conversion's processor time (the better of two runs
  // each), which a loaded or shared machine does not stretch; a hidden
  // column makes both walk every column, so the bound weighs the fill alone.
  std::string rows, areas;
  for (int r = 1; r <= 2000; ++r) {
    const std::string n = std::to_string(r);
    rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"str\"><v>t" + n + "</v></c><c r=\"B" + n + "\"/>";
    if (r == 1) rows += "<c r=\"XFD1\" t=\"str\"><v>end</v></c>";
    rows += "</row>";
  }
  for (int i = 0; i < 2000; ++i) areas += "<mergeCell ref=\"C1:XFD1048576\"/>";
  for (int r = 1; r <= 2000; ++r)
    areas += "<mergeCell ref=\"A" + std::to_string(r) + ":B" + std::to_string(r) + "\"/>";
  TempFile file(zip_bytes(
      workbook_parts({{{"Data", "<cols><col min=\"16000\" max=\"16000\" hidden=\"1\"/></cols><sheetData>" +
                                    rows + "</sheetData><mergeCells>" + areas + "</mergeCells>"}},
                      "",
                      {}})));

  auto best_of_two = [&](std::vector<std::string> args) {
    double seconds = 0;
    for (int i = 0; i < 2; ++i) {
      ProcessResult r = run(args, StdoutMode::Discard);
      EXPECT_FALSE(r.timed_out);
      EXPECT_EQ(r.status, 0) << r.err;
      seconds = i == 0 ? r.cpu_seconds : std::min(seconds, r.cpu_seconds);  // what ran, not what waited
    }
    return seconds;
  };
  const double plain = best_of_two({file.path()});
  const double filled = best_of_two({"-f", "both", file.path()});
#if defined(GRIDSPILL_INSTRUMENTED)
  const double bound = 6;  // a sanitizer's checks weigh the per-column fill more than the plain loop
#else
  const double bound = 3;
#endif
  // Repainting every area made it 80 times the plain conversion here.
  EXPECT_LT(filled, bound * plain) << "with -f both " << filled << " s, without " << plain << " s";

  // And the fill is still the fill: row 2 gets its own top-left text twice.
  ProcessResult r = run({"-f", "both", file.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string second = r.out.substr(r.out.find('\n') + 1, 8);
  EXPECT_EQ(second, "t2;t2;;;");
}

// A sheet of `count` rows, A{i} holding i, each row a merged area A{i}:C{i};
// C1 holds a number too, so that the extent reaches column C and the fill
// shows. Made piece by piece: 12 MB, its XML ten times more.
std::string merged_rows_workbook(uint64_t count) {
  uint64_t stage = 0, next = 1;
  std::string buffer;
  auto pieces = [&]() -> std::string_view {
    buffer.clear();
    if (stage == 0) {
      buffer = std::string("<?xml version=\"1.0\"?>\n<worksheet ") + kMain +
               "><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"C1\"><v>0</v></c></row>";
      stage = 1;
      next = 2;
      return buffer;
    }
    if (stage == 1 || stage == 3) {
      for (; next <= count && buffer.size() < (1 << 16); ++next) {
        const std::string n = std::to_string(next);
        buffer += stage == 1 ? "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c></row>"
                             : "<mergeCell ref=\"A" + n + ":C" + n + "\"/>";
      }
      if (next > count) ++stage;
      if (!buffer.empty()) return buffer;
    }
    if (stage == 2) {
      buffer = "</sheetData><mergeCells>";
      stage = 3;
      next = 1;
      return buffer;
    }
    if (stage == 4) {
      buffer = "</mergeCells></worksheet>";
      stage = 5;
      return buffer;
    }
    return {};
  };
  return zip_bytes_streamed(workbook_parts({{{"Data", ""}}, "", {}}), kSheetPart, pieces);
}

TEST(HostileSizes, MergedAreasAreHeldOnceWhateverTheThreads) {
  // A million merged areas: what does not change as the rows go is built
  // once and shared by the threads that write rows. A copy on each of eight
  // threads took three times the peak of one (343 MiB against 112).
  const uint64_t count = 1'000'000;
  TempFile file(merged_rows_workbook(count));
  ProcessResult one = run({"-f", "both", file.path()}, StdoutMode::Capture, {"GRIDSPILL_THREADS=1"});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_TRUE(one.out.starts_with("1;;1\n2;;\n3;;\n")) << one.out.substr(0, 40);
  for (const char* threads : {"GRIDSPILL_THREADS=2", "GRIDSPILL_THREADS=8"}) {
    ProcessResult many = run({"-f", "both", file.path()}, StdoutMode::Capture, {threads});
    EXPECT_EQ(many.status, 0) << many.err;
    EXPECT_EQ(many.out_size, one.out_size) << threads;
    EXPECT_TRUE(many.out == one.out) << threads;  // not printed: 9 MB
    EXPECT_LT(many.peak_rss_kib, one.peak_rss_kib * 6 / 5)
        << threads << ": peak memory " << many.peak_rss_kib / 1024 << " MiB, on one thread "
        << one.peak_rss_kib / 1024 << " MiB";
  }
}

// ---- Markup that says nothing costs no memory ----

// A part's text made piece by piece: `head`, then `count` items, each
// written by `item` given its number (from 1), some 64 KiB at a time, then
// `tail`.
PieceSource pieces_of(std::string head, uint64_t count, std::function<void(std::string&, uint64_t)> item,
                      std::string tail) {
  struct State {
    int stage = 0;
    uint64_t next = 1;
    std::string buffer;
  };
  auto state = std::make_shared<State>();
  return [state, head = std::move(head), count, item = std::move(item),
          tail = std::move(tail)]() -> std::string_view {
    State& s = *state;
    s.buffer.clear();
    if (s.stage == 0) {
      s.buffer = head;
      s.stage = 1;
      return s.buffer;
    }
    if (s.stage == 1) {
      while (s.next <= count && s.buffer.size() < (1 << 16)) item(s.buffer, s.next++);
      if (s.next > count) s.stage = 2;
      if (!s.buffer.empty()) return s.buffer;
    }
    if (s.stage == 2) {
      s.buffer = tail;
      s.stage = 3;
      return s.buffer;
    }
    return {};
  };
}

// A worksheet part of `count` row elements, each written by `row` given its
// number (from 1), then row `count` + 1 holding the number 1 in column A.
PieceSource rows_then_one(uint64_t count, std::function<void(std::string&, uint64_t)> row) {
  const std::string last = std::to_string(count + 1);
  return pieces_of(
      std::string("<?xml version=\"1.0\"?>\n<worksheet ") + kMain + "><sheetData>", count, std::move(row),
      "<row r=\"" + last + "\"><c r=\"A" + last + "\"><v>1</v></c></row></sheetData></worksheet>");
}

std::string rows_workbook(uint64_t count, std::function<void(std::string&, uint64_t)> row) {
  return zip_bytes_streamed(workbook_parts({{{"Data", ""}}, "", {}}), kSheetPart, rows_then_one(count, row));
}

// Standard output of `lines` empty lines, then the line "1": its size, its
// start as far as it was kept and its last 64 KiB.
void expect_empty_lines_then_one(const ProcessResult& r, uint64_t lines) {
  EXPECT_EQ(r.out_size, lines + 2);
  EXPECT_EQ(r.out.find_first_not_of('\n'), lines < r.out.size() ? lines : std::string::npos);
  ASSERT_GE(r.out_tail.size(), 2u);
  EXPECT_EQ(r.out_tail.substr(r.out_tail.size() - 2), "1\n");
  EXPECT_EQ(r.out_tail.find_first_not_of('\n'), r.out_tail.size() - 2);
}

TEST(HostileSizes, RowElementsThatSayNothingCostNoMemory) {
  // Peak memory follows the rows that differ, not the elements written: each
  // workbook below has one run of alike rows before its one cell.
  // ThreadSanitizer keeps megabytes for every thread it has seen: a sheet
  // read in pieces on helpers costs it more than the pieces themselves.
  const uint64_t ceiling_kib = built_with_asan() ? 400 << 10 : built_with_tsan() ? 128 << 10 : 64 << 10;
  {
    const uint64_t count = 200'000'000;
    TempFile file(rows_workbook(count, [](std::string& out, uint64_t) { out += "<row/>"; }));
    ProcessResult r = run({file.path()});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    expect_empty_lines_then_one(r, count);
    EXPECT_LT(r.peak_rss_kib, ceiling_kib) << "peak memory " << peak_mib(r);
  }
  {
    const uint64_t count = 10'000'000;
    TempFile file(rows_workbook(count, [](std::string& out, uint64_t number) {
      out += "<row r=\"";
      out += std::to_string(number);
      out += "\" hidden=\"1\"/>";
    }));
    for (bool keep : {false, true}) {
      SCOPED_TRACE(keep ? "hidden rows kept" : "hidden rows left out");
      ProcessResult r = run(keep ? std::vector<std::string>{"-i", "rows", file.path()}
                                 : std::vector<std::string>{file.path()});
      EXPECT_FALSE(r.timed_out);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      expect_empty_lines_then_one(r, keep ? count : 0);
      EXPECT_LT(r.peak_rss_kib, ceiling_kib) << "peak memory " << peak_mib(r);
    }
  }
}

// A workbook of `sheets` sheets that all read one part of `rows` rows of ten
// small cells each (a number, a shared string, then numbers), then the row
// "end": a few hundred bytes of deflated XML per million cells' worth.
std::string sheets_of_small_cells(size_t sheets, uint64_t rows) {
  BookFixture book{{}, "<si><t>s</t></si><si><t>end</t></si>", {}};
  std::string rels = std::string("<?xml version=\"1.0\"?>\n<Relationships xmlns=\"") +
                     "http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (size_t i = 0; i < sheets; ++i) {
    book.sheets.emplace_back("S" + std::to_string(i), "");
    rels += "<Relationship Id=\"rId" + std::to_string(i + 1) +
            "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
            "Target=\"worksheets/sheet1.xml\"/>";
  }
  rels += "</Relationships>";
  book.extra.emplace_back("xl/_rels/workbook.xml.rels", rels);
  auto row = [](std::string& out, uint64_t number) {
    out += "<row r=\"";
    out += std::to_string(number);
    out += "\"><c><v>1</v></c><c t=\"s\"><v>0</v></c>";
    for (int i = 0; i < 8; ++i) out += "<c><v>2</v></c>";
    out += "</row>";
  };
  return zip_bytes_streamed(workbook_parts(book), kSheetPart, rows_then_one(rows, row));
}

TEST(HostileSizes, SheetsNotConvertedAreCheckedNotKept) {
  // Four sheets of 5 million cells each (all four read one part): listing
  // keeps none of their cells, converting one keeps that one alone (80 MB of
  // cells). Without sanitizers, as their shadow memory follows what is read.
  if (built_with_asan() || built_with_tsan()) GTEST_SKIP() << "peak memory is the sanitizer's";
  const uint64_t rows = 500'000;
  TempFile file(sheets_of_small_cells(4, rows));
  for (const char* threads : {"GRIDSPILL_THREADS=1", "GRIDSPILL_THREADS=4"}) {
    SCOPED_TRACE(threads);
    ProcessOptions options;
    options.env = {threads};
    options.argv = {GRIDSPILL_BINARY, "-l", file.path()};
    ProcessResult listed = run_process(options);
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "Liste of worksheets :\n   0: S0\n   1: S1\n   2: S2\n   3: S3\n");
    EXPECT_LT(listed.peak_rss_kib, uint64_t{32} << 10) << "peak memory " << peak_mib(listed);
    options.argv = {GRIDSPILL_BINARY, "-w", "S3", file.path()};
    options.stdout_mode = StdoutMode::Digest;
    ProcessResult converted = run_process(options);
    EXPECT_EQ(converted.status, 0) << converted.err;
    EXPECT_EQ(converted.out_bytes, rows * 20 + 11);  // "1;s;2;...;2\n" per row, then "1;;;;;;;;;\n"
    EXPECT_LT(converted.peak_rss_kib, uint64_t{5'000'000} * 16 / 1024 + (48 << 10))
        << "peak memory " << peak_mib(converted);
  }
}

TEST(HostileSizes, MergedFillStreamedInFlatMemory) {
  // 10 million small cells under 1001 merged areas: one down a column of all
  // the rows, the others over two columns and a thousand rows each, their
  // top-left texts inline. Streamed with the fill, memory stays flat (it
  // follows the areas open across windows); the lines are those of the sheet
  // kept whole.
  if (built_with_asan() || built_with_tsan()) GTEST_SKIP() << "peak memory is the sanitizer's";
  const uint64_t rows = 1'000'000;
  std::string merges = "<mergeCells><mergeCell ref=\"C1:C" + std::to_string(rows) + "\"/>";
  for (uint64_t r = 1; r <= rows; r += 1000)
    merges += "<mergeCell ref=\"A" + std::to_string(r) + ":B" + std::to_string(r + 999) + "\"/>";
  merges += "</mergeCells>";
  auto row = [](std::string& buffer, uint64_t r) {
    buffer += "<row r=\"" + std::to_string(r) + "\">";
    buffer += r % 1000 == 1 ? "<c t=\"inlineStr\"><is><t>a" + std::to_string(r) + "</t></is></c>"
                            : "<c><v>1</v></c>";
    buffer += r == 1 ? "<c/><c t=\"inlineStr\"><is><t>top</t></is></c>" : "<c t=\"s\"><v>0</v></c><c/>";
    for (int i = 0; i < 7; ++i) buffer += "<c><v>2</v></c>";
    buffer += "</row>";
  };
  TempFile file(zip_bytes_streamed(
      workbook_parts(BookFixture{{{"S", ""}}, "<si><t>s</t></si>", {}}), kSheetPart,
      pieces_of(std::string("<?xml version=\"1.0\"?>\n<worksheet ") + kMain + "><sheetData>", rows, row,
                "</sheetData>" + merges + "</worksheet>")));
  ProcessOptions options;
  options.argv = {GRIDSPILL_BINARY, "-f", "both", file.path()};
  options.stdout_mode = StdoutMode::Digest;
  options.env = {"GRIDSPILL_MEMORY=4096"};
  const ProcessResult kept = run_process(options);
  EXPECT_EQ(kept.status, 0) << kept.err;
  EXPECT_GT(kept.peak_rss_kib, uint64_t{160} << 10) << "peak memory " << peak_mib(kept);
  // "a1;a1;top;2;2;2;2;2;2;2\n" and the like: the fill reaches every row.
  uint64_t bytes = 0;
  for (uint64_t r = 1; r <= rows; ++r) bytes += 2 * std::to_string((r - 1) / 1000 * 1000 + 1).size() + 22;
  EXPECT_EQ(kept.out_bytes, bytes);
  for (const char* threads : {"GRIDSPILL_THREADS=1", "GRIDSPILL_THREADS=4"}) {
    SCOPED_TRACE(threads);
    options.env = {"GRIDSPILL_MEMORY=0", threads};
    const ProcessResult streamed = run_process(options);
    EXPECT_EQ(streamed.status, 0) << streamed.err << " signal " << streamed.signal;
    EXPECT_EQ(streamed.out_bytes, kept.out_bytes);
    EXPECT_EQ(streamed.out_digest, kept.out_digest);
    EXPECT_LT(streamed.peak_rss_kib, uint64_t{32} << 10) << "peak memory " << peak_mib(streamed);
  }
}

// A workbook whose shared strings are `count` entries of some 40 bytes each
// (its one sheet naming the first and the last), then `tail` inside the sst.
std::string large_shared_strings(uint64_t count, const std::string& tail) {
  const std::string last = std::to_string(count - 1);
  BookFixture book{{{"S", "<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>" +
                              last + "</v></c></row></sheetData>"}},
                   "<si><t>s</t></si>",
                   {}};
  auto entry = [](std::string& buffer, uint64_t n) {
    buffer += "<si><t>entry " + std::to_string(n - 1) + " of the large table</t></si>";
  };
  return zip_bytes_streamed(
      workbook_parts(book), "xl/sharedStrings.xml",
      pieces_of(std::string("<?xml version=\"1.0\"?>\n<sst ") + kMain + ">", count, entry, tail + "</sst>"));
}

TEST(HostileSizes, ListingChecksTheSharedStringsWithoutKeepingThem) {
  // 4 million entries: some 300 MiB of text and entries kept, which the listing
  // checks without keeping; a defect after them fails it as it fails the
  // conversion, which keeps them.
  if (built_with_asan() || built_with_tsan()) GTEST_SKIP() << "peak memory is the sanitizer's";
  const uint64_t count = 4'000'000;
  TempFile good(large_shared_strings(count, ""));
  TempFile bad(large_shared_strings(count, "<si><t>a bad \xFF byte</t></si>"));
  for (const char* threads : {"GRIDSPILL_THREADS=1", "GRIDSPILL_THREADS=4"}) {
    SCOPED_TRACE(threads);
    ProcessOptions options;
    options.env = {threads};
    options.argv = {GRIDSPILL_BINARY, "-l", good.path()};
    const ProcessResult listed = run_process(options);
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "Liste of worksheets :\n   0: S\n");
    EXPECT_LT(listed.peak_rss_kib, uint64_t{32} << 10) << "peak memory " << peak_mib(listed);
    options.argv = {GRIDSPILL_BINARY, good.path()};
    const ProcessResult converted = run_process(options);
    EXPECT_EQ(converted.status, 0) << converted.err;
    EXPECT_EQ(converted.out,
              "entry 0 of the large table;entry " + std::to_string(count - 1) + " of the large table\n");
    EXPECT_GT(converted.peak_rss_kib, uint64_t{128} << 10) << "peak memory " << peak_mib(converted);
    options.argv = {GRIDSPILL_BINARY, "-l", bad.path()};
    const ProcessResult listed_bad = run_process(options);
    options.argv = {GRIDSPILL_BINARY, bad.path()};
    const ProcessResult converted_bad = run_process(options);
    EXPECT_EQ(listed_bad.status, 101);
    EXPECT_NE(listed_bad.err.find("not valid UTF-8"), std::string::npos) << listed_bad.err;
    EXPECT_EQ(listed_bad.err, converted_bad.err);
    EXPECT_EQ(listed_bad.out, "");
  }
}

TEST(HostileSizes, LargeSheetsAreStreamed) {
  // 20 million small cells (300 MB of XML, 320 MB of cells kept). The lines
  // are those of the sheet kept whole (in a budget it fits).
  if (built_with_asan() || built_with_tsan()) GTEST_SKIP() << "peak memory is the sanitizer's";
  const uint64_t rows = 2'000'000;
  TempFile file(sheets_of_small_cells(1, rows));
  ProcessOptions options;
  options.argv = {GRIDSPILL_BINARY, "-n", "sequential", file.path()};
  options.stdout_mode = StdoutMode::Digest;
  options.env = {"GRIDSPILL_MEMORY=4096"};
  const ProcessResult kept = run_process(options);
  EXPECT_EQ(kept.status, 0) << kept.err;
  EXPECT_GT(kept.peak_rss_kib, uint64_t{320} << 10) << "peak memory " << peak_mib(kept);
  // No budget, and 64 MiB: streamed as declared. 192 MiB: kept until its cells pass it.
  const std::pair<const char*, uint64_t> budgets[] = {
      {"GRIDSPILL_MEMORY=0", 32}, {"GRIDSPILL_MEMORY=64", 32}, {"GRIDSPILL_MEMORY=192", 240}};
  for (const auto& [budget, bound_mib] : budgets) {
    for (const char* threads : {"GRIDSPILL_THREADS=1", "GRIDSPILL_THREADS=4"}) {
      SCOPED_TRACE(std::string(budget) + ", " + threads);
      options.env = {budget, threads};
      const ProcessResult streamed = run_process(options);
      EXPECT_EQ(streamed.status, 0) << streamed.err << " signal " << streamed.signal;
      EXPECT_EQ(streamed.out_bytes, kept.out_bytes);
      EXPECT_EQ(streamed.out_digest, kept.out_digest);
      EXPECT_LT(streamed.peak_rss_kib, bound_mib << 10) << "peak memory " << peak_mib(streamed);
    }
  }
}

// A workbook of one sheet whose part `name` is `head`, `count` MiB of `x`,
// then `tail`; the other parts as `book` has them. Deflated piece by piece at
// a low level: quick to make, and small.
std::string workbook_with_long_text(const BookFixture& book, const std::string& name, const std::string& head,
                                    size_t count, const std::string& tail) {
  const std::string block(size_t{1} << 20, 'x');
  size_t stage = 0;
  return zip_bytes_streamed(workbook_parts(book), name, [&]() -> std::string_view {
    const size_t at = stage++;
    if (at == 0) return head;
    if (at <= count) return block;
    if (at == count + 1) return tail;
    return {};
  });
}

// ThreadSanitizer's shadow of hundreds of MB of text and records is several
// times their size: what the two tests below would measure there is its own.
constexpr const char* kShadowTooLarge = "ThreadSanitizer's shadow memory outweighs what is measured";

TEST(HostileSizes, LongTextCostsTwiceItsSize) {
  // The text is held as read, then as the cell's value: no third copy, nor
  // the doubling of a growing buffer on top.
  if (built_with_tsan()) GTEST_SKIP() << kShadowTooLarge;
  const size_t mib = 256;
  const std::string sheet_head =
      std::string("<?xml version=\"1.0\"?>\n<worksheet ") + kMain + "><sheetData><row r=\"1\"><c r=\"A1\" ";
  const std::string sheet_tail = "</c></row></sheetData></worksheet>";
  const std::string shared_cell =
      "<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row></sheetData>";
  struct Case {
    const char* what;
    std::string file;
  };
  const Case cases[] = {
      {"a shared string",
       workbook_with_long_text({{{"Data", shared_cell}}, "<si/>", {}}, "xl/sharedStrings.xml",
                               std::string("<?xml version=\"1.0\"?>\n<sst ") + kMain + "><si><t>", mib,
                               "</t></si></sst>")},
      {"an inline string",
       workbook_with_long_text({{{"Data", ""}}, "", {}}, kSheetPart, sheet_head + "t=\"inlineStr\"><is><t>",
                               mib, "</t></is>" + sheet_tail)},
      {"a formula's string", workbook_with_long_text({{{"Data", ""}}, "", {}}, kSheetPart,
                                                     sheet_head + "t=\"str\"><v>", mib, "</v>" + sheet_tail)},
  };
  // AddressSanitizer's shadow and quarantine cost more than the text.
  const double times = built_with_asan() ? 4 : 2.2;
  const uint64_t bound_kib = static_cast<uint64_t>(times * static_cast<double>(mib << 10)) + (64 << 10);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFile file(c.file);
    ProcessOptions options;
    options.argv = {GRIDSPILL_BINARY, file.path()};
    ProcessResult r = run_process(options);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out_size, (mib << 20) + 1);
    EXPECT_EQ(r.out.find_first_not_of('x'), std::string::npos);  // the first 16 MiB, as kept
    EXPECT_EQ(r.out_tail.find_first_not_of('x'), r.out_tail.size() - 1);
    EXPECT_EQ(r.out_tail.back(), '\n');
    EXPECT_LT(r.peak_rss_kib, bound_kib) << "peak memory " << r.peak_rss_kib / 1024 << " MiB";
  }
}

TEST(HostileSizes, SharedStringEntriesCostLittleBeyondTheirText) {
  // 20 million empty entries (a 95 MiB part), then one the cell shows.
  if (built_with_tsan()) GTEST_SKIP() << kShadowTooLarge;
  const uint64_t count = 20'000'000, per_block = 200'000;
  std::string block;
  for (uint64_t i = 0; i < per_block; ++i) block += "<si/>";
  const std::string head = std::string("<?xml version=\"1.0\"?>\n<sst ") + kMain + ">";
  const std::string tail = "<si><t>last</t></si></sst>";
  uint64_t piece = 0;
  auto pieces = [&]() -> std::string_view {
    const uint64_t at = piece++;
    if (at == 0) return head;
    if (at <= count / per_block) return block;
    if (at == count / per_block + 1) return tail;
    return {};
  };
  const std::string cell = "<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>" + std::to_string(count) +
                           "</v></c></row></sheetData>";
  TempFile file(
      zip_bytes_streamed(workbook_parts({{{"Data", cell}}, "<si/>", {}}), "xl/sharedStrings.xml", pieces));
  ProcessOptions options;
  options.argv = {GRIDSPILL_BINARY, file.path()};
  ProcessResult r = run_process(options);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "last\n");
  const uint64_t per_entry = built_with_asan() ? 48 : 24;  // its realloc copies
  const uint64_t bound_kib = count * per_entry / 1024 + (64 << 10);
  EXPECT_LT(r.peak_rss_kib, bound_kib) << "peak memory " << r.peak_rss_kib / 1024 << " MiB";
}

// ---- Markup that costs by its shape, not by what it holds ----

TEST(HostileMarkup, DeepNestingCostsWhatItReads) {
  // The same elements and rows twice: 2,000,000 x elements one after another,
  // then nested around the rows, so that they stay open while the rows are read.
  std::string rows;
  for (int r = 1; r <= 500000; ++r)
    rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>" +
            std::to_string(r * 7) + "</v></c></row>";
  const size_t depth = 2000000;
  std::string flat, deep;
  for (size_t i = 0; i < depth; ++i) flat += "<x></x>";
  flat += "<sheetData>" + rows + "</sheetData>";
  for (size_t i = 0; i < depth; ++i) deep += "<x>";
  deep += "<sheetData>" + rows + "</sheetData>";
  for (size_t i = 0; i < depth; ++i) deep += "</x>";
  TempFile flat_file(zip_bytes(workbook_parts({{{"Data", flat}}, "", {}})));
  TempFile deep_file(zip_bytes(workbook_parts({{{"Data", deep}}, "", {}})));
  double flat_seconds = 1e9, deep_seconds = 1e9;
  for (int attempt = 0; attempt < 5; ++attempt) {  // the best of five, against a busy machine
    ProcessResult f = run({flat_file.path()}, StdoutMode::Discard);
    ProcessResult d = run({deep_file.path()}, StdoutMode::Discard);
    ASSERT_EQ(f.status, 0) << f.err;
    ASSERT_EQ(d.status, 0) << d.err;
    // Processor time, not wall time: what the reading did, not how long a
    // loaded or shared machine kept it waiting (under load, with a sanitizer,
    // the wall times of one run pair once read 10 and 21 s).
    flat_seconds = std::min(flat_seconds, f.cpu_seconds);
    deep_seconds = std::min(deep_seconds, d.cpu_seconds);
  }
  EXPECT_EQ(run({deep_file.path()}).out, run({flat_file.path()}).out);
  // Twice the time, and a little for starting a process.
  EXPECT_LT(deep_seconds, 2 * flat_seconds + 0.1) << "flat " << flat_seconds << " s";
}

// A workbook whose sheet part is `prefix`, then `filler` `count` times, then
// `suffix`: deflated as libzip reads it, so a part of hundreds of MB costs
// the test no memory.
std::string workbook_with_long_sheet(const std::string& prefix, const std::string& filler, size_t count,
                                     const std::string& suffix) {
  struct Generated {
    std::string prefix, filler, suffix;
    uint64_t size, at;
  };
  Generated part{prefix, filler, suffix, prefix.size() + filler.size() * count + suffix.size(), 0};
  auto callback = [](void* user, void* data, zip_uint64_t length, zip_source_cmd_t command) -> zip_int64_t {
    auto& g = *static_cast<Generated*>(user);
    switch (command) {
      case ZIP_SOURCE_OPEN:
        g.at = 0;
        return 0;
      case ZIP_SOURCE_READ: {
        char* out = static_cast<char*>(data);
        zip_uint64_t done = 0;
        while (done < length && g.at < g.size) {
          const uint64_t filler_end = g.size - g.suffix.size();
          std::string_view from;
          uint64_t offset;
          if (g.at < g.prefix.size()) {
            from = g.prefix, offset = g.at;
          } else if (g.at < filler_end) {
            from = g.filler, offset = (g.at - g.prefix.size()) % g.filler.size();
          } else {
            from = g.suffix, offset = g.at - filler_end;
          }
          const size_t n = static_cast<size_t>(std::min<uint64_t>(length - done, from.size() - offset));
          std::memcpy(out + done, from.data() + offset, n);
          done += n, g.at += n;
        }
        return static_cast<zip_int64_t>(done);
      }
      case ZIP_SOURCE_CLOSE:
      case ZIP_SOURCE_FREE:
        return 0;
      case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->size = g.size;
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(nullptr, data, length);
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
      default:
        return -1;
    }
  };
  Parts parts = workbook_parts({{{"Data", ""}}, "", {}});
  std::erase_if(parts, [](const auto& p) { return p.first == kSheetPart; });
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* sink = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_source_keep(sink);
  zip_t* archive = zip_open_from_source(sink, ZIP_TRUNCATE, &error);
  for (const auto& [name, content] : parts)
    zip_file_add(archive, name.c_str(), zip_source_buffer(archive, content.data(), content.size(), 0),
                 ZIP_FL_ENC_UTF_8);
  zip_int64_t index =
      zip_file_add(archive, kSheetPart, zip_source_function(archive, callback, &part), ZIP_FL_ENC_UTF_8);
  zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1);
  if (zip_close(archive) != 0) throw std::runtime_error("zip_close");
  std::string bytes;
  zip_source_open(sink);
  char chunk[65536];
  for (zip_int64_t n; (n = zip_source_read(sink, chunk, sizeof chunk)) > 0;)
    bytes.append(chunk, static_cast<size_t>(n));
  zip_source_close(sink);
  zip_source_free(sink);
  return bytes;
}

TEST(HostileMarkup, LongMarkupIsNotHeldWhole) {
  const std::string head = std::string("<?xml version=\"1.0\"?>\n<worksheet ") + kMain + ">";
  const std::string rows =
      "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\" t=\"str\"><v>two</v></c></row>"
      "<row r=\"2\"><c r=\"A2\"><v>3</v></c></row>";
  const std::string comment_block = std::string(1 << 20, '-').replace(0, 12, "a comment > ");
  struct Case {
    const char* what;
    std::string prefix, filler, suffix;
  };
  const Case cases[] = {
      {"a 500 MB comment before the rows", head + "<!--", comment_block,
       "--><sheetData>" + rows + "</sheetData></worksheet>"},
      {"500 MB of blanks between elements", head + "<sheetData>", std::string(1 << 20, ' '),
       rows + "</sheetData></worksheet>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFile file(workbook_with_long_sheet(c.prefix, c.filler, 500, c.suffix));
    ProcessResult r = run({file.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1;two\n3;\n");
    const uint64_t bound_kib = built_with_asan() ? small_memory_kib() : 64 << 10;
    EXPECT_LT(r.peak_rss_kib, bound_kib) << "peak memory " << r.peak_rss_kib / 1024 << " MiB";
  }
}

TEST(HostileMarkup, TextsThatCountForNothingAreNotHeldWhole) {
  // 100 to 500 MB where a value counts for nothing, or in a boolean only by
  // being "1": read in pieces and checked as they pass, never held whole. Some
  // texts hold references and characters of several bytes, which the
  // pieces cut at every place they can be cut; a fault at the end of one is
  // still found.
  const std::string head = std::string("<?xml version=\"1.0\"?>\n<worksheet ") + kMain +
                           "><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c>";
  const std::string tail = "<c r=\"B1\" t=\"str\"><v>two</v></c></row></sheetData></worksheet>";
  const std::string letters(1 << 20, 'x');
  // 149,796 times 7 bytes: one piece (2^20 bytes) cuts each later copy 4 bytes on.
  std::string mixed;
  while (mixed.size() + 7 <= (1 << 20)) mixed += "\xC3\xA9&amp;";
  const std::string blanks(1 << 20, ' ');
  struct Case {
    const char* what;
    std::string open, filler, close;
    size_t count;     // MiB of filler
    std::string out;  // or the failure, after the path
  };
  const Case cases[] = {
      {"a v in a cell of an unknown type", "<c r=\"C1\" t=\"zzz\"><v>", letters, "</v></c>", 500, "1;two\n"},
      {"a v in an inline string's cell", "<c r=\"C1\" t=\"inlineStr\"><v>", letters, "</v></c>", 500,
       "1;two\n"},
      {"an is in a shared string's cell", "<c r=\"C1\" t=\"s\"><is><t>", letters, "</t></is></c>", 500,
       "1;two\n"},
      {"an is in a cell without a type", "<c r=\"C1\"><is><t>", letters, "</t></is></c>", 500, "1;two\n"},
      {"runs of an is in a text-result cell", "<c r=\"C1\" t=\"str\"><is><r><t>", mixed, "</t></r></is></c>",
       100, "1;two\n"},
      {"a v of references and two-byte characters", "<c r=\"C1\" t=\"zzz\"><v>", mixed, "</v></c>", 100,
       "1;two\n"},
      {"a boolean's 1 after blanks", "<c r=\"C1\" t=\"b\"><v>", blanks, "&#x31;\n</v></c>", 100,
       "1;two;true\n"},
      {"a boolean of many letters", "<c r=\"C1\" t=\"b\"><v>1", letters, "</v></c>", 100, "1;two;false\n"},
      {"a v with an undefined entity at its end", "<c r=\"C1\" t=\"zzz\"><v>", mixed, "&bogus;</v></c>", 100,
       "an undefined entity or a malformed character reference in character data"},
      {"an is with a cut character at its end", "<c r=\"C1\" t=\"s\"><is><t>", mixed, "\xE2\x82</t></is></c>",
       100, "character data that is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFile file(workbook_with_long_sheet(head + c.open, c.filler, c.count, c.close + tail));
    ProcessResult r = run({file.path()});
    if (c.out.find('\n') != std::string::npos) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, c.out);
    } else {
      EXPECT_EQ(expect_cannot_open(r, file.path()), "Malformed workbook: xl/worksheets/sheet1.xml: " + c.out);
    }
    // ThreadSanitizer keeps megabytes for every thread it has seen (90 MiB here).
    const uint64_t bound_kib = built_with_asan()   ? small_memory_kib()
                               : built_with_tsan() ? 128 << 10
                                                   : 64 << 10;
    EXPECT_LT(r.peak_rss_kib, bound_kib) << "peak memory " << r.peak_rss_kib / 1024 << " MiB";
  }
}

TEST(HostileMarkup, PlainTextsAfterRunsCostWhatTheyRead) {
  // A string of one run of 8 MiB, then 40,000 plain texts of other lengths
  // (the last one counts, and comes first): each must not move the run. The
  // string's read may take at most three times that of the same string with
  // its last plain text alone (the better of three runs each), as a shared
  // string and as an inline string. Moving the run each time took 3 s here.
  const std::string run_text(8 << 20, 'r');
  std::string plains;
  for (int i = 0; i < 20000; ++i) plains += i % 2 == 0 ? "<t>x</t><t/>" : "<t>x</t><t>yy</t>";
  struct Case {
    const char* what;
    std::function<std::string(const std::string&)> book;  // the workbook of a string's children
  };
  const Case cases[] = {
      {"a shared string",
       [](const std::string& children) {
         return zip_bytes(workbook_parts({{{"Data",
                                            "<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c>"
                                            "</row></sheetData>"}},
                                          "<si>" + children + "</si>",
                                          {}}));
       }},
      {"an inline string",
       [](const std::string& children) {
         return zip_bytes(
             workbook_parts({{{"Data", "<sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is>" + children +
                                           "</is></c></row></sheetData>"}},
                             "",
                             {}}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFile many(c.book("<r><t>" + run_text + "</t></r>" + plains));
    TempFile one(c.book("<r><t>" + run_text + "</t></r><t>yy</t>"));
    double many_seconds = 1e9, one_seconds = 1e9;
    for (int attempt = 0; attempt < 3; ++attempt) {
      ProcessResult m = run({many.path()}, StdoutMode::Discard);
      ProcessResult o = run({one.path()}, StdoutMode::Discard);
      ASSERT_FALSE(m.timed_out);
      ASSERT_EQ(m.status, 0) << m.err;
      ASSERT_EQ(o.status, 0) << o.err;
      many_seconds = std::min(many_seconds, m.cpu_seconds);
      one_seconds = std::min(one_seconds, o.cpu_seconds);
    }
    EXPECT_LT(many_seconds, 3 * one_seconds + 0.1) << "one plain text " << one_seconds << " s";
    ProcessResult r = run({many.path()});
    EXPECT_EQ(r.out, "yy" + run_text + "\n");
  }
}

TEST(HostileMarkup, LongCDataIsNeverReadAsMarkup) {
  // CDATA longer than a piece comes in pieces; what follows one is still
  // content, however much it looks like a row.
  const std::string body = "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row><![CDATA[" +
                           std::string(1 << 20, 'x') +
                           "<row r=\"2\"><c r=\"A2\"><v>2</v></c></row>]]></sheetData>";
  TempFile file(zip_bytes(workbook_parts({{{"Data", body}}, "", {}})));
  ProcessResult r = run({file.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1\n");
}

// ---- Standard output that fails ----

// A workbook whose conversion writes about 2 GB: one shared string of 1 MiB
// referred to by 2000 rows, after a short first line. Its last row holds the
// separator, so a conversion that went on after a failed write would end with
// that Error instead of the stop.
std::string huge_output_workbook() {
  std::string rows = "<row r=\"1\"><c r=\"A1\" t=\"str\"><v>first</v></c></row>";
  for (int r = 2; r <= 2001; ++r)
    rows +=
        "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\" t=\"s\"><v>0</v></c></row>";
  rows += "<row r=\"2002\"><c r=\"A2002\" t=\"str\"><v>a;b</v></c></row>";
  return zip_bytes(workbook_parts({{{"Data", "<sheetData>" + rows + "</sheetData>"}},
                                   "<si><t>" + std::string(1 << 20, 'x') + "</t></si>",
                                   {}}));
}

void expect_output_stop(const ProcessResult& r, int error_number) {
  EXPECT_FALSE(r.timed_out) << "still writing after " << r.seconds << " s";
  EXPECT_EQ(r.signal, 0) << "killed by " << strsignal(r.signal);
  EXPECT_EQ(r.status, 101) << r.err;
  EXPECT_TRUE(!r.err.empty() && r.err.find('\n') == r.err.size() - 1) << "not one line: " << r.err;
  EXPECT_NE(r.err.find("standard output"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(std::strerror(error_number)), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Error: Cell"), std::string::npos) << "went on converting: " << r.err;
}

// ---- Memory that runs out ----

// A run of the binary on `threads` threads (GRIDSPILL_THREADS=...) under an
// address-space limit of `limit_mib` (none when 0).
ProcessResult run_in(uint64_t limit_mib, const char* threads, std::vector<std::string> args) {
  ProcessOptions options;
  options.argv = {GRIDSPILL_BINARY};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.env = {threads};
  options.address_space_limit = limit_mib << 20;
  return run_process(options);
}

// The fatal stop for memory, as the reader words it for its own.
std::string out_of_memory_words() {
  return std::string(std::strerror(ENOMEM)) + " (os error " + std::to_string(ENOMEM) + ", out of memory)";
}

TEST(HostileMemory, RunningOutAfterTheReadIsAFatalStopOnEveryThread) {
  if (built_with_asan() || built_with_tsan()) GTEST_SKIP() << "a sanitizer reserves more than any limit";
  // 200,000 rows of a number (on threads, however many, for their weight);
  // row 150,000 also holds 1 MiB of separators, each to be replaced by 2,048
  // bytes: a field of 2 GiB, past the limit of 512 MiB, which the read is
  // far within. Whichever thread formats that row, the run ends as on one:
  // the lines before it, then the stop.
  const uint32_t rows = 200'000, bad_row = 150'000;
  uint32_t next = 1;
  int stage = 0;
  std::string buffer;
  const std::string separators(size_t{1} << 20, ';');
  TempFile file(
      zip_bytes_streamed(workbook_parts({{{"Data", ""}}, "", {}}), kSheetPart, [&]() -> std::string_view {
        buffer.clear();
        if (stage == 0) {
          stage = 1;
          return buffer = std::string("<?xml version=\"1.0\"?>\n<worksheet ") + kMain + "><sheetData>";
        }
        if (stage == 1) {
          for (; next <= rows && buffer.size() < (1 << 16); ++next) {
            const std::string n = std::to_string(next);
            buffer += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c>";
            if (next == bad_row) buffer += "<c r=\"B" + n + "\" t=\"str\"><v>" + separators + "</v></c>";
            buffer += "</row>";
          }
          if (next > rows) stage = 2;
          return buffer;
        }
        if (stage == 2) {
          stage = 3;
          return buffer = "</sheetData></worksheet>";
        }
        return {};
      }));
  const std::vector<std::string> args = {"-r", std::string(2048, 'x'), file.path()};
  const std::string stop = "gridspill: fatal: " + out_of_memory_words() + " while converting the sheet\n";
  const ProcessResult one = run_in(512, "GRIDSPILL_THREADS=1", args);
  EXPECT_EQ(one.signal, 0) << strsignal(one.signal) << "\n" << one.err;
  EXPECT_EQ(one.status, 101);
  EXPECT_EQ(one.err, stop);
  EXPECT_TRUE(one.out.ends_with("\n149999;\n150000;"))
      << one.out.substr(one.out.size() - std::min<size_t>(40, one.out.size()));
  for (const char* threads : {"GRIDSPILL_THREADS=2", "GRIDSPILL_THREADS=8"}) {
    const ProcessResult many = run_in(512, threads, args);
    EXPECT_EQ(many.signal, 0) << threads << ": " << strsignal(many.signal) << "\n" << many.err;
    EXPECT_EQ(many.status, 101) << threads;
    EXPECT_EQ(many.err, stop) << threads;
    EXPECT_TRUE(many.out == one.out) << threads << ": " << many.out.size() << " bytes, on one thread "
                                     << one.out.size();
  }
}

TEST(HostileMemory, EveryThreadCountEndsCleanlyUnderAMemoryLimit) {
  if (built_with_asan() || built_with_tsan()) GTEST_SKIP() << "a sanitizer reserves more than any limit";
  // The million merged areas under limits from just above what loading the
  // program takes to what the whole conversion fits in: each run converts
  // whole, as without a limit, or ends with the one-line fatal stop for
  // memory, in the read or after it; never by a signal (std::bad_alloc
  // uncaught was SIGABRT, at 128 MiB on one thread and at 160 MiB on any).
  TempFile file(merged_rows_workbook(1'000'000));
  const std::vector<std::string> args = {"-f", "both", file.path()};
  const ProcessResult whole = run_in(0, "GRIDSPILL_THREADS=1", args);
  ASSERT_EQ(whole.status, 0) << whole.err;
  for (uint64_t limit_mib : {48, 64, 96, 128, 144, 160, 192}) {
    for (const char* threads : {"GRIDSPILL_THREADS=1", "GRIDSPILL_THREADS=2", "GRIDSPILL_THREADS=8"}) {
      SCOPED_TRACE(std::to_string(limit_mib) + " MiB, " + threads);
      const ProcessResult r = run_in(limit_mib, threads, args);
      EXPECT_EQ(r.signal, 0) << strsignal(r.signal) << "\n" << r.err;
      if (r.status == 0) {
        EXPECT_TRUE(r.out == whole.out);
        EXPECT_EQ(r.err, "");
        continue;
      }
      EXPECT_EQ(r.status, 101) << r.err;
      EXPECT_TRUE(r.err.starts_with("gridspill: fatal: ")) << r.err;
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
      EXPECT_NE(r.err.find(out_of_memory_words()), std::string::npos) << r.err;
    }
  }
}

TEST(HostileOutput, FullDeviceStopsAtOnce) {
  TempFile file(huge_output_workbook());
  expect_output_stop(run({file.path()}, StdoutMode::Full), ENOSPC);
  // The listing writes through the same output.
  expect_output_stop(run({"-l", file.path()}, StdoutMode::Full), ENOSPC);
}

TEST(HostileOutput, ClosedPipeStopsAtOnce) {
  // As `gridspill big.xlsx | head -1`: the reader takes one line and goes.
  TempFile file(huge_output_workbook());
  ProcessResult r = run({file.path()}, StdoutMode::FirstLine);
  EXPECT_EQ(r.out, "first\n");
  expect_output_stop(r, EPIPE);
}

// ---- Inputs that once broke a fuzz target, replayed ----

// tests/regressions/<target>/<input>: what a fuzz target once broke, and small
// inputs that reach each target's harder paths. The target's name chooses the
// check; every target in fuzz/ has a check and at least one input.
TEST(FuzzRegressions, SavedInputsStayFixed) {
  const fs::path source = GRIDSPILL_SOURCE_DIR;
  const fs::path dir = source / "tests" / "regressions";
  const std::map<std::string, std::function<std::string(std::string_view)>> checks = {
      {"xml", fuzz::tokenize_document},     {"reader", fuzz::read_archive},
      {"sheet", fuzz::read_sheet_part},     {"shared_strings", fuzz::read_shared_strings_part},
      {"number", fuzz::classify_number},    {"digits", fuzz::number_texts_of_bits},
      {"arguments", fuzz::parse_arguments}, {"threads", fuzz::read_sheet_part_on_threads},
      {"api", fuzz::pull_rows_through_api},
  };
  ASSERT_TRUE(fs::is_directory(dir)) << "no saved inputs in " << dir.string();
  for (const auto& file : fs::directory_iterator(source / "fuzz")) {
    const std::string name = file.path().filename().string();
    if (!name.ends_with("_fuzz.cpp")) continue;
    const std::string target = name.substr(0, name.size() - std::string_view("_fuzz.cpp").size());
    EXPECT_TRUE(checks.contains(target)) << "no check for the fuzz target " << name;
    EXPECT_TRUE(fs::is_directory(dir / target) && !fs::is_empty(dir / target))
        << "no saved input for the fuzz target " << name;
  }
  for (const auto& target : fs::directory_iterator(dir)) {
    if (!target.is_directory()) continue;
    auto check = checks.find(target.path().filename().string());
    ASSERT_NE(check, checks.end()) << "no check for " << target.path().string();
    for (const auto& input : fs::directory_iterator(target.path())) {
      SCOPED_TRACE(input.path().string());
      std::ifstream in(input.path(), std::ios::binary);
      ASSERT_TRUE(in.good());
      std::stringstream bytes;
      bytes << in.rdbuf();
      EXPECT_EQ(check->second(bytes.str()), "");
    }
  }
}

}  // namespace
}  // namespace gridspill::test
