// The other documents a ZIP package may be, told by the entries that name a
// package's kind; each read only as far as a small bounded head.
#include "workbook/other_documents.h"

#include <string_view>

#include "workbook/parts.h"
#include "workbook/xml.h"

namespace gridspill {

namespace {

// The heads read: an entry's first bytes, enough for what names the kind
// (a mimetype, the content types, the root relationships, a root element with
// its namespace declarations) and little whatever the entry's size.
constexpr size_t kMimetypeHead = 256;
constexpr size_t kPartHead = 64 * 1024;
constexpr size_t kRootElementHead = 16 * 1024;

// At most `limit` inflated bytes from the start of the entry: fewer when it
// is shorter or damaged, none when it is missing.
std::string entry_head(const Archive& archive, std::string_view name, size_t limit) {
  std::string bytes;
  EntryStream entry;
  if (entry.open(archive, name, false)) return bytes;
  bytes.resize(limit);
  size_t filled = 0;
  while (filled < limit) {
    size_t got = entry.read(bytes.data() + filled, limit - filled);
    if (got == 0) break;
    filled += got;
  }
  bytes.resize(filled);
  return bytes;
}

std::string_view local_name(std::string_view name) {
  size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The kind an OpenDocument package's mimetype entry names.
std::string_view open_document(std::string_view mimetype) {
  constexpr std::string_view kBase = "application/vnd.oasis.opendocument.";
  while (!mimetype.empty() && (mimetype.back() == '\n' || mimetype.back() == '\r' || mimetype.back() == ' '))
    mimetype.remove_suffix(1);
  if (!mimetype.starts_with(kBase)) return {};
  mimetype.remove_prefix(kBase.size());
  if (mimetype.starts_with("spreadsheet")) return "an OpenDocument spreadsheet (.ods)";
  if (mimetype.starts_with("text")) return "an OpenDocument text document (.odt)";
  if (mimetype.starts_with("presentation")) return "an OpenDocument presentation (.odp)";
  return "an OpenDocument file";
}

// The kind a main part's content type names: those of Word's and
// PowerPoint's documents, templates and shows, with and without macros, and
// the binary workbook's.
std::string_view office_document(std::string_view type) {
  constexpr std::string_view kOpenXml = "application/vnd.openxmlformats-officedocument.";
  if (type == "application/vnd.ms-excel.sheet.binary.macroEnabled.main") return "a binary workbook (.xlsb)";
  if (!type.ends_with(".main+xml")) return {};
  if (type.starts_with(std::string(kOpenXml) + "wordprocessingml.") ||
      type.starts_with("application/vnd.ms-word."))
    return "a Word document";
  if (type.starts_with(std::string(kOpenXml) + "presentationml.") ||
      type.starts_with("application/vnd.ms-powerpoint."))
    return "a PowerPoint presentation";
  return {};
}

// The first content type in [Content_Types].xml (a Default or an Override)
// that names another kind of main part.
std::string_view by_content_types(const Archive& archive) {
  const std::string head = entry_head(archive, "[Content_Types].xml", kPartHead);
  XmlReader xml{std::string_view(head)};
  for (XmlToken token = xml.next(); token != XmlToken::End && token != XmlToken::Malformed;
       token = xml.next()) {
    if (token != XmlToken::StartTag && token != XmlToken::EmptyTag) continue;
    if (const XmlAttribute* type = xml.attribute("ContentType"))
      if (std::string_view kind = office_document(type->value); !kind.empty()) return kind;
  }
  return {};
}

// The kind the root element of a main part names, by its local name and the
// namespace its prefix is bound to (transitional or Strict).
std::string_view by_root_element(const Archive& archive, std::string_view part) {
  const std::string head = entry_head(archive, part, kRootElementHead);
  XmlReader xml{std::string_view(head)};
  for (XmlToken token = xml.next(); token != XmlToken::End && token != XmlToken::Malformed;
       token = xml.next()) {
    if (token != XmlToken::StartTag && token != XmlToken::EmptyTag) continue;
    const std::string_view name = xml.name(), local = local_name(name);
    const std::string declaration =
        local.size() == name.size() ? "xmlns"
                                    : "xmlns:" + std::string(name.substr(0, name.size() - local.size() - 1));
    const XmlAttribute* space = xml.attribute(declaration);
    if (space == nullptr) return {};
    const std::string_view uri = space->value;
    if (local == "document" && (uri == "http://schemas.openxmlformats.org/wordprocessingml/2006/main" ||
                                uri == "http://purl.oclc.org/ooxml/wordprocessingml/main"))
      return "a Word document";
    if (local == "presentation" && (uri == "http://schemas.openxmlformats.org/presentationml/2006/main" ||
                                    uri == "http://purl.oclc.org/ooxml/presentationml/main"))
      return "a PowerPoint presentation";
    return {};
  }
  return {};
}

// The part the first officeDocument relationship of _rels/.rels names, read
// by its root element.
std::string_view by_root_relationships(const Archive& archive) {
  const std::string head = entry_head(archive, "_rels/.rels", kPartHead);
  XmlReader xml{std::string_view(head)};
  for (XmlToken token = xml.next(); token != XmlToken::End && token != XmlToken::Malformed;
       token = xml.next()) {
    if (token != XmlToken::StartTag && token != XmlToken::EmptyTag) continue;
    if (local_name(xml.name()) != "Relationship") continue;
    const XmlAttribute* type = xml.attribute("Type");
    const XmlAttribute* target = xml.attribute("Target");
    if (type == nullptr || target == nullptr || !type->value.ends_with("relationships/officeDocument"))
      continue;
    const std::string part = target_part("", target->value);
    return by_root_element(archive, part);
  }
  return {};
}

}  // namespace

std::string other_document(const Archive& archive) {
  std::string_view kind = open_document(entry_head(archive, "mimetype", kMimetypeHead));
  if (kind.empty()) kind = by_content_types(archive);
  if (kind.empty()) kind = by_root_relationships(archive);
  if (kind.empty()) return std::string();
  return "; the file is " + std::string(kind) + ", not an .xlsx workbook";
}

}  // namespace gridspill
