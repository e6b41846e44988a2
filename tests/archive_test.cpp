// Tests of the archive reader: entries read back exactly, and hostile archives
// (patched headers, damaged data, wrong files) refused with the right error.
#include "workbook/archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iostream>
#include <random>
#include <stdexcept>
#include <string>

#include "platform/processors.h"
#include "platform/task_group.h"
#include "support/fixture.h"
#include "support/reading.h"
#include "workbook/read_workbook.h"

namespace gridspill {
namespace {

using test::Parts;
using test::TempFile;
using test::zip_bytes;

// Outcome of one reading attempt. The bytes delivered before a failure are kept next to the error,
// so a test can check both how far the reading got and why it stopped.
struct Read {
  std::string bytes;
  std::optional<ReaderError> error;
};

// Opens the entry and reads it to its end. A read of 0 bytes means either the end or a failure, so
// the stream's error is asked for only after the loop. When the open itself fails, bytes stays
// empty.
Read read_entry(const Archive& archive, std::string_view name, size_t chunk = 65536) {
  Read r;
  EntryStream stream;
  r.error = stream.open(archive, name);
  if (r.error) return r;
  std::string buffer(chunk, '\0');
  while (size_t n = stream.read(buffer.data(), chunk)) {
    EXPECT_LE(n, chunk);
    r.bytes.append(buffer.data(), n);
  }
  r.error = stream.error();
  EXPECT_EQ(stream.read(buffer.data(), chunk), 0u);  // the end stays the end
  return r;
}

// An archive that fails to open gives the same kind of result as an entry that fails to read, so
// callers check one error whichever step refused the bytes.
Read read_from_bytes(const std::string& zip, std::string_view name) {
  Archive archive;
  if (auto e = archive.open_memory(zip)) return Read{"", e};
  return read_entry(archive, name);
}

// An archive of one stored (not deflated) entry.
std::string stored_zip(const std::string& name, const std::string& content) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* sink = zip_source_buffer_create(nullptr, 0, 0, &error);
  // Closing the archive drops its reference to the sink. This extra reference keeps the finished
  // buffer alive so that it can be read back below, and the zip_source_free at the end gives it
  // up.
  zip_source_keep(sink);
  zip_t* archive = zip_open_from_source(sink, ZIP_TRUNCATE, &error);
  // The last argument 0 leaves the content owned by the caller. libzip reads it only in zip_close,
  // so it must stay alive until then.
  zip_source_t* data = zip_source_buffer(archive, content.data(), content.size(), 0);
  zip_int64_t index = zip_file_add(archive, name.c_str(), data, ZIP_FL_ENC_UTF_8);
  // libzip would otherwise choose a compression method itself, by default deflate.
  zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  // The entry is really written here: the calls above only record what is to be added.
  if (zip_close(archive) != 0) throw std::runtime_error("zip_close");
  std::string bytes;
  zip_source_open(sink);
  char chunk[4096];
  zip_int64_t n;
  while ((n = zip_source_read(sink, chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<size_t>(n));
  zip_source_close(sink);
  zip_source_free(sink);
  return bytes;
}

// Offsets of an entry's local header and central directory record.
struct Headers {
  size_t local = std::string::npos;
  size_t central = std::string::npos;
};

// Tries every offset for a record signature followed by the name, which starts 30 bytes into a
// local header and 46 into a central record. The bound uses the larger 46, so both comparisons
// stay inside the archive. Only the length of the given name is compared, so it must not be the
// beginning of another entry's name. With several matches the last one wins.
Headers find_headers(const std::string& zip, const std::string& name) {
  Headers h;
  for (size_t i = 0; i + 46 + name.size() <= zip.size(); ++i) {
    if (zip.compare(i, 4, "PK\x03\x04") == 0 && zip.compare(i + 30, name.size(), name) == 0) h.local = i;
    if (zip.compare(i, 4, "PK\x01\x02") == 0 && zip.compare(i + 46, name.size(), name) == 0) h.central = i;
  }
  if (h.local == std::string::npos || h.central == std::string::npos) throw std::runtime_error("headers");
  return h;
}

// Little-endian: the loop starts at the highest byte, so 78 56 34 12 gives 0x12345678. The cast to
// unsigned char keeps bytes above 0x7F from being sign-extended into the bits already gathered.
uint32_t get32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int k = 3; k >= 0; --k) v = v << 8 | static_cast<unsigned char>(s[at + k]);
  return v;
}
// Inverse of get32: byte k takes bits 8k to 8k+7, lowest byte first. It overwrites in place, so
// the archive's length and all other offsets stay valid.
void put32(std::string& s, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) s[at + k] = static_cast<char>(v >> (8 * k));
}
// For the flags and the method, which are two bytes wide. A 32-bit write at the flags would also
// overwrite the method behind them.
void put16(std::string& s, size_t at, uint16_t v) {
  s[at] = static_cast<char>(v);
  s[at + 1] = static_cast<char>(v >> 8);
}

