// make_seeds: writes the starting inputs of each fuzz target into one
// directory per target, from the workbooks of a corpus directory (whole files,
// their XML parts, sheet parts, shared string parts and number texts), from
// the small samples below, and from hand-written seed directories.
//
//   make_seeds OUT_DIR [CORPUS_DIR [HAND_SEEDS_DIR]]
#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "stored_zip.h"

namespace fs = std::filesystem;
using namespace std::literals;
using gridspill::fuzz::kSharedStrings;
using gridspill::fuzz::kSheet;
using gridspill::fuzz::workbook_with;

namespace {

// Larger inputs slow every run of a target more than they add.
constexpr size_t kMaxPart = 64 << 10;
// A workbook above this size is left out as a whole-file seed, but add_workbook still opens it and
// takes its parts.
constexpr size_t kMaxWorkbook = 256 << 10;
// Counts distinct contents per target. Since main adds samples first, then hand-written seeds,
// then the corpus, it is the later corpus files that lose out once a target is full.
constexpr size_t kMaxPerTarget = 1500;

// Leaves the worksheet element open: add_samples appends a body and the closing tag. The r prefix
// is bound here because a body below uses r:id.
constexpr const char* kWorksheetOpen =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">";

// Sheet bodies touching each construct the reader handles.
const char* const kSheetBodies[] = {
    ("<sheetData><row r=\"1\" spans=\"1:8\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"str\"><v> 007 "
     "</v></c>"
     "<c r=\"C1\" t=\"b\"><v>1</v></c><c r=\"D1\" t=\"e\"><v>#DIV/0!</v></c><c r=\"E1\"><v>1.5E+3</v></c>"
     "<c r=\"F1\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> x </t></is></c><c r=\"G1\" "
     "t=\"d\"><v>2020-01-01</v></c>"
     "<c r=\"H1\" s=\"1\"><f>SUM(A1:B1)</f><v>3</v></c></row></sheetData>"),
    ("<cols><col min=\"2\" max=\"4\" hidden=\"1\" style=\"1\"/><col min=\"5\" max=\"3\"/></cols>"
     "<sheetData><row r=\"2\" hidden=\"true\"><c r=\"$B$2\"><v>-0</v></c></row><row r=\"3\" hidden=\"0\" "
     "s=\"2\">"
     "<c r=\"AB$3\" t=\"s\"><v>+1</v></c></row></sheetData><mergeCells count=\"2\"><mergeCell ref=\"B2:C3\"/>"
     "<mergeCell ref=\"B:C\"/><mergeCell ref=\"2:3\"/><mergeCell ref=\"C3:B2\"/></mergeCells>"
     "<hyperlinks><hyperlink ref=\"d9\" r:id=\"rId1\"/><hyperlink ref=\"E5:F6\" "
     "location=\"A1\"/></hyperlinks>"),
    "<sheetData><row><c><v>1</v></c><c><v>2</v></c></row><row/><row r=\"7\"><c r=\"A7\"/></row></sheetData>",
    "<x:sheetData><x:row r=\"1\"><x:c r=\"A1\"><x:v>1</x:v></x:c></x:row></x:sheetData>",
    ("<sheetData><row r=\"1\"><c r=\"A1\" "
     "t=\"str\"><v>a&amp;b&lt;&gt;&quot;&apos;&#65;&#x42;&#x1F600;</v></c>"
     "<c r=\"B1\" t=\"inlineStr\"><is><r><t>one</t></r><r><t>two</t></r><rPh><t>ph</t></rPh></is></c>"
     "<c r=\"C1\" t=\"str\"><v><![CDATA[cdata]]>_x000D_</v></c></row></sheetData>"),
    ("<!-- a comment --><?pi data?><sheetData><row r=\"4294967295\"><c r=\"XFD1048576\"><v>1e400</v></c>"
     "<c r=\"ZZZ1\"><v>5e-324</v></c></row></sheetData><sheetData/><cols/><cols><col min=\"1\" "
     "max=\"16384\"/></cols>"),
};

// Only the children of the sst element; add_samples supplies the XML declaration and the enclosing
// tags.
const char* const kSharedStringsBodies[] = {
    ("<si><t>plain</t></si><si><r><rPr><b/></rPr><t>rich </t></r><r><t>text</t></r></si><si/>"
     "<si><t xml:space=\"preserve\">  spaced  </t></si><si><t>base</t><rPh sb=\"0\" "
     "eb=\"1\"><t>yomi</t></rPh>"
     "<phoneticPr fontId=\"1\"/></si><si><t>a&amp;&#x263A;&#10;b</t><t>last wins</t></si>"),
    "<si><t><![CDATA[ignored]]>kept</t></si><si><r><t/></r></si><si><t/></si>",
};

// Each text becomes a whole input of the number target, with nothing added around it, so leading
// and trailing spaces reach the target as written.
const char* const kNumbers[] = {
    "1",
    "1.0",
    "-1.5",
    "0.1",
    "0.30000000000000004",
    "45123.5",
    ".5",
    "+7",
    "00012",
    "1.5E+3",
    "1e21",
    "1e-7",
    "123456789012345678",
    "3.14159265358979323846",
    "-0",
    "1e400",
    "-Infinity",
    "-nan",
    "nan",
    "NaN",
    "+NaN",
    "inf",
    "INFINITY",
    "true",
    "FALSE",
    "#n/a",
    "#DIV/0!",
    "#data!",
    "1,5",
    "1e300",
    "5e-324",
    "2.2250738585072014e-308",
    "2.2250738585072011e-308",
    "9007199254740993",
    "1.7976931348623157e308",
    "1.7976931348623159e308",
    "2.4703282292062327e-324",
    "2.4703282292062328e-324",
    "-1e-400",
    "5.",
    ".",
    "",
    "1e",
    "1e+",
    "+-1",
    "1_000",
    "0x1F",
    " 1",
    "1 ",
    "١٢٣",
    "ǆ",
    "ﬁ",
    "1.2.3",
    "e5",
    "-.5e-3",
};

// Arguments separated by NULs (string_view literals keep them).
const std::string_view kCommandLines[] = {
    "-l\0book.xlsx"sv,
    "-s\0,\0-r\0_\0-R\0 \0-e\0\r\n\0book.xlsx"sv,
    "--separator=\t\0--include-hidden\0both\0--fill-merged-cells=vertical\0book.xlsx"sv,
    "-w\0+007\0-t\0start\0-n\0as-is\0-k\0"
    "4294967295\0book.xlsx"sv,
    "-k\0-1\0book.xlsx"sv,
    "-h"sv,
    "--help\0extra"sv,
    "-s\0\0book.xlsx"sv,
    "-s\0ab\0book.xlsx"sv,
    "-i\0Both\0book.xlsx"sv,
    "--\0-l"sv,
    "-lw\0Sheet1\0book.xlsx"sv,
    "--number-rows\0sequential\0--trim\0both\0--skip-rows\0+1\0--end-of-line\0;\0book.xlsx"sv,
    "-s\0\xC3\0book.xlsx"sv,
};

// Folds each byte in by xor and then multiplies; the product wraps modulo 2^64, which is well
// defined for unsigned types. Reading through unsigned char keeps bytes above 0x7F from being
// sign-extended. The result names the seed files, so changing either constant renames them all.
uint64_t fnv1a(std::string_view bytes) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  return h;
}

