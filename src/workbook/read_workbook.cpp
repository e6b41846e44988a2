// read_workbook: the parts of the package read in their order, from the sheet
// list to every sheet's cells, each failure ending the read.
#include "workbook/read_workbook.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <unordered_set>

#include "workbook/archive.h"
#include "workbook/names.h"
#include "workbook/parallel_read.h"
#include "workbook/parts.h"

namespace gridspill {

namespace {

constexpr std::string_view kWorkbookPart = "xl/workbook.xml";
constexpr std::string_view kContentTypesPart = "[Content_Types].xml";
constexpr std::string_view kRelationshipsPart = "xl/_rels/workbook.xml.rels";
constexpr std::string_view kSharedStringsPart = "xl/sharedStrings.xml";
constexpr std::string_view kStylesPart = "xl/styles.xml";

bool is_theme_type(std::string_view type) {
  return type == "http://schemas.openxmlformats.org/officeDocument/2006/relationships/theme" ||
         type == "http://purl.oclc.org/ooxml/officeDocument/relationships/theme";
}

// The sheet list of xl/workbook.xml: names resolved, duplicates dropped, and
// each kept sheet's r:id.
std::optional<ReaderError> read_sheet_list(const Archive& archive, Workbook& workbook,
                                           std::vector<std::string>& relationship_ids) {
  PartStream part;
  if (std::optional<ReaderError> failure = part.open(archive, kWorkbookPart)) return failure;
  XmlReader& xml = part.xml();
  NameResolver names(Namespace::SpreadsheetMain);
  std::unordered_set<std::string> seen;
  return walk_elements(part, names, [&](XmlToken) -> std::optional<ReaderError> {
    if (names.local(xml.name()) != "sheet") return std::nullopt;
    const XmlAttribute* name = xml.attribute("name");
    const XmlAttribute* sheet_id = xml.attribute("sheetId");
    const XmlAttribute* id = nullptr;
    for (const XmlAttribute& attribute : xml.attributes())
      if (!id && names.is_relationship_id(attribute.name)) id = &attribute;
    if (!name || !sheet_id || !id)
      return malformed(kWorkbookPart, std::string("a sheet element lacks its ") +
                                          (!name       ? "name"
                                           : !sheet_id ? "sheetId"
                                                       : "r:id") +
                                          " attribute");
    if (!attributes_are_utf8(xml)) return malformed(kWorkbookPart, "an attribute value is not valid UTF-8");
    std::string decoded;
    if (!decode_references(name->value, decoded))
      return malformed(kWorkbookPart, "the sheet name \"" + std::string(name->value) +
                                          "\" holds an unknown entity or a bad character reference");
    if (seen.insert(decoded).second) {
      workbook.sheets.emplace_back();
      workbook.sheets.back().name = std::move(decoded);
      relationship_ids.emplace_back(id->value);
    }
    return std::nullopt;
  });
}

// [Content_Types].xml: its Override elements must name a part and a type.
std::optional<ReaderError> read_content_types(const Archive& archive) {
  PartStream part;
  if (std::optional<ReaderError> failure = part.open(archive, kContentTypesPart)) return failure;
  XmlReader& xml = part.xml();
  NameResolver names(Namespace::ContentTypes);
  return walk_elements(part, names, [&](XmlToken) -> std::optional<ReaderError> {
    if (names.local(xml.name()) != "Override") return std::nullopt;
    bool has_part = xml.attribute("PartName") != nullptr;
    if (has_part && xml.attribute("ContentType")) return std::nullopt;
    return malformed(kContentTypesPart, std::string("an Override element lacks its ") +
                                            (!has_part ? "PartName" : "ContentType") + " attribute");
  });
}

// The number of cell formats: the xf children of cellXfs in xl/styles.xml.
// An xf wrapped in markup-compatibility alternatives counts by its Fallback,
// the branch a reader that knows no extension takes.
std::optional<ReaderError> count_cell_formats(const Archive& archive, uint64_t& count) {
  PartStream part;
  if (std::optional<ReaderError> failure = part.open(archive, kStylesPart)) return failure;
  XmlReader& xml = part.xml();
  NameResolver names(Namespace::SpreadsheetMain);
  size_t cell_xfs_depth = 0, alternate_depth = 0, fallback_depth = 0;
  count = 0;
  auto on_element = [&](XmlToken token) -> std::optional<ReaderError> {
    std::string_view name = names.local(xml.name());
    size_t depth = names.depth();
    bool start = token == XmlToken::StartTag;
    if (cell_xfs_depth == 0) {
      if (start && name == "cellXfs") cell_xfs_depth = depth;
    } else if (depth == cell_xfs_depth + 1 || (fallback_depth != 0 && depth == fallback_depth + 1)) {
      if (name == "xf") ++count;
      if (start && depth == cell_xfs_depth + 1 &&
          names.is(xml.name(), Namespace::MarkupCompatibility, "AlternateContent"))
        alternate_depth = depth;
    } else if (start && alternate_depth != 0 && depth == alternate_depth + 1 &&
               names.is(xml.name(), Namespace::MarkupCompatibility, "Fallback")) {
      fallback_depth = depth;
    }
    return std::nullopt;
  };
  auto on_end = [&]() -> std::optional<ReaderError> {
    size_t depth = names.depth();
    if (depth == cell_xfs_depth) cell_xfs_depth = 0;
    if (depth == alternate_depth) alternate_depth = 0;
    if (depth == fallback_depth) fallback_depth = 0;
    return std::nullopt;
  };
  return walk_elements(part, names, on_element, on_end);
}

std::optional<ReaderError> read_archive(const Archive& archive, Workbook& workbook) {
  std::vector<std::string> sheet_ids;
  if (std::optional<ReaderError> failure = read_sheet_list(archive, workbook, sheet_ids)) return failure;

  // Parts read when present, for their integrity only.
  for (std::string_view name : {"docProps/app.xml", "docProps/core.xml", "docProps/custom.xml"})
    if (archive.contains(name))
      if (std::optional<ReaderError> failure = check_xml_part(archive, name)) return failure;
  for (std::string_view name : {"xl/vbaProject.bin", "xl/jsaProject.bin"})
    if (archive.contains(name))
      if (std::optional<ReaderError> failure = check_binary_part(archive, name)) return failure;

  if (std::optional<ReaderError> failure = read_content_types(archive)) return failure;
  std::vector<Relationship> relationships;
  if (std::optional<ReaderError> failure =
          read_relationships(archive, kRelationshipsPart, true, relationships))
    return failure;

  for (const Relationship& relationship : relationships)
    if (is_theme_type(relationship.type))
      if (std::optional<ReaderError> failure =
              check_xml_part(archive, workbook_target_part(relationship.target)))
        return failure;

  // From here the shared strings may be read in a task beside what follows.
  PartReads reads(archive, workbook);
  if (archive.contains(kSharedStringsPart))
    if (std::optional<ReaderError> failure = reads.start_shared_strings(kSharedStringsPart)) return failure;
  uint64_t style_count = 0;
  if (std::optional<ReaderError> failure = count_cell_formats(archive, style_count))
    return reads.fail_after_shared_strings(std::move(*failure));

  // Every sheet's parts are found before the first is read.
  std::vector<std::vector<std::string>> sheet_parts(workbook.sheets.size());
  for (size_t s = 0; s < workbook.sheets.size(); ++s) {
    for (const Relationship& relationship : relationships) {
      if (relationship.id != sheet_ids[s]) continue;
      std::string name = workbook_target_part(relationship.target);
      if (!archive.contains(name)) {
        EntryStream missing;
        if (std::optional<ReaderError> failure = missing.open(archive, name))
          return reads.fail_after_shared_strings(std::move(*failure));
      }
      sheet_parts[s].push_back(std::move(name));
    }
  }

  return reads.read_sheets(sheet_parts, style_count);
}

// A workbook too large for memory ends the read like a failing system call.
std::optional<ReaderError> read_guarded(const Archive& archive, Workbook& workbook) {
  try {
    return read_archive(archive, workbook);
  } catch (const std::bad_alloc&) {
    workbook = Workbook{};
    return out_of_memory();
  }
}

}  // namespace

std::optional<ReaderError> read_workbook(const std::string& path, Workbook& workbook) {
  Archive archive;
  if (std::optional<ReaderError> failure = archive.open_file(path)) return failure;
  return read_guarded(archive, workbook);
}

std::optional<ReaderError> read_workbook_from_memory(std::string_view bytes, Workbook& workbook) {
  Archive archive;
  if (std::optional<ReaderError> failure = archive.open_memory(bytes)) return failure;
  return read_guarded(archive, workbook);
}

}  // namespace gridspill