// Field offsets within the local header and the central record.
enum Field { kFlags, kMethod, kCrc, kCompressedSize, kSize };
// Indexed by Field, so the order must follow the enumerators.
constexpr size_t kLocalAt[] = {6, 8, 14, 18, 22};
// Each field lies two bytes further than in the local header, because the central record has one
// more version field in front.
constexpr size_t kCentralAt[] = {8, 10, 16, 20, 24};

// Only for the CRC and the two sizes, which are four bytes wide. Both records get the same value,
// so they still agree with each other and only the entry's data contradicts them.
void patch32(std::string& zip, const Headers& h, Field f, uint32_t v) {
  put32(zip, h.local + kLocalAt[f], v);
  put32(zip, h.central + kCentralAt[f], v);
}

// The fixed seed gives the same text on each run, so sizes and offsets derived from it are
// repeatable. The random numbers keep the text from compressing to almost nothing.
std::string sheet_like(size_t rows) {
  std::mt19937 random(1);
  std::string xml = "<sheetData>";
  for (size_t r = 1; r <= rows; ++r)
    xml += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>" +
           std::to_string(random()) + "</v></c></row>";
  return xml + "</sheetData>";
}

TEST(Archive, EntriesReadBackExactly) {
  const std::string big = sheet_like(150000);  // several MiB: many input and output chunks
  // Guards the premise of the test: if the generated text shrank, the reading would no longer
  // cross many chunk boundaries.
  ASSERT_GT(big.size(), 5u << 20);
  const Parts parts = {{"[Content_Types].xml", "<Types/>"}, {"xl/empty.xml", ""}, {"xl/big.xml", big}};
  const std::string zip = zip_bytes(parts);
  TempFile file(zip);
  Archive from_memory, from_file;
  ASSERT_FALSE(from_memory.open_memory(zip));
  ASSERT_FALSE(from_file.open_file(file.path()));
  // The same parts go through both ways of opening. The empty part covers an entry whose very
  // first read returns 0 without an error.
  for (const Archive* archive : {&from_memory, &from_file}) {
    for (const auto& [name, content] : parts) {
      EXPECT_TRUE(archive->contains(name));
      // 4093 does not divide a power of two, so these reads end at different places from the 64
      // KiB ones.
      for (size_t chunk : {size_t{1} << 16, size_t{4093}}) {
        if (chunk < 65536 && content.size() > 1000000)
          continue;  // one odd chunking of the big one is enough below
        Read r = read_entry(*archive, name, chunk);
        // The message is evaluated only when the check fails, which is when the error holds a
        // value to dereference.
        EXPECT_FALSE(r.error) << name << ": " << r.error->description;
        EXPECT_EQ(r.bytes, content) << name;
      }
    }
  }
  // A request far above 64 KiB: a read may return less than it was asked for, and the pieces must
  // still join up exactly.
  Read odd = read_entry(from_memory, "xl/big.xml", 999983);
  EXPECT_FALSE(odd.error);
  EXPECT_EQ(odd.bytes, big);
  EntryStream stream;
  ASSERT_FALSE(stream.open(from_memory, "xl/big.xml"));
  // The size is known right after the open, before anything has been read.
  EXPECT_EQ(stream.declared_size(), big.size());
}