// Keeps, for each target, the hashes of the contents added during this run. That one set serves
// the duplicate check, the cap and the final counts. Files already in the output directory are not
// consulted.
struct Seeds {
  fs::path root;
  std::map<std::string, std::set<uint64_t>> written;

  // Stores bytes under a name derived from their content, so a rerun writes the same input to the
  // same file instead of adding a copy. Full targets and repeated contents return before the disk
  // is touched. Equality is judged by hash alone.
  void add(const std::string& target, std::string_view bytes) {
    auto& done = written[target];
    if (done.size() >= kMaxPerTarget) return;
    uint64_t h = fnv1a(bytes);
    if (!done.insert(h).second) return;
    fs::create_directories(root / target);
    // Sixteen zero-padded hex digits and the terminator need 17 bytes, so 32 leaves room.
    char name[32];
    std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(h));
    // The stream is a temporary, so the file is flushed and closed at the end of this statement.
    std::ofstream(root / target / name, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
};

// Binary mode keeps the bytes unchanged on platforms that translate line endings. A file that
// can't be opened yields an empty string, not an error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The size test must come first, or the unsigned subtraction would wrap. For "a.xml" and ".xml"
// the tail starts at 5 - 4 = 1.
bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// The value texts of <v> elements: raw, as they stand between the tags.
void add_values(Seeds& seeds, std::string_view sheet) {
  // Matches only the bare tag, so a prefixed v element or one with attributes is passed over. The
  // cap is tested here too, to stop scanning once no more numbers can be added.
  for (size_t at = 0; (at = sheet.find("<v>", at)) != std::string_view::npos &&
                      seeds.written["number"].size() < kMaxPerTarget;) {
    // Moves past the tag, which also guarantees progress when the body continues early. In
    // "<v>12</v>" at becomes 3 and end is 5, giving the two bytes "12".
    at += 3;
    size_t end = sheet.find("</v>", at);
    if (end == std::string_view::npos || end - at > 64) continue;
    seeds.add("number", sheet.substr(at, end - at));
  }
}

// Seeds the whole file first, before knowing whether it is a ZIP archive, then hands each suitable
// XML part to the targets that read that kind of part.
void add_workbook(Seeds& seeds, const fs::path& path) {
  const std::string bytes = read_file(path);
  if (bytes.size() <= kMaxWorkbook) {
    seeds.add("reader", bytes);
    seeds.add("api", bytes);
  }
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer. The source refers to bytes directly, so that string
  // must outlive the archive.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  if (!archive) {
    // A successful open passes ownership of the source to the archive; after a failed one it still
    // belongs to the caller.
    if (source) zip_source_free(source);
    return;
  }
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    // libzip marks which stat fields it filled in, and the size is used below for both the limit
    // and the allocation.
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
      continue;
    const std::string name = stat.name ? stat.name : "";
    // Checked before allocating, so a huge declared size costs no memory.
    if (stat.size > kMaxPart || !(ends_with(name, ".xml") || ends_with(name, ".rels"))) continue;
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    if (!file) continue;
    std::string part(stat.size, '\0');
    zip_int64_t n = zip_fread(file, part.data(), part.size());
    zip_fclose(file);
    // Drops short reads and the -1 of a failed read. The handle is closed before this test, so
    // skipping the entry leaks nothing.
    if (n != static_cast<zip_int64_t>(part.size())) continue;
    seeds.add("xml", part);
    // The prefix also covers relationship parts below that folder, such as
    // xl/worksheets/_rels/sheet1.xml.rels, which therefore become sheet seeds as well.
    if (name.starts_with("xl/worksheets/")) {
      seeds.add("sheet", part);
      seeds.add("threads", part);
      add_values(seeds, part);
    }
    if (name == "xl/sharedStrings.xml") seeds.add("shared_strings", part);
  }
  // Closes the archive without writing anything back and releases the source, while bytes is still
  // alive.
  zip_discard(archive);
}

