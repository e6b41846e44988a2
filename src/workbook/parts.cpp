// Streaming a part through the tokenizer, the reader's failures, attribute
// and character-data checks, part paths, and the relationships parts.
#include "workbook/parts.h"

#include "workbook/escapes.h"
#include "workbook/names.h"

namespace gridspill {

std::optional<ReaderError> PartStream::open(const Archive& archive, std::string_view name) {
  name_ = std::string(name);
  if (std::optional<ReaderError> failure = entry_.open(archive, name)) return failure;
  xml_.emplace([this](char* buffer, size_t capacity) { return entry_.read(buffer, capacity); });
  return std::nullopt;
}

ReaderError PartStream::malformed_failure() const {
  if (entry_.error()) return *entry_.error();
  return stop("Error at position " + std::to_string(xml_->error_offset()) + ": " + xml_->error());
}

std::optional<ReaderError> PartStream::entry_failure() const { return entry_.error(); }

ReaderError malformed(std::string_view part, std::string_view detail) {
  std::string description = "Malformed workbook: ";
  description += part;
  description += ": ";
  description += detail;
  return ReaderError{ReaderErrorKind::Malformed, std::move(description)};
}

ReaderError stop(std::string message) { return ReaderError{ReaderErrorKind::Stop, std::move(message)}; }

ReaderError unclosed(std::string_view element) {
  return stop("Error: Could not find " + std::string(element) + " end element");
}

std::optional<ReaderError> check_xml_part(const Archive& archive, std::string_view name) {
  PartStream part;
  if (std::optional<ReaderError> failure = part.open(archive, name)) return failure;
  XmlReader& xml = part.xml();
  for (;;) {
    XmlToken token = xml.next();
    if (token == XmlToken::Malformed) return part.malformed_failure();
    if (token != XmlToken::End) continue;
    if (std::optional<ReaderError> failure = part.entry_failure()) return failure;
    if (xml.depth() > 0) return unclosed(xml.innermost_open());
    return std::nullopt;
  }
}

std::optional<ReaderError> check_binary_part(const Archive& archive, std::string_view name) {
  EntryStream entry;
  if (std::optional<ReaderError> failure = entry.open(archive, name)) return failure;
  std::string buffer(64 * 1024, '\0');
  while (entry.read(buffer.data(), buffer.size()) > 0) {
  }
  return entry.error();
}

bool attributes_are_utf8(const XmlReader& xml) {
  for (const XmlAttribute& attribute : xml.attributes()) {
    unsigned char high = 0;  // ASCII values, the common case, need no decoding
    for (char c : attribute.value) high |= static_cast<unsigned char>(c);
    if ((high & 0x80) && !is_valid_utf8(attribute.value)) return false;
  }
  return true;
}

std::optional<std::string_view> character_data(std::string_view raw, bool escapes, std::string& scratch,
                                               const char*& defect) {
  // One look at the bytes: most values are short ASCII without references.
  unsigned char high = 0;
  bool ampersand = false;
  for (char c : raw) {
    high |= static_cast<unsigned char>(c);
    ampersand |= c == '&';
  }
  if ((high & 0x80) && !is_valid_utf8(raw)) {
    defect = "character data that is not valid UTF-8";
    return std::nullopt;
  }
  std::string_view text = raw;
  if (ampersand) {
    scratch.clear();
    if (!decode_references(raw, scratch)) {
      defect = "an undefined entity or a malformed character reference in character data";
      return std::nullopt;
    }
    text = scratch;
  }
  if (escapes && may_hold_escape(text)) {
    if (text.data() != scratch.data()) scratch.assign(text);
    decode_escapes(scratch, 0);
    text = scratch;
  }
  return text;
}

namespace {

// "." and ".." resolved, "\" read as "/", empty segments dropped.
std::string normalize_path(std::string_view path) {
  std::vector<std::string_view> segments;
  std::string unified(path);
  for (char& c : unified)
    if (c == '\\') c = '/';
  std::string_view rest = unified;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
      continue;
    }
    segments.push_back(segment);
  }
  std::string result;
  for (std::string_view segment : segments) {
    if (!result.empty()) result += '/';
    result += segment;
  }
  return result;
}

}  // namespace

std::string workbook_target_part(std::string_view target) {
  if (target.substr(0, 4) == "/xl/") target.remove_prefix(4);
  if (!target.empty() && target[0] == '/') return normalize_path(target.substr(1));
  return normalize_path("xl/" + std::string(target));
}

std::string relationships_part_of(std::string_view part) {
  size_t slash = part.rfind('/');
  std::string_view folder = slash == std::string_view::npos ? std::string_view() : part.substr(0, slash + 1);
  std::string_view file = slash == std::string_view::npos ? part : part.substr(slash + 1);
  return std::string(folder) + "_rels/" + std::string(file) + ".rels";
}

std::optional<ReaderError> read_relationships(const Archive& archive, std::string_view name, bool required,
                                              std::vector<Relationship>& relationships) {
  PartStream part;
  if (std::optional<ReaderError> failure = part.open(archive, name)) return failure;
  XmlReader& xml = part.xml();
  NameResolver names(Namespace::PackageRelationships);
  for (;;) {
    XmlToken token = xml.next();
    switch (token) {
      case XmlToken::StartTag:
      case XmlToken::EmptyTag: {
        names.enter(xml);
        if (names.local(xml.name()) == "Relationship") {
          const XmlAttribute* id = xml.attribute("Id");
          const XmlAttribute* type = xml.attribute("Type");
          const XmlAttribute* target = xml.attribute("Target");
          if (!id || !type || !target) {
            if (required)
              return malformed(name, std::string("a Relationship element lacks its ") +
                                         (!id ? "Id" : !type ? "Type" : "Target") + " attribute");
          } else {
            if (!attributes_are_utf8(xml)) return malformed(name, "an attribute value is not valid UTF-8");
            relationships.push_back(
                Relationship{std::string(id->value), std::string(type->value), std::string(target->value)});
          }
        }
        if (token == XmlToken::EmptyTag) names.leave();
        break;
      }
      case XmlToken::EndTag:
        names.leave();
        break;
      case XmlToken::Text:
      case XmlToken::CData:
        break;
      case XmlToken::Malformed:
        return part.malformed_failure();
      case XmlToken::End:
        if (std::optional<ReaderError> failure = part.entry_failure()) return failure;
        if (xml.depth() > 0) return unclosed(xml.innermost_open());
        return std::nullopt;
    }
  }
}

}  // namespace gridspill