TEST(Archive, StoredEntryIsCopiedAndChecked) {
  const std::string content = "<a>stored, not deflated</a>";
  std::string zip = stored_zip("xl/s.xml", content);
  Headers h = find_headers(zip, "xl/s.xml");
  // Makes sure that the entry really is stored (method 0). Otherwise the test would go through the
  // inflate path without notice.
  ASSERT_EQ(zip[h.central + kCentralAt[kMethod]], 0);
  Read r = read_from_bytes(zip, "xl/s.xml");
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.bytes, content);

  std::string bad_crc = zip;
  // Flipping one bit always gives a different CRC, while the content and the sizes stay right, so
  // the checksum is the only thing left to object to.
  patch32(bad_crc, h, kCrc, get32(zip, h.central + kCentralAt[kCrc]) ^ 1);
  r = read_from_bytes(bad_crc, "xl/s.xml");
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->description, "Invalid Zip archive: CRC-32 mismatch in part \"xl/s.xml\"");
}

// Each damage to one deflated entry, and the start of the error it must give.
TEST(Archive, DamagedEntriesAreArchiveErrors) {
  const std::string content = sheet_like(20000);
  const std::string name = "xl/worksheets/sheet1.xml";
  // The small first entry is there to show that damage to the sheet does not spread to its
  // neighbour.
  const std::string zip = zip_bytes({{"xl/workbook.xml", "<workbook/>"}, {name, content}});
  const Headers h = find_headers(zip, name);
  const uint32_t size = get32(zip, h.central + kCentralAt[kSize]);
  const uint32_t compressed = get32(zip, h.central + kCentralAt[kCompressedSize]);
  const uint32_t crc = get32(zip, h.central + kCentralAt[kCrc]);
  const size_t data = h.local + 30 + name.size();  // libzip writes no extra field here
  // The extra field's length is the two bytes at offset 28. get32 reads four, and the mask drops
  // the upper two, which already belong to the name. Were it not 0, the data offset above would be
  // wrong.
  ASSERT_EQ(get32(zip, h.local + 28) & 0xFFFF, 0u);

  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    const char* error;  // what the description says after "Invalid Zip archive: "
  };
  // The size cases leave the data alone and change only the claim about it; cutting the compressed
  // size in half makes the input run out before the deflate stream ends. The huge size stays below
  // 0xFFFFFFFF, which in a zip record means that the real size is in a ZIP64 field.
  const Case cases[] = {
      {"crc", [&](std::string& z) { patch32(z, h, kCrc, crc + 1); }, "CRC-32 mismatch"},
      {"larger size", [&](std::string& z) { patch32(z, h, kSize, size + 1); },
       "entry is shorter than its declared size"},
      {"huge size", [&](std::string& z) { patch32(z, h, kSize, 0xFFFFFFF0u); },
       "entry is shorter than its declared size"},
      {"smaller size", [&](std::string& z) { patch32(z, h, kSize, size - 1); },
       "entry is longer than its declared size"},
      {"zero size", [&](std::string& z) { patch32(z, h, kSize, 0); },
       "entry is longer than its declared size"},
      {"cut data", [&](std::string& z) { patch32(z, h, kCompressedSize, compressed / 2); },
       "compressed data is truncated"},
      {"method",
       [&](std::string& z) {
         put16(z, h.local + kLocalAt[kMethod], 12);
         put16(z, h.central + kCentralAt[kMethod], 12);
       },
       "unsupported compression method 12"},
      {"encrypted",
       [&](std::string& z) {
         // Bit 0 of the flags marks an encrypted entry. The data itself is unchanged, so the
         // refusal has to come from the flag.
         put16(z, h.local + kLocalAt[kFlags], 1);
         put16(z, h.central + kCentralAt[kFlags], 1);
       },
       "encrypted entries are not supported"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that damages do not add up.
    std::string damaged = zip;
    c.damage(damaged);
    Read r = read_from_bytes(damaged, name);
    ASSERT_TRUE(r.error) << c.what;
    EXPECT_EQ(r.error->kind, ReaderErrorKind::Archive) << c.what;
    // The whole description is compared, so the wording and the part name are fixed by this test
    // along with the cause.
    EXPECT_EQ(r.error->description,
              std::string("Invalid Zip archive: ") + c.error + " in part \"" + name + "\"")
        << c.what;
    EXPECT_LE(r.bytes.size(), content.size()) << c.what;  // never read past what is there
    // The other entry is not affected.
    Read other = read_from_bytes(damaged, "xl/workbook.xml");
    EXPECT_FALSE(other.error) << c.what;
  }

  // A flipped byte inside the compressed data breaks the deflate stream or the CRC-32.
  for (size_t at : {data + 10, data + compressed / 2, data + compressed - 3}) {
    std::string flipped = zip;
    // XOR with a nonzero value always changes the byte. The offsets hit the beginning, the middle
    // and the end of the compressed data.
    flipped[at] = static_cast<char>(flipped[at] ^ 0x55);
    Read r = read_from_bytes(flipped, name);
    ASSERT_TRUE(r.error) << at;
    EXPECT_EQ(r.error->kind, ReaderErrorKind::Archive);
    // Only the start is fixed, since the same flip can show up as a broken stream, a wrong length
    // or a wrong CRC-32, depending on where it falls.
    EXPECT_EQ(r.error->description.rfind("Invalid Zip archive: ", 0), 0u) << r.error->description;
    EXPECT_NE(r.error->description.find(name), std::string::npos);
    EXPECT_NE(r.bytes, content);
  }
}