// Builds each sample at every level that can take it: a sheet body is used as a bare part and
// again inside a complete workbook.
void add_samples(Seeds& seeds) {
  seeds.add("reader", workbook_with(kSheet, kSharedStrings));
  seeds.add("api", workbook_with(kSheet, kSharedStrings));
  for (const char* body : kSheetBodies) {
    std::string sheet = std::string(kWorksheetOpen) + body + "</worksheet>";
    seeds.add("sheet", sheet);
    seeds.add("threads", sheet);
    seeds.add("xml", sheet);
    seeds.add("reader", workbook_with(sheet, kSharedStrings));
    seeds.add("api", workbook_with(sheet, kSharedStrings));
  }
  for (const char* body : kSharedStringsBodies) {
    std::string sst = std::string(
                          "<?xml version=\"1.0\"?>\n<sst "
                          "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">") +
                      body + "</sst>";
    seeds.add("shared_strings", sst);
    seeds.add("xml", sst);
  }
  // The entity value contains "]>" inside quotes, so a scan that ends the DOCTYPE at the first
  // such pair stops too early.
  seeds.add("xml",
            "<!DOCTYPE a [<!ENTITY e \"x]>y\"><!ELEMENT a ANY>]><a b='1' c=\"&e;\">t<![CDATA[<]]></a>");
  for (const char* number : kNumbers) seeds.add("number", number);
  // The first byte of an input chooses the environment: none, and a
  // terminal with colour forced.
  for (std::string_view line : kCommandLines)
    for (char environment : {'\0', '\x22'})
      seeds.add("arguments", std::string(1, environment) + std::string(line));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_seeds OUT_DIR [CORPUS_DIR [HAND_SEEDS_DIR]]\n");
    return 2;
  }
  Seeds seeds{argv[1], {}};
  add_samples(seeds);
  // Each subdirectory name is taken as the target name, and only regular files directly inside it
  // are read.
  if (argc > 3 && fs::is_directory(argv[3]))
    for (const auto& target : fs::directory_iterator(argv[3]))
      if (target.is_directory())
        for (const auto& file : fs::directory_iterator(target.path()))
          if (file.is_regular_file()) seeds.add(target.path().filename().string(), read_file(file.path()));
  if (argc > 2 && fs::is_directory(argv[2])) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(argv[2]))
      if (entry.is_regular_file()) files.push_back(entry.path());
    // Directory iteration order is unspecified. Sorting makes it repeatable which corpus seeds get
    // in before the cap.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) add_workbook(seeds, file);
  }
  // Reports distinct inputs accepted in this run, not the number of files in each directory.
  for (const auto& [target, hashes] : seeds.written)
    std::printf("%-16s %zu seeds\n", target.c_str(), hashes.size());
  return 0;
}
