// A ZIP archive of stored (uncompressed) entries written in memory, and the
// parts of a small workbook around one part given from outside: fuzz inputs
// and seeds. Depends on nothing of the program.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gridspill::fuzz {

// The CRC-32 that ZIP stores for each entry, taken a byte at a time through a table built on first
// use. The text "123456789" gives 0xCBF43926, and empty data gives 0.
inline uint32_t crc32_of(std::string_view data) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      // The bit shifted out decides whether the polynomial is mixed in. For i = 128 seven plain
      // shifts leave 1, and the eighth gives 0xEDB88320.
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char byte : data) c = table[(c ^ byte) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// ZIP fields are little-endian whatever the host, hence the byte-wise writing: 0x0403 becomes 03
// 04. Bits above the sixteenth are dropped.
inline void put16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
// Low half first, so the signature 0x04034b50 comes out as 50 4b 03 04, which starts with the
// letters PK.
inline void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// Owns nothing; the name and content must stay alive until stored_zip returns.
struct Part {
  std::string_view name;
  std::string_view content;
};

// Stored entries keep the fuzzed bytes as they are, so the input reaches the
// XML reader unchanged (and the archive costs nothing to build).
inline std::string stored_zip(const std::vector<Part>& parts) {
  // The directory is gathered alongside the entries and appended after the last one, as the format
  // puts it behind all the data.
  std::string out, directory;
  for (const Part& part : parts) {
    // Taken before the header is written, because the directory entry must point at the header and
    // not at the content. The first part is at 0; after "[Content_Types].xml" the second is at 30
    // + 19 + its content size.
    const uint32_t offset = static_cast<uint32_t>(out.size());
    const uint32_t crc = crc32_of(part.content);
    const uint32_t size = static_cast<uint32_t>(part.content.size());
    // The third 16-bit field is the method, 0 for stored. Time and date are zero, so equal parts
    // give equal archives.
    put32(out, 0x04034b50), put16(out, 20), put16(out, 0), put16(out, 0), put32(out, 0);
    // Compressed and uncompressed size are the same number for a stored entry.
    put32(out, crc), put32(out, size), put32(out, size);
    put16(out, static_cast<uint32_t>(part.name.size())), put16(out, 0);
    out += part.name;
    out += part.content;
    // Repeats the method, checksum and sizes of the local header; the two must stay in step when
    // either is edited.
    put32(directory, 0x02014b50), put16(directory, 20), put16(directory, 20), put16(directory, 0);
    put16(directory, 0), put32(directory, 0), put32(directory, crc), put32(directory, size);
    put32(directory, size), put16(directory, static_cast<uint32_t>(part.name.size()));
    put16(directory, 0), put16(directory, 0), put16(directory, 0), put16(directory, 0);
    put32(directory, 0), put32(directory, offset);
    directory += part.name;
  }
  // Must be read before the directory is appended, since the end record gives the place where it
  // starts.
  const uint32_t directory_offset = static_cast<uint32_t>(out.size());
  out += directory;
  // The end record holds the entry count in 16 bits and the sizes and offsets in 32, so callers
  // must stay under 65536 parts and 4 GiB.
  put32(out, 0x06054b50), put16(out, 0), put16(out, 0);
  put16(out, static_cast<uint32_t>(parts.size())), put16(out, static_cast<uint32_t>(parts.size()));
  put32(out, static_cast<uint32_t>(directory.size())), put32(out, directory_offset), put16(out, 0);
  return out;
}

// ---- The parts of a small workbook around one fuzzed part ----

inline constexpr std::string_view kContentTypes =
    "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Override PartName=\"/xl/workbook.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/></Types>";
inline constexpr std::string_view kWorkbook =
    "<?xml version=\"1.0\"?><workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
    "<sheet name=\"Fuzzed\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
// rId1 ties the sheet element of kWorkbook to this target, which is relative to xl/ and so must
// match the sheet name used in workbook_with.
inline constexpr std::string_view kRelationships =
    "<?xml version=\"1.0\"?><Relationships "
    "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
    "Target=\"worksheets/sheet1.xml\"/></Relationships>";
// Four formats, so style indexes 0 to 3 exist for cells, rows and columns to refer to.
inline constexpr std::string_view kStyles =
    "<?xml version=\"1.0\"?><styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
    "<cellXfs count=\"4\"><xf/><xf/><xf/><xf/></cellXfs></styleSheet>";
// Four entries, indexes 0 to 3: plain, rich text in two runs, empty, and one with a phonetic run.
inline constexpr std::string_view kSharedStrings =
    "<?xml version=\"1.0\"?><sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
    "<si><t>alpha</t></si><si><r><t>be</t></r><r><rPr><b/></rPr><t xml:space=\"preserve\">ta </t></r></si>"
    "<si/><si><t>x&amp;y</t><rPh><t>phonetic</t></rPh></si></sst>";
// A1 is a string cell whose value 0 selects the first shared string, so that part is used as well
// as present.
inline constexpr std::string_view kSheet =
    "<?xml version=\"1.0\"?><worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
    "<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\"><v>1.5</v></c></row></sheetData>"
    "</worksheet>";

// Both arguments are inserted as they are, with no escaping or check, so malformed XML stays
// malformed inside a well-formed archive.
inline std::string workbook_with(std::string_view sheet, std::string_view shared_strings) {
  return stored_zip({{"[Content_Types].xml", kContentTypes},
                     {"xl/workbook.xml", kWorkbook},
                     {"xl/_rels/workbook.xml.rels", kRelationships},
                     {"xl/styles.xml", kStyles},
                     {"xl/sharedStrings.xml", shared_strings},
                     {"xl/worksheets/sheet1.xml", sheet}});
}

}  // namespace gridspill::fuzz