// A ZIP64 directory record can declare any 64-bit size: each must be checked
// against what the entry holds, the largest ones included.
TEST(Archive, Zip64DeclaredSizesAreChecked) {
  const std::string content = sheet_like(50);
  const uint64_t real = content.size();
  const std::string shorter = "entry is shorter than its declared size";
  const std::string longer = "entry is longer than its declared size";
  // The values sit where arithmetic goes wrong: UINT64_MAX plus one wraps to 0, 1 << 63 turns
  // negative as a signed number, and 1 << 32 becomes 0 when cut to 32 bits. The real size and its
  // two neighbours pin down the exact limit.
  const struct {
    uint64_t declared;
    std::string error;  // after "Invalid Zip archive: ", empty when the entry reads back
  } cases[] = {
      {UINT64_MAX, shorter},        {UINT64_MAX - 1, shorter},
      {uint64_t{1} << 63, shorter}, {uint64_t{1} << 32, shorter},
      {real + 1, shorter},          {real, ""},
      {real - 1, longer},           {0, longer},
  };
  const std::string name = "xl/a.xml";
  const std::string deflated = zip_bytes({{name, content}, {"xl/b.xml", "<b/>"}});
  const std::string stored = stored_zip(name, content);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.declared);
    for (const std::string* zip : {&deflated, &stored}) {
      const bool is_stored = zip == &stored;
      const std::string lying = test::declare_zip64_size(*zip, name, c.declared);
      Archive archive;
      // Opening succeeds in spite of the false size: the contradiction comes out only when the
      // entry is read to its end.
      ASSERT_FALSE(archive.open_memory(lying));
      EntryStream stream;
      ASSERT_FALSE(stream.open(archive, name));
      // The declared size is passed on just as the record states it, so a caller must not take it
      // for the real length.
      EXPECT_EQ(stream.declared_size(), c.declared);
      // One-byte reads put a boundary at every position, including the one between the last real
      // byte and the end.
      for (size_t chunk : {size_t{1}, size_t{4093}, size_t{65536}}) {
        SCOPED_TRACE(std::string(is_stored ? "stored" : "deflated") + ", chunk " + std::to_string(chunk));
        Read r = read_entry(archive, name, chunk);
        if (c.error.empty()) {
          EXPECT_FALSE(r.error) << r.error->description;
          EXPECT_EQ(r.bytes, content);
          continue;
        }
        ASSERT_TRUE(r.error);
        EXPECT_EQ(r.error->kind, ReaderErrorKind::Archive);
        // libzip checks the size of a stored entry itself, in its own words.
        if (!is_stored || c.error == longer) {
          // For a stored entry that declares too much, only the error kind and the part name are
          // checked.
          EXPECT_EQ(r.error->description, "Invalid Zip archive: " + c.error + " in part \"" + name + "\"");
        }
        EXPECT_NE(r.error->description.find(name), std::string::npos) << r.error->description;
        // Holds even for a declared size of UINT64_MAX: what is delivered is bounded by the data,
        // not by the claim.
        EXPECT_LE(r.bytes.size(), content.size());
      }
      // Only the deflated archive was built with a second entry.
      if (!is_stored) {
        EXPECT_EQ(read_entry(archive, "xl/b.xml").bytes, "<b/>");
      }
    }
  }
}

