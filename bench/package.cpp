// The package around a generated sheet: content types, relationships,
// workbook, styles, theme and document properties, and the ZIP archive
// (deflate level 6) that holds them, written by libzip.
#include <zip.h>

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "workload.h"

namespace gridspill::bench {

namespace {

// Builds the small XML parts as strings in memory and streams the large ones, the sheets and the
// shared strings, through temporary files beside the output, so no whole sheet has to be held in
// memory for the archive. write_workbook writes the temporaries first and adds up their counts,
// then queues all parts in an ArchiveWriter. The content types, the relationships and the archive
// entries are all derived from the same sheet count and shared-strings flag, which keeps the part
// names and ids in agreement. libzip reads the queued texts and files when the archive is closed,
// so both have to exist until then.
constexpr std::string_view kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kRelationships =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kPackageRelationships =
    "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr time_t kEntryTime = 1704067200;  // 2024-01-01: fixed, so the archive's bytes repeat

std::string declaration() { return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"; }

// The path is relative to xl/, the form a relationship target in the workbook's own .rels part
// needs. The content types put /xl/ in front of it and the archive entries xl/.
std::string sheet_part(uint32_t number) { return "worksheets/sheet" + std::to_string(number) + ".xml"; }

// The first sheet's relationship keeps the id a one-sheet workbook gives it;
// the others follow the fixed ids of the theme, styles and shared strings.
std::string sheet_relationship(uint32_t number) {
  // Sheet 1 gets rId1, sheet 2 rId5 and sheet 8 rId11. The ids rId2 to rId4 are written out in
  // workbook_relationships, so a further fixed part there means a larger offset here.
  return "rId" + std::to_string(number == 1 ? 1 : number + 3);
}

// The Default for xml gives a part the plain application/xml type, so each spreadsheet part needs
// an Override with its real type. Both arguments must match what goes into the archive, or the
// package would declare a part that it does not hold.
std::string content_types(bool shared_strings, uint32_t sheets) {
  std::string text =
      declaration() +
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/xl/workbook.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>";
  for (uint32_t number = 1; number <= sheets; ++number)
    text += "<Override PartName=\"/xl/" + sheet_part(number) +
            "\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
  text +=
      "<Override PartName=\"/xl/theme/theme1.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.theme+xml\"/>"
      "<Override PartName=\"/xl/styles.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>";
  if (shared_strings)
    text +=
        "<Override PartName=\"/xl/sharedStrings.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>";
  text +=
      "<Override PartName=\"/docProps/core.xml\" "
      "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
      "<Override PartName=\"/docProps/app.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.extended-properties+xml\"/></Types>";
  return text;
}

// Ids are local to one .rels part, so the rId1 to rId3 here do not clash with the same ids in the
// workbook's relationships.
std::string root_relationships() {
  return declaration() + "<Relationships xmlns=\"" + std::string(kPackageRelationships) +
         "\"><Relationship Id=\"rId3\" "
         "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties\" "
         "Target=\"docProps/app.xml\"/><Relationship Id=\"rId2\" "
         "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\" "
         "Target=\"docProps/core.xml\"/><Relationship Id=\"rId1\" "
         "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
         "Target=\"xl/workbook.xml\"/></Relationships>";
}

// The vector's size attribute must equal the number of lpstr elements after it, so both come from
// the same list. The names go in unescaped, which works because they consist of a shape's name and
// digits.
std::string app_properties(const std::vector<std::string>& sheets) {
  std::string text =
      declaration() +
      "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" "
      "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">"
      "<Application>Microsoft Excel</Application><DocSecurity>0</DocSecurity><ScaleCrop>false</ScaleCrop>"
      "<TitlesOfParts><vt:vector size=\"" +
      std::to_string(sheets.size()) + "\" baseType=\"lpstr\">";
  for (const std::string& sheet : sheets) text += "<vt:lpstr>" + sheet + "</vt:lpstr>";
  return text + "</vt:vector></TitlesOfParts><AppVersion>16.0300</AppVersion></Properties>";
}

std::string core_properties() {
  return declaration() +
         "<cp:coreProperties "
         "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
         "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><dc:creator>gridspill bench</dc:creator>"
         "<dcterms:created xsi:type=\"dcterms:W3CDTF\">2024-01-01T00:00:00Z</dcterms:created>"
         "</cp:coreProperties>";
}

// Each sheet element points to its part by r:id, and the id comes from the same sheet_relationship
// call that workbook_relationships uses, so the two parts cannot drift apart.
std::string workbook(const std::vector<std::string>& sheets) {
  std::string text =
      declaration() + "<workbook xmlns=\"" + std::string(kMain) + "\" xmlns:r=\"" +
      std::string(kRelationships) +
      "\"><fileVersion appName=\"xl\" lastEdited=\"7\" lowestEdited=\"7\" rupBuild=\"27328\"/>"
      "<workbookPr defaultThemeVersion=\"166925\"/><bookViews><workbookView xWindow=\"0\" yWindow=\"0\" "
      "windowWidth=\"28800\" windowHeight=\"12300\"/></bookViews><sheets>";
  // Sheet numbers and ids start at 1 while the list starts at 0, hence the subtraction.
  for (uint32_t number = 1; number <= sheets.size(); ++number)
    text += "<sheet name=\"" + sheets[number - 1] + "\" sheetId=\"" + std::to_string(number) + "\" r:id=\"" +
            sheet_relationship(number) + "\"/>";
  return text + "</sheets><calcPr calcId=\"191029\"/></workbook>";
}

// Targets are resolved against xl/, the folder of the workbook part. Readers find a relationship
// by its id, so the order of the elements carries no meaning.
std::string workbook_relationships(bool shared_strings, uint32_t sheets) {
  std::string text = declaration() + "<Relationships xmlns=\"" + std::string(kPackageRelationships) + "\">";
  text +=
      "<Relationship Id=\"rId3\" Type=\"" + std::string(kRelationships) + "/styles\" Target=\"styles.xml\"/>";
  text += "<Relationship Id=\"rId2\" Type=\"" + std::string(kRelationships) +
          "/theme\" Target=\"theme/theme1.xml\"/>";
  for (uint32_t number = 1; number <= sheets; ++number)
    text += "<Relationship Id=\"" + sheet_relationship(number) + "\" Type=\"" + std::string(kRelationships) +
            "/worksheet\" Target=\"" + sheet_part(number) + "\"/>";
  // Without shared strings rId4 is left out, and the sheet ids keep their numbers, so a gap in the
  // ids is normal.
  if (shared_strings)
    text += "<Relationship Id=\"rId4\" Type=\"" + std::string(kRelationships) +
            "/sharedStrings\" Target=\"sharedStrings.xml\"/>";
  return text + "</Relationships>";
}

// Six cell formats: general, date, #,##0.00, 0.00, date and time, bold.
std::string styles() {
  // A cell's s attribute is a zero-based index into cellXfs, so the order of the xf elements is
  // fixed by the style numbers that the sheet writer uses: a format inserted in the middle would
  // restyle every cell after it. The format ids 14, 4 and 2 are built in and need no numFmt entry;
  // 164 is defined here. The count attributes are typed by hand and must follow any change to the
  // lists.
  return declaration() + "<styleSheet xmlns=\"" + std::string(kMain) +
         "\"><numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"yyyy\\-mm\\-dd\\ hh:mm\"/></numFmts>"
         "<fonts count=\"2\"><font><sz val=\"11\"/><color theme=\"1\"/><name val=\"Calibri\"/><family "
         "val=\"2\"/>"
         "<scheme val=\"minor\"/></font><font><b/><sz val=\"11\"/><color theme=\"1\"/><name val=\"Calibri\"/>"
         "<family val=\"2\"/><scheme val=\"minor\"/></font></fonts>"
         "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill><fill><patternFill "
         "patternType=\"gray125\"/>"
         "</fill></fills><borders "
         "count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
         "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
         "borderId=\"0\"/></cellStyleXfs>"
         "<cellXfs count=\"6\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
         "<xf numFmtId=\"14\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>"
         "<xf numFmtId=\"4\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>"
         "<xf numFmtId=\"2\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>"
         "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>"
         "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\"/></cellXfs>"
         "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
         "<dxfs count=\"0\"/><tableStyles count=\"0\" defaultTableStyle=\"TableStyleMedium2\" "
         "defaultPivotStyle=\"PivotStyleLight16\"/></styleSheet>";
}

// A small theme: the colour scheme and fonts that the styles refer to.
std::string theme() {
  std::string colours;
  // The names and the values below are parallel: index 4 gives an accent1 element with the colour
  // 4472C4. An entry added to one array needs its partner in the other and a new bound in the
  // loop.
  const char* names[] = {"dk1",     "lt1",     "dk2",     "lt2",     "accent1", "accent2",
                         "accent3", "accent4", "accent5", "accent6", "hlink",   "folHlink"};
  const char* values[] = {"000000", "FFFFFF", "44546A", "E7E6E6", "4472C4", "ED7D31",
                          "A5A5A5", "FFC000", "5B9BD5", "70AD47", "0563C1", "954F72"};
  for (int i = 0; i < 12; ++i)
    colours += std::string("<a:") + names[i] + "><a:srgbClr val=\"" + values[i] + "\"/></a:" + names[i] + ">";
  return declaration() +
         "<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" name=\"Office Theme\">"
         "<a:themeElements><a:clrScheme name=\"Office\">" +
         colours +
         "</a:clrScheme><a:fontScheme name=\"Office\"><a:majorFont><a:latin typeface=\"Calibri Light\"/>"
         "<a:ea typeface=\"\"/><a:cs typeface=\"\"/></a:majorFont><a:minorFont><a:latin "
         "typeface=\"Calibri\"/>"
         "<a:ea typeface=\"\"/><a:cs typeface=\"\"/></a:minorFont></a:fontScheme><a:fmtScheme "
         "name=\"Office\">"
         "<a:fillStyleLst><a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill></a:fillStyleLst>"
         "<a:lnStyleLst><a:ln w=\"6350\"><a:solidFill><a:schemeClr "
         "val=\"phClr\"/></a:solidFill></a:ln></a:lnStyleLst>"
         "<a:effectStyleLst><a:effectStyle><a:effectLst/></a:effectStyle></a:effectStyleLst>"
         "<a:bgFillStyleLst><a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill></a:bgFillStyleLst>"
         "</a:fmtScheme></a:themeElements></a:theme>";
}

// Writes a large part through a ByteSink into a temporary file next to the output.
template <typename Write>
bool write_temporary(const std::string& path, Write write) {
  // Binary mode keeps the \r\n after the XML declaration, and the byte counts of the sink, as they
  // are on each platform.
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  bool ok;
  {
    // The sink has a block of its own because its destructor flushes into the file, which must
    // still be open then. The explicit flush comes first since a destructor cannot report a
    // failure; the second flush finds an empty buffer.
    ByteSink sink(file);
    write(sink);
    ok = sink.flush();
  }
  // fclose stands on the left so that the file is closed even when the sink has failed. It can
  // itself fail, as it writes out what stdio still buffers.
  return std::fclose(file) == 0 && ok;
}

// Collects entries and writes them in one go. The first error sticks: later entries are not added
// and close() returns false, so a caller can queue all parts and check once at the end. Without a
// successful close() nothing is written to the output.
class ArchiveWriter {
 public:
  explicit ArchiveWriter(const std::string& path) {
    int error = 0;
    // ZIP_TRUNCATE ignores the contents of an existing archive, so a second run does not mix its
    // entries with the old ones.
    zip_ = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip_) {
      // A failed open leaves no archive to ask for a message, so the code is turned into text
      // through a local zip_error_t. That object owns the text, so it is copied into error_ before
      // zip_error_fini releases it.
      zip_error_t details;
      zip_error_init_with_code(&details, error);
      error_ = zip_error_strerror(&details);
      zip_error_fini(&details);
    }
  }
  ~ArchiveWriter() {
    // Reached with a handle when close() was not called or failed. Discarding frees it and drops
    // the queued entries.
    if (zip_) zip_discard(zip_);
  }

  bool ok() const { return zip_ != nullptr && error_.empty(); }
  const std::string& error() const { return error_; }

  // The text stays owned here until close(), which is when libzip reads it.
  void add_text(const std::string& name, std::string text) {
    // The string is stored before the source is made, since the source points at the stored copy's
    // bytes. The final 0 tells libzip not to free them.
    texts_.push_back(std::move(text));
    const std::string& kept = texts_.back();
    add(name, zip_source_buffer(zip_, kept.data(), kept.size(), 0));
  }
  void add_file(const std::string& name, const std::string& path) {
    // Offset 0 and length -1 take the whole file. It is read during close(), so the file must stay
    // in place until then.
    add(name, zip_source_file(zip_, path.c_str(), 0, -1));
  }

  // Deflates and writes every entry.
  bool close() {
    if (!ok()) return false;
    // A failed zip_close keeps the handle valid, so the message can still be read from it and the
    // destructor releases it.
    if (zip_close(zip_) != 0) {
      error_ = zip_strerror(zip_);
      return false;
    }
    // A successful zip_close has freed the handle, and clearing the pointer keeps the destructor
    // from using it again. From here on ok() is false as well, so success is told by the return
    // value of close().
    zip_ = nullptr;
    return true;
  }

 private:
  void add(const std::string& name, zip_source_t* source) {
    if (!ok()) return;
    // A source that could not be made is treated like an entry that could not be added, so both
    // end in the same error path.
    zip_int64_t index = source ? zip_file_add(zip_, name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) {
      // libzip takes over the source when the entry is added; after a failure it still belongs to
      // the caller and has to be freed here.
      if (source) zip_source_free(source);
      error_ = name + ": " + zip_strerror(zip_);
      return;
    }
    auto entry = static_cast<zip_uint64_t>(index);
    // The entry is already queued at this point. If a setting fails, the error makes close()
    // refuse, so no archive with a wrong level or time is written.
    if (zip_set_file_compression(zip_, entry, ZIP_CM_DEFLATE, 6) != 0 ||
        zip_file_set_mtime(zip_, entry, kEntryTime, 0) != 0)
      error_ = name + ": " + zip_strerror(zip_);
  }

  // Null after a failed open and after a successful close.
  zip_t* zip_ = nullptr;
  std::string error_;
  std::deque<std::string> texts_;  // a deque never moves its elements, so the buffers stay put
};

}  // namespace

// Returns an empty string on success and a message otherwise. The caller's stats are assigned at
// the very end, so a failure leaves them untouched.
std::string write_workbook(Shape shape, uint32_t rows, const std::string& output, WorkloadStats& stats,
                           uint32_t sheets) {
  if (sheets == 0) return "a workbook needs a sheet";
  std::vector<std::string> names;
  std::vector<std::string> sheet_paths;
  for (uint32_t number = 1; number <= sheets; ++number) {
    names.emplace_back(name_of(shape));
    // A single sheet is named mixed; eight of them are named mixed1 to mixed8.
    if (sheets > 1) names.back() += std::to_string(number);
    sheet_paths.push_back(output + ".sheet" + std::to_string(number) + ".tmp");
  }
  std::string strings_path = output + ".strings.tmp";
  bool shared = uses_shared_strings(shape);
  // Also called when some of the files were not created yet; std::remove then fails and its result
  // is ignored.
  auto remove_temporaries = [&] {
    for (const std::string& path : sheet_paths) std::remove(path.c_str());
    if (shared) std::remove(strings_path.c_str());
  };

  WorkloadStats total;
  for (uint32_t number = 1; number <= sheets; ++number) {
    // write_sheet assigns its counts and does not add to them, so each sheet gets a fresh object
    // and the sums are made here.
    WorkloadStats one;
    if (!write_temporary(sheet_paths[number - 1],
                         [&](ByteSink& sink) { write_sheet(shape, rows, sink, one, number - 1); })) {
      remove_temporaries();
      return "cannot write " + sheet_paths[number - 1];
    }
    // Rows and columns are per sheet and equal in all of them, so they are copied while the others
    // are summed: eight mixed sheets of 1000 rows give rows 1000, columns 10 and stored_cells
    // 80000.
    total.rows = one.rows;
    total.columns = one.columns;
    total.stored_cells += one.stored_cells;
    total.merged_areas += one.merged_areas;
    total.sheet_xml_bytes += one.sheet_xml_bytes;
  }
  total.sheets = sheets;
  // One table serves all the sheets, so it is written once. It sets its two counts directly in the
  // total.
  if (shared && !write_temporary(strings_path, [&](ByteSink& sink) { write_shared_strings(sink, total); })) {
    remove_temporaries();
    return "cannot write " + strings_path;
  }

  bool closed;
  std::string error;
  {
    // The writer lives in this block so that its handle is gone before the temporaries are
    // removed. The result and the message are copied out because they are needed after it.
    ArchiveWriter archive(output);
    archive.add_text("[Content_Types].xml", content_types(shared, sheets));
    archive.add_text("_rels/.rels", root_relationships());
    archive.add_text("docProps/app.xml", app_properties(names));
    archive.add_text("docProps/core.xml", core_properties());
    archive.add_text("xl/workbook.xml", workbook(names));
    archive.add_text("xl/_rels/workbook.xml.rels", workbook_relationships(shared, sheets));
    archive.add_text("xl/theme/theme1.xml", theme());
    archive.add_text("xl/styles.xml", styles());
    if (shared) archive.add_file("xl/sharedStrings.xml", strings_path);
    for (uint32_t number = 1; number <= sheets; ++number)
      archive.add_file("xl/" + sheet_part(number), sheet_paths[number - 1]);
    // The temporary files are read here, which is why remove_temporaries comes after the block.
    closed = archive.close();
    error = archive.error();
  }
  remove_temporaries();
  if (!closed) return "cannot write " + output + ": " + error;
  stats = total;
  return {};
}

}  // namespace gridspill::bench
