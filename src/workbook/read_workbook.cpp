// read_workbook: the parts of the package read in their order, from the sheet
// list to every sheet's cells, each failure ending the read.
#include "workbook/read_workbook.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <unordered_set>

#include "workbook/archive.h"
#include "workbook/names.h"
#include "workbook/other_documents.h"
#include "workbook/parallel_read.h"
#include "workbook/parts.h"
#include "workbook/shared_strings.h"
#include "workbook/sheet_reader.h"
#include "workbook/sheet_stream.h"

namespace gridspill {

namespace {

constexpr std::string_view kWorkbookPart = "xl/workbook.xml";
constexpr std::string_view kRootRelationshipsPart = "_rels/.rels";
constexpr std::string_view kContentTypesPart = "[Content_Types].xml";
constexpr std::string_view kSharedStringsPart = "xl/sharedStrings.xml";
constexpr std::string_view kStylesPart = "xl/styles.xml";

// A relationship type, in its transitional and its Strict spelling.
bool is_type(std::string_view type, std::string_view name) {
  constexpr std::string_view kTransitional =
      "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  constexpr std::string_view kStrict = "http://purl.oclc.org/ooxml/officeDocument/relationships/";
  for (std::string_view base : {kTransitional, kStrict})
    if (type.size() == base.size() + name.size() && type.starts_with(base) && type.ends_with(name))
      return true;
  return false;
}

// The workbook part, its folder and its relationships part.
struct WorkbookPart {
  std::string name;
  std::string folder;  // "" at the package root
  std::string relationships;
};

// Whether the root element of a part is a workbook. The officeDocument
// relationship names the main part of any Office document: a presentation's
// or a text document's is no workbook to be read as one. A part that fails
// before its root element counts, so that reading it reports the failure.
bool has_workbook_root(const Archive& archive, std::string_view name) {
  PartStream part;
  if (part.open(archive, name)) return true;
  XmlReader& xml = part.xml();
  NameResolver names(Namespace::SpreadsheetMain);
  for (;;) {
    XmlToken token = xml.next();
    if (token == XmlToken::Malformed || token == XmlToken::End) return true;
    if (token == XmlToken::StartTag || token == XmlToken::EmptyTag) {
      names.enter(xml);
      return names.local(xml.name()) == "workbook";
    }
  }
}

// xl/workbook.xml when present; else the part that the first officeDocument
// relationship of the package names, when it exists and is a workbook; else
// xl/workbook.xml, whose opening then fails as a missing part.
std::optional<ReaderError> find_workbook_part(const Archive& archive, WorkbookPart& workbook) {
  workbook.name = kWorkbookPart;
  if (!archive.contains(kWorkbookPart) && archive.contains(kRootRelationshipsPart)) {
    std::vector<Relationship> relationships;
    if (std::optional<ReaderError> failure =
            read_relationships(archive, kRootRelationshipsPart, true, relationships))
      return failure;
    for (const Relationship& relationship : relationships) {
      if (!is_type(relationship.type, "officeDocument")) continue;
      std::string name = target_part("", relationship.target);
      if (archive.contains(name) && has_workbook_root(archive, name)) workbook.name = std::move(name);
      break;
    }
  }
  size_t slash = workbook.name.rfind('/');
  workbook.folder = slash == std::string::npos ? std::string() : workbook.name.substr(0, slash);
  workbook.relationships = relationships_part_of(workbook.name);
  return std::nullopt;
}

// The fixed name when present; else the part that the first relationship of
// the type names, when it exists; else none (empty).
std::string optional_part(const Archive& archive, std::string_view fixed, std::string_view type,
                          const WorkbookPart& workbook, const std::vector<Relationship>& relationships) {
  if (archive.contains(fixed)) return std::string(fixed);
  for (const Relationship& relationship : relationships) {
    if (!is_type(relationship.type, type)) continue;
    std::string name = target_part(workbook.folder, relationship.target);
    return archive.contains(name) ? name : std::string();
  }
  return std::string();
}

// The sheet list of the workbook part: names resolved, duplicates dropped,
// and each kept sheet's r:id.
std::optional<ReaderError> read_sheet_list(const Archive& archive, std::string_view workbook_part,
                                           Workbook& workbook, std::vector<std::string>& relationship_ids) {
  PartStream part;
  if (std::optional<ReaderError> failure = part.open(archive, workbook_part)) return failure;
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
      return malformed(workbook_part, std::string("a sheet element lacks its ") +
                                          (!name       ? "name"
                                           : !sheet_id ? "sheetId"
                                                       : "r:id") +
                                          " attribute");
    if (!attributes_are_utf8(xml)) return malformed(workbook_part, "an attribute value is not valid UTF-8");
    std::string decoded;
    if (!decode_references(name->value, decoded))
      return malformed(workbook_part, "the sheet name \"" + std::string(name->value) +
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

// The number of cell formats: the xf children of cellXfs in the styles part.
// An xf wrapped in markup-compatibility alternatives counts by its Fallback,
// the branch a reader that knows no extension takes.
std::optional<ReaderError> count_cell_formats(const Archive& archive, std::string_view styles_part,
                                              uint64_t& count) {
  PartStream part;
  if (std::optional<ReaderError> failure = part.open(archive, styles_part)) return failure;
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

std::optional<ReaderError> read_archive(const std::shared_ptr<const Archive>& archive_owner,
                                        Workbook& workbook, const ReadChoices& choices) {
  const Archive& archive = *archive_owner;
  WorkbookPart book;
  if (std::optional<ReaderError> failure = find_workbook_part(archive, book)) return failure;
  std::vector<std::string> sheet_ids;
  if (std::optional<ReaderError> failure = read_sheet_list(archive, book.name, workbook, sheet_ids)) {
    // A package without its workbook part may be another kind of document, which is then named.
    if (!archive.contains(book.name)) failure->description += other_document(archive);
    return failure;
  }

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
          read_relationships(archive, book.relationships, true, relationships))
    return failure;

  for (const Relationship& relationship : relationships)
    if (is_type(relationship.type, "theme"))
      if (std::optional<ReaderError> failure =
              check_xml_part(archive, target_part(book.folder, relationship.target)))
        return failure;

  // Neither part is required: without shared strings no index names an entry,
  // without styles no style index is out of range. From here the shared
  // strings may be read in a task beside what follows.
  const std::string shared_strings_part =
      optional_part(archive, kSharedStringsPart, "sharedStrings", book, relationships);
  // The sheet kept, if any: a read that keeps none (a listing) checks the
  // shared strings without keeping them too.
  std::optional<size_t> kept;
  if (choices.kept_sheet) kept = choices.kept_sheet(workbook);
  const bool strings_kept = !choices.kept_sheet || (kept && *kept < workbook.sheets.size());
  PartReads reads(archive, workbook);
  if (!shared_strings_part.empty())
    if (std::optional<ReaderError> failure =
            reads.start_shared_strings(shared_strings_part, choices.common_shapes, strings_kept))
      return failure;
  const std::string styles_part = optional_part(archive, kStylesPart, "styles", book, relationships);
  uint64_t style_count = UINT64_MAX;
  if (!styles_part.empty())
    if (std::optional<ReaderError> failure = count_cell_formats(archive, styles_part, style_count))
      return reads.fail_after_shared_strings(std::move(*failure));

  // Every sheet's parts are found before the first is read.
  std::vector<std::vector<std::string>> sheet_parts(workbook.sheets.size());
  for (size_t s = 0; s < workbook.sheets.size(); ++s) {
    for (const Relationship& relationship : relationships) {
      if (relationship.id != sheet_ids[s]) continue;
      std::string name = target_part(book.folder, relationship.target);
      if (!archive.contains(name)) {
        EntryStream missing;
        if (std::optional<ReaderError> failure = missing.open(archive, name))
          return reads.fail_after_shared_strings(std::move(*failure));
      }
      sheet_parts[s].push_back(std::move(name));
    }
  }

  SheetContext context{
      archive, nullptr, shared_strings_part, styles_part, style_count, choices.common_shapes,
  };
  if (choices.stream_from && choices.keep_at_most) context.keep_at_most = *choices.keep_at_most;
  // A sheet kept is measured instead when its part declares the size to stream
  // from. With every sheet kept, the sheets kept declare less than that
  // together: the first ones that fit, in order; the others are measured.
  uint64_t kept_declared = 0;
  auto past_budget = [&](size_t s) {
    if (!choices.stream_from || sheet_parts[s].size() != 1) return false;
    const uint64_t declared = archive.declared_size(sheet_parts[s][0]);
    if (choices.kept_sheet) return declared >= *choices.stream_from;
    if (declared >= *choices.stream_from - kept_declared) return true;
    kept_declared += declared;  // stays below stream_from
    return false;
  };
  std::vector<SheetUse> uses(workbook.sheets.size(), choices.kept_sheet ? SheetUse::Checked : SheetUse::Kept);
  for (size_t s = 0; s < uses.size(); ++s)
    if ((!choices.kept_sheet || s == kept) && past_budget(s))
      uses[s] = SheetUse::Measured;
    else if (s == kept)
      uses[s] = SheetUse::Kept;
  std::vector<SheetMeasure> measures(workbook.sheets.size());
  if (std::optional<ReaderError> failure = reads.read_sheets(sheet_parts, uses, context, measures))
    return failure;
  for (size_t s = 0; s < measures.size(); ++s) {
    if (!measures[s].measured) continue;
    auto stream = std::make_shared<SheetStream>();
    stream->archive = archive_owner;
    stream->sheet = s;
    stream->part = sheet_parts[s][0];
    stream->shared_strings_part = context.shared_strings_part;
    stream->styles_part = styles_part;
    stream->style_count = style_count;
    stream->measure = std::move(measures[s]);
    if (choices.kept_sheet)
      workbook.stream = std::move(stream);
    else
      workbook.unkept.push_back(std::move(stream));
  }
  return std::nullopt;
}

// A workbook too large for memory ends the read like a failing system call.
std::optional<ReaderError> read_guarded(const std::shared_ptr<const Archive>& archive, Workbook& workbook,
                                        const ReadChoices& choices) {
  try {
    return read_archive(archive, workbook, choices);
  } catch (const std::bad_alloc&) {
    workbook = Workbook{};
    return out_of_memory();
  }
}

}  // namespace

std::optional<ReaderError> read_workbook(const std::string& path, Workbook& workbook, ReadChoices choices) {
  auto archive = std::make_shared<Archive>();
  if (std::optional<ReaderError> failure = archive->open_file(path)) return failure;
  return read_guarded(archive, workbook, choices);
}

std::optional<ReaderError> read_workbook_from_memory(std::string_view bytes, Workbook& workbook,
                                                     ReadChoices choices) {
  auto archive = std::make_shared<Archive>();
  if (std::optional<ReaderError> failure = archive->open_memory(bytes)) return failure;
  return read_guarded(archive, workbook, choices);
}

}  // namespace gridspill