// Where an entry's bytes stop before its defect does not depend on how it is
// read: in small or large reads, on the reader's thread or inflated ahead by a
// helper of a task group.
TEST(Archive, DamagedEntriesStopAtTheSameByteHoweverRead) {
  // The loops below set the piece size and put it back to 0, which would discard a size chosen
  // outside this test.
  if (test_piece_size() != 0) GTEST_SKIP() << "sets the piece sizes itself";
  const std::string content = sheet_like(8000);  // large enough to be inflated ahead
  const std::string name = "xl/worksheets/sheet1.xml";
  const std::string zip = zip_bytes({{"xl/workbook.xml", "<workbook/>"}, {name, content}});
  const Headers h = find_headers(zip, name);
  const uint32_t size = get32(zip, h.central + kCentralAt[kSize]);
  const uint32_t compressed = get32(zip, h.central + kCentralAt[kCompressedSize]);
  const uint32_t crc = get32(zip, h.central + kCentralAt[kCrc]);
  const size_t data = h.local + 30 + name.size();

  std::vector<std::pair<std::string, std::string>> damaged = {{"intact", zip}};
  // Each variant starts from the intact archive, so it carries exactly one defect.
  auto add = [&](std::string what, const std::function<void(std::string&)>& damage) {
    std::string z = zip;
    damage(z);
    damaged.emplace_back(std::move(what), std::move(z));
  };
  add("crc", [&](std::string& z) { patch32(z, h, kCrc, crc + 1); });
  add("larger size", [&](std::string& z) { patch32(z, h, kSize, size + 1); });
  // 70000 is more than one read of 65536 bytes, so the false end falls well before the last read.
  // The check below that the size exceeds 256 KiB also shows that this subtraction did not wrap.
  add("smaller size", [&](std::string& z) { patch32(z, h, kSize, size - 70000); });
  ASSERT_GT(size, 256u * 1024);
  add("cut data", [&](std::string& z) { patch32(z, h, kCompressedSize, compressed / 2); });
  for (size_t k = 1; k < 16; ++k)
    add("flip at " + std::to_string(k), [&](std::string& z) {
      // Spreads the flips evenly over the compressed data: k = 8 hits the middle. The product is
      // computed in size_t, since k is one.
      size_t at = data + compressed * k / 16;
      z[at] = static_cast<char>(z[at] ^ 0x5A);
    });

  for (const auto& [what, bytes] : damaged) {
    Archive archive;
    ASSERT_FALSE(archive.open_memory(bytes));
    // Read outside any task group, this is the reference for all the combinations below.
    const Read serial = read_entry(archive, name);
    // Checks that each damage is really noticed. Otherwise the comparisons below could agree on an
    // error that never came.
    EXPECT_EQ(serial.error.has_value(), what != "intact") << what;
    if (what == "intact") {
      EXPECT_EQ(serial.bytes, content);
    }
    for (size_t threads : {1, 3}) {
      for (size_t piece : {0, 5, 4000}) {
        set_test_piece_size(piece);
        Read r;
        {
          // The group lives in its own block, so it is gone before the piece size is reset and the
          // result is looked at.
          TaskGroup group(static_cast<unsigned>(threads));
          // The task writes r by reference; the wait that follows is what makes it ready to read
          // here.
          group.run([&] { r = read_entry(archive, name, 65536); });
          group.wait();
        }
        set_test_piece_size(0);
        EXPECT_EQ(r.bytes.size(), serial.bytes.size())
            << what << ", " << threads << " threads, pieces of " << piece;
        // Compared as a plain condition, so a failure does not print two texts of several hundred
        // kilobytes. The sizes above already show where they part.
        EXPECT_TRUE(r.bytes == serial.bytes) << what;
        // Must stop the test here, because the descriptions of both errors are dereferenced next.
        ASSERT_EQ(r.error.has_value(), serial.error.has_value()) << what;
        if (r.error) {
          EXPECT_EQ(r.error->description, serial.error->description) << what;
        }
      }
    }
  }
}

TEST(Archive, MissingEntry) {
  Archive archive;
  const std::string zip = zip_bytes({{"xl/workbook.xml", "<workbook/>"}});
  ASSERT_FALSE(archive.open_memory(zip));
  EXPECT_FALSE(archive.contains("xl/styles.xml"));
  // locate gives the entry's index in the archive, so 0 is a valid find and only -1 means absent.
  EXPECT_EQ(archive.locate("xl/styles.xml"), -1);
  EXPECT_EQ(archive.locate("xl/workbook.xml"), 0);
  Read r = read_entry(archive, "xl/styles.xml");
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->kind, ReaderErrorKind::Archive);
  EXPECT_EQ(r.error->description, "Zip archive error: part \"xl/styles.xml\" not found");
}

TEST(Archive, PartNamesMatchWithoutRegardToCase) {
  Archive archive;
  const std::string zip = zip_bytes(
      {{"xl/SharedStrings.xml", "<upper/>"}, {"xl/styles.xml", "<lower/>"}, {"xl/Styles.xml", "<upper/>"}});
  ASSERT_FALSE(archive.open_memory(zip));
  // No entry has this exact spelling, so the one that differs only in case is taken.
  EXPECT_EQ(read_entry(archive, "xl/sharedStrings.xml").bytes, "<upper/>");
  EXPECT_EQ(read_entry(archive, "xl/styles.xml").bytes, "<lower/>");  // the exact name wins
  EXPECT_EQ(read_entry(archive, "xl/Styles.xml").bytes, "<upper/>");
  // One letter short: ignoring case must not turn into matching the beginning of a name.
  EXPECT_FALSE(archive.contains("xl/sharedStrings.xm"));
}

TEST(Archive, BackslashFolderSeparatorsAreFound) {
  Archive archive;
  const std::string zip = zip_bytes(
      {{"xl\\workbook.xml", "<one/>"}, {"xl\\styles.xml", "<backslash/>"}, {"xl/styles.xml", "<slash/>"}});
  ASSERT_FALSE(archive.open_memory(zip));
  EXPECT_EQ(archive.locate("xl/workbook.xml"), 0);
  EXPECT_EQ(read_entry(archive, "xl/workbook.xml").bytes, "<one/>");
  // The backslash spelling comes earlier in the archive, so the order of the entries does not
  // decide.
  EXPECT_EQ(read_entry(archive, "xl/styles.xml").bytes, "<slash/>");  // the exact name wins
  EXPECT_FALSE(archive.contains("xl/other.xml"));
}

TEST(Archive, WorkbookWrittenWithBackslashesIsRead) {
  test::BookFixture book;
  book.sheets = {{"Data", "<sheetData><row r=\"1\"><c r=\"A1\"><v>7</v></c></row></sheetData>"}};
  test::Parts parts = test::workbook_parts(book);
  // Only the part names change. The XML inside the parts still refers to them with forward
  // slashes, so reading the workbook depends on the lookup bridging the two.
  for (auto& part : parts) std::replace(part.first.begin(), part.first.end(), '/', '\\');
  Workbook workbook;
  std::optional<ReaderError> failure = read_workbook_from_memory(zip_bytes(parts), workbook);
  ASSERT_FALSE(failure) << failure->description;
  ASSERT_EQ(workbook.sheets.size(), 1u);
  EXPECT_EQ(workbook.sheets[0].name, "Data");
  EXPECT_EQ(workbook.sheets[0].cells.size(), 1u);
}

TEST(Archive, FilesThatAreNotZipArchives) {
  const std::string zip = zip_bytes({{"xl/workbook.xml", "<workbook/>"}});
  const std::string ole2 = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(4096, '\0');
  // The stream name of an encrypted package, as its directory entry spells it (UTF-16LE),
  // placed across the first 64 KiB chunk boundary of the file scan.
  const std::u16string name = u"EncryptedPackage";
  // The filler ends at byte 65526, ten before the 64 KiB boundary. The name takes 32 bytes, so 10
  // of them fall in the first chunk and 22 in the next; a search that looked at each chunk alone
  // would miss it.
  std::string encrypted =
      std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(65536 - 8 - 10, '\0');
  // For these ASCII letters, UTF-16LE is the letter followed by a zero byte.
  for (char16_t c : name) encrypted += static_cast<char>(c), encrypted += '\0';
  encrypted += std::string(512, '\0');
  struct Case {
    const char* what;
    std::string content;
    bool encrypted;
  };
  // Cutting the zip in half removes the end-of-central-directory record, which stands at the very
  // end of an archive.
  const Case cases[] = {
      {"text", "name,value\nalpha,1\n", false},
      {"empty", "", false},
      {"truncated zip", zip.substr(0, zip.size() / 2), false},
      {"ole2, not encrypted (a legacy .xls)", ole2, false},
      {"ole2 holding an encrypted package", encrypted, true},
  };
  for (const Case& c : cases) {
    TempFile file(c.content);
    Archive from_file, from_memory;
    // Both ways of opening must refuse the content with the same kind of error and the same
    // opening words.
    for (auto e : {from_file.open_file(file.path()), from_memory.open_memory(c.content)}) {
      ASSERT_TRUE(e) << c.what;
      EXPECT_EQ(e->kind, ReaderErrorKind::Archive) << c.what;
      EXPECT_EQ(e->description.rfind("Invalid Zip archive: Could not find EOCD", 0), 0u) << e->description;
      // The hint about passwords has to appear for the encrypted package and be absent from all
      // the others, the plain OLE2 file included.
      EXPECT_EQ(e->description.find("password-protected workbooks are not supported") != std::string::npos,
                c.encrypted)
          << e->description;
    }
  }
}

TEST(Archive, IoErrorsCarryTheSystemError) {
  Archive archive;
  auto missing = archive.open_file("/nonexistent-dir-gridspill/book.xlsx");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->kind, ReaderErrorKind::Io);
  EXPECT_EQ(missing->description, "I/O error: No such file or directory (os error 2, not found)");

  // The file only provides a unique path from which to derive the directory's name.
  TempFile holder("x");
  std::string dir = holder.path() + ".dir";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  // The result is kept and checked after the directory has been removed, so a failing assertion
  // leaves nothing behind on disk.
  auto directory = archive.open_file(dir);
  ::rmdir(dir.c_str());
  ASSERT_TRUE(directory);
  EXPECT_EQ(directory->kind, ReaderErrorKind::Io);
  EXPECT_EQ(directory->description, "I/O error: Is a directory (os error 21, is a directory)");
  EXPECT_FALSE(archive.contains("anything"));  // a failed open leaves no archive behind
}

// The second reading of a streamed sheet goes on from points its first reading
// kept, a copy of the inflate's state each: from every point of every sheet
// part of the corpus, the text is the serial inflate's, and the marks' CRC-32s
// are its own. Points every few KiB of small calls, and at the reading's own
// spacing.
TEST(Archive, InflateGoesOnFromEveryPointOfTheCorpus) {
  const std::vector<std::string> files = test::corpus_workbooks();
  if (files.empty()) GTEST_SKIP() << "corpus not found at " << test::corpus_dir() << ": skipped";
  size_t parts = 0, points_checked = 0, deflated = 0;
  for (const std::string& file : files) {
    Archive archive;
    if (archive.open_file(file)) continue;  // the corpus's broken archives
    std::vector<std::string> names;
    int error = 0;
    // The archive is opened a second time with libzip directly, just to list its entries.
    zip_t* zip = zip_open(file.c_str(), ZIP_RDONLY, &error);
    if (zip == nullptr) continue;
    for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
      const char* name = zip_get_name(zip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
      zip_stat_t st;
      if (name == nullptr || zip_stat_index(zip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &st) != 0)
        continue;
      const std::string_view n(name);
      if (n.starts_with("xl/worksheets/") && n.ends_with(".xml")) {
        // Copies the name, because libzip's pointer is no longer valid after zip_close.
        names.emplace_back(n);
        deflated += st.comp_method == ZIP_CM_DEFLATE;
      }
    }
    zip_close(zip);
    for (const std::string& name : names) {
      const uint64_t size = archive.declared_size(name);
      for (bool small : {true, false}) {
        // At a spacing of 1 MiB a small sheet would have hardly any points, so this reading is
        // kept for sheets of at least 4 MiB.
        if (!small && size < (uint64_t{4} << 20)) continue;
        SCOPED_TRACE(file + " " + name + (small ? ", small calls" : ""));
        EntryStream stream;
        std::string serial, buffer(EntryStream::kChunkSize, '\0');
        {
          // In force only within this block, so the resumed readings further down run without it.
          test::Threads calls(thread_count(), small ? 1 : 0);  // calls of 512 bytes
          if (stream.open(archive, name, false, true, small ? 2000 : (uint64_t{1} << 20))) break;
          while (size_t n = stream.read(buffer.data(), buffer.size())) serial.append(buffer.data(), n);
        }
        if (stream.error()) break;  // a damaged entry: nothing goes on from it
        std::vector<TextMark> marks;
        const std::vector<InflatePoint> points = stream.take_points(marks);
        ASSERT_FALSE(points.empty());
        EXPECT_EQ(points[0].inflated, 0u);
        // The marks cover the text, each with its CRC-32, and every point falls on a mark's end.
        uint64_t mark_from = 0;
        // Marks follow one another without gaps, and each CRC-32 covers its own span only. With
        // marks ending at 100 and 250, the second covers bytes 100 to 249.
        for (const TextMark& mark : marks) {
          ASSERT_GT(mark.end, mark_from);
          ASSERT_LE(mark.end, serial.size());
          EXPECT_EQ(mark.crc, entry_crc(0, std::string_view(serial).substr(mark_from, mark.end - mark_from)));
          mark_from = mark.end;
        }
        EXPECT_EQ(mark_from, serial.size());
        for (const InflatePoint& point : points)
          EXPECT_TRUE(point.inflated == 0 || std::any_of(marks.begin(), marks.end(), [&](const TextMark& m) {
                        return m.end == point.inflated;
                      }));
        // Counts readings, so a sheet of 4 MiB or more can count twice, while the deflated count
        // goes up once per entry.
        ++parts;
        // One object serves all the points in turn, so start must replace whatever state the
        // previous point left.
        ResumedInflate resumed;
        ASSERT_FALSE(resumed.open(archive, name));
        for (size_t i = 0; i < points.size(); ++i) {
          const bool last = i + 1 == points.size();
          const uint64_t from = points[i].inflated;
          const uint64_t to = last ? serial.size() : points[i + 1].inflated;
          ASSERT_LE(from, to);
          ASSERT_LE(to, serial.size());
          resumed.start(points[i]);
          std::string text;
          // Past the next point a little: the state goes on beyond its span.
          const uint64_t wanted = std::min<uint64_t>(serial.size(), to + 4096) - from;
          while (text.size() < wanted) {
            size_t n = resumed.read(buffer.data(), std::min<uint64_t>(buffer.size(), wanted - text.size()));
            // Without this a failed inflate would loop forever; the checks after the loop report
            // what went wrong.
            if (n == 0) break;
            text.append(buffer.data(), n);
          }
          ASSERT_FALSE(resumed.failed()) << "point " << i;
          ASSERT_EQ(text.size(), wanted) << "point " << i;
          ASSERT_TRUE(text == std::string_view(serial).substr(from, wanted))
              << "point " << i << " of " << points.size();
          // From the last point the loop has consumed all the text, so the next read has to be a
          // proper end and not a failure.
          if (last) {
            EXPECT_EQ(resumed.read(buffer.data(), buffer.size()), 0u);
            EXPECT_TRUE(resumed.at_end());
            EXPECT_FALSE(resumed.failed());
          }
          ++points_checked;
        }
      }
    }
  }
  std::cout << parts << " sheet parts (" << deflated << " deflated), " << points_checked << " points\n";
  // Entries that cannot be opened or read are skipped silently above. These minimums keep the test
  // from passing when hardly anything was checked.
  EXPECT_GT(deflated, 100u);
  EXPECT_GT(points_checked, 1000u);
}

}  // namespace
}  // namespace gridspill
