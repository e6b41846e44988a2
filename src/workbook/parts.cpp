// Streaming a part through the tokenizer, the reader's failures, attribute
// and character-data checks, part paths, and the relationships parts.
#include "workbook/parts.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "text/utf8.h"
#include "workbook/escapes.h"
#include "workbook/names.h"

namespace gridspill {

// Opens the entry, tells the encoding from its first bytes, then makes the tokenizer, whose source
// is read(). The bytes looked at stay in pending_, from where the tokenizer gets them. A read that
// ends early here is not reported by open(): a defect of the entry shows later, through
// malformed_failure() or entry_failure().
std::optional<ReaderError> PartStream::open(const Archive& archive, std::string_view name,
                                            uint64_t point_spacing) {
  name_ = std::string(name);
  if (std::optional<ReaderError> failure = entry_.open(archive, name, true, true, point_spacing))
    return failure;
  // The first bytes tell the encoding; a read may give fewer than it needs.
  pending_.resize(64 * 1024);
  size_t got = 0;
  while (got < 4) {
    size_t n = entry_.read(pending_.data() + got, pending_.size() - got);
    if (n == 0) break;
    got += n;
  }
  pending_.resize(got);
  const unsigned char* b = reinterpret_cast<const unsigned char*>(pending_.data());
  // A byte order mark is skipped by starting at 2. The two cases without a mark leave pending_at_
  // at 0, since their "<?" is part of the text. Anything else is handed on unchanged as UTF-8.
  if (pending_.size() >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
    encoding_ = Encoding::Utf16LittleEndian;
    pending_at_ = 2;
  } else if (pending_.size() >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
    encoding_ = Encoding::Utf16BigEndian;
    pending_at_ = 2;
  } else if (pending_.size() >= 4 && b[0] == '<' && b[1] == 0 && b[2] == '?' && b[3] == 0) {
    encoding_ = Encoding::Utf16LittleEndian;
  } else if (pending_.size() >= 4 && b[0] == 0 && b[1] == '<' && b[2] == 0 && b[3] == '?') {
    encoding_ = Encoding::Utf16BigEndian;
  }
  // The source holds `this`, so an open stream must stay at its address for as long as the
  // tokenizer reads from it.
  xml_.emplace([this](char* buffer, size_t capacity) { return read(buffer, capacity); },
               buffer_room(entry_.declared_size()));
  return std::nullopt;
}

size_t PartStream::read(char* buffer, size_t capacity) {
  if (encoding_ != Encoding::Utf8) return read_utf16(buffer, capacity);
  // The bytes open() took come first, and may fill less than `capacity`; once they are used up,
  // the entry writes straight into the tokenizer's buffer.
  if (pending_at_ < pending_.size()) {
    size_t n = std::min(capacity, pending_.size() - pending_at_);
    std::memcpy(buffer, pending_.data() + pending_at_, n);
    pending_at_ += n;
    return n;
  }
  return entry_.read(buffer, capacity);
}

// UTF-16 code units decoded into UTF-8 a chunk at a time, handed on in
// whatever sizes the tokenizer asks for.
size_t PartStream::read_utf16(char* buffer, size_t capacity) {
  // Refilled only once everything decoded was handed on, so clearing loses nothing. When the
  // refill adds nothing this returns 0, the end of the text, and the cause, if there is one, is
  // left in bad_utf16_ or the entry's error.
  if (decoded_at_ == decoded_.size()) {
    decoded_.clear();
    decoded_at_ = 0;
    decode_utf16_chunk();
  }
  size_t n = std::min(capacity, decoded_.size() - decoded_at_);
  std::memcpy(buffer, decoded_.data() + decoded_at_, n);
  decoded_at_ += n;
  return n;
}

void PartStream::decode_utf16_chunk() {
  bool big = encoding_ == Encoding::Utf16BigEndian;
  // The limit is checked before each character, so the text can pass 64 KiB by up to 3 bytes:
  // 65535 bytes and a 4-byte character make 65539.
  while (decoded_.size() < 64 * 1024 && !bad_utf16_) {
    // Four bytes are a surrogate pair, the longest character. Without this refill, a pair split
    // between two reads would be taken for a lone surrogate. At most 3 unread bytes are moved to
    // the front.
    if (pending_.size() - pending_at_ < 4 && !entry_done_) {
      pending_.erase(0, pending_at_);
      pending_at_ = 0;
      while (pending_.size() < 4 && !entry_done_) {  // a read may give a single byte
        size_t kept = pending_.size();
        pending_.resize(kept + 64 * 1024);
        size_t n = entry_.read(pending_.data() + kept, 64 * 1024);
        pending_.resize(kept + n);
        if (n == 0) entry_done_ = true;
      }
    }
    size_t left = pending_.size() - pending_at_;
    if (left < 2) {
      // After a failed read the odd byte is only where the data was cut, so the entry's error is
      // left to tell the failure.
      bad_utf16_ = left == 1 && !entry_.error();  // an odd byte at the end
      return;
    }
    const unsigned char* u = reinterpret_cast<const unsigned char*>(pending_.data() + pending_at_);
    uint32_t unit = big ? (u[0] << 8 | u[1]) : (u[1] << 8 | u[0]);
    uint32_t code_point = unit;
    size_t used = 2;
    if (unit >= 0xD800 && unit <= 0xDBFF && left >= 4) {
      uint32_t low = big ? (u[2] << 8 | u[3]) : (u[3] << 8 | u[2]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Each half carries 10 bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        code_point = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        used = 4;
      }
    }
    // Joined pairs are 0x10000 or more by now, so what is left in this range is a low half on its
    // own or a high half without a low one after it.
    if (code_point >= 0xD800 && code_point <= 0xDFFF) {  // a surrogate without its partner
      // A high half cut off from its partner by a failing read is the entry's defect, not bad
      // UTF-16.
      bad_utf16_ = !(left < 4 && entry_.error());
      return;
    }
    pending_at_ += used;
    append_utf8(decoded_, static_cast<char32_t>(code_point));
  }
}

ReaderError PartStream::malformed_failure() const {
  if (entry_.error()) return *entry_.error();
  // Bad UTF-16 ends the text early, so the tokenizer's own message would only describe the cut.
  if (bad_utf16_) return malformed(name_, "the part is not valid UTF-16");
  return stop("Error at position " + std::to_string(xml_->error_offset()) + ": " + xml_->error());
}

// Needed even when the tokenizer is content: the root element may have closed before the bytes
// that are bad, such as an odd one at the very end.
std::optional<ReaderError> PartStream::entry_failure() const {
  if (entry_.error()) return entry_.error();
  if (bad_utf16_) return malformed(name_, "the part is not valid UTF-16");
  return std::nullopt;
}

ReaderError malformed(std::string_view part, std::string_view detail) {
  std::string description = "Malformed workbook: ";
  description += part;
  description += ": ";
  description += detail;
  return ReaderError{ReaderErrorKind::Malformed, std::move(description)};
}

ReaderError out_of_memory() {
  return ReaderError{ReaderErrorKind::Io, "I/O error: " + std::string(std::strerror(ENOMEM)) + " (os error " +
                                              std::to_string(ENOMEM) +
                                              ", out of memory) while reading the workbook"};
}

ReaderError stop(std::string message) { return ReaderError{ReaderErrorKind::Stop, std::move(message)}; }

ReaderError unclosed(std::string_view element) {
  // "x:row" is told as "row"; a name without a colon stays whole.
  if (size_t colon = element.find(':'); colon != std::string_view::npos) element.remove_prefix(colon + 1);
  return stop("Error: Could not find " + std::string(element) + " end element");
}

std::optional<ReaderError> end_of_part(const PartStream& part) {
  // Comes first because an entry cut short leaves elements open too, and would otherwise be told
  // as a missing end tag.
  if (std::optional<ReaderError> failure = part.entry_failure()) return failure;
  if (part.xml().depth() > 0) return unclosed(part.xml().innermost_open());
  return std::nullopt;
}

std::optional<ReaderError> check_xml_part(const Archive& archive, std::string_view name) {
  PartStream part;
  if (std::optional<ReaderError> failure = part.open(archive, name)) return failure;
  XmlReader& xml = part.xml();
  for (;;) {
    XmlToken token = xml.next();
    if (token == XmlToken::Malformed) return part.malformed_failure();
    if (token == XmlToken::End) return end_of_part(part);
  }
}

std::optional<ReaderError> check_binary_part(const Archive& archive, std::string_view name) {
  EntryStream entry;
  if (std::optional<ReaderError> failure = entry.open(archive, name)) return failure;
  std::string buffer(64 * 1024, '\0');
  while (entry.read(buffer.data(), buffer.size()) > 0) {
  }
  // read() gives 0 at the end and on a defect alike; only error() tells them apart.
  return entry.error();
}

bool attributes_are_utf8(const XmlReader& xml) {
  for (const XmlAttribute& attribute : xml.attributes()) {
    // The bytes are joined with OR, so the top bit of `high` is set as soon as one byte is not
    // ASCII.
    unsigned char high = 0;  // ASCII values, the common case, need no decoding
    for (char c : attribute.value) high |= static_cast<unsigned char>(c);
    if ((high & 0x80) && !is_valid_utf8(attribute.value)) return false;
  }
  return true;
}

// The steps run in a fixed order: UTF-8 check, references, escapes. An escape whose underscore is
// written "&#95;" is therefore decoded too. A result in `scratch` lasts only until `scratch` is
// next changed, so a caller reusing it must be done with the earlier text. `defect` is set only
// with nullopt.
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
    // Escapes are decoded in place, so text still viewing `raw` is copied first; after decoded
    // references it is in `scratch` already.
    if (text.data() != scratch.data()) scratch.assign(text);
    decode_escapes(scratch, 0);
    text = scratch;
  }
  return text;
}

namespace {

// "." and ".." resolved, "\" read as "/", empty segments dropped.
std::string normalize_path(std::string_view path) {
  // The segments view `unified`, which must not change until the result is joined.
  std::vector<std::string_view> segments;
  std::string unified(path);
  for (char& c : unified)
    if (c == '\\') c = '/';
  std::string_view rest = unified;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    // The last segment needs its own case: npos + 1 wraps to 0, which would leave `rest` as it was
    // and the loop without an end.
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      // A ".." with nothing before it is dropped, so a path cannot climb above the package root:
      // "../../xl/a.xml" gives "xl/a.xml".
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

std::string target_part(std::string_view folder, std::string_view target) {
  // With folder "xl", "/xl/s/a.xml" becomes "s/a.xml" and gets its folder back below.
  // "/xlsx/a.xml" does not match, as the character after the folder must be a slash, and names
  // "xlsx/a.xml" from the root. The size test keeps that character within the target.
  if (!folder.empty() && target.size() > folder.size() + 1 && target[0] == '/' &&
      target.substr(1, folder.size()) == folder && target[folder.size() + 1] == '/')
    target.remove_prefix(folder.size() + 2);
  if (!target.empty() && target[0] == '/') return normalize_path(target.substr(1));
  if (folder.empty()) return normalize_path(target);
  return normalize_path(std::string(folder) + "/" + std::string(target));
}

std::string relationships_part_of(std::string_view part) {
  size_t slash = part.rfind('/');
  // The folder keeps its slash, so a part at the root needs no special case: "workbook.xml" gives
  // "_rels/workbook.xml.rels".
  std::string_view folder = slash == std::string_view::npos ? std::string_view() : part.substr(0, slash + 1);
  std::string_view file = slash == std::string_view::npos ? part : part.substr(slash + 1);
  return std::string(folder) + "_rels/" + std::string(file) + ".rels";
}

// Appends in document order without clearing `relationships`; callers that take the first of a
// type rely on that order. After a failure, the elements read before it are still in the list.
std::optional<ReaderError> read_relationships(const Archive& archive, std::string_view name, bool required,
                                              std::vector<Relationship>& relationships) {
  PartStream part;
  if (std::optional<ReaderError> failure = part.open(archive, name)) return failure;
  XmlReader& xml = part.xml();
  NameResolver names(Namespace::PackageRelationships);
  return walk_elements(part, names, [&](XmlToken) -> std::optional<ReaderError> {
    if (names.local(xml.name()) != "Relationship") return std::nullopt;
    const XmlAttribute* id = xml.attribute("Id");
    const XmlAttribute* type = xml.attribute("Type");
    const XmlAttribute* target = xml.attribute("Target");
    if (!id || !type || !target) {
      // Such an element is passed over before its values are checked, so bad UTF-8 in it is no
      // failure either.
      if (!required) return std::nullopt;
      return malformed(name, std::string("a Relationship element lacks its ") +
                                 (!id     ? "Id"
                                  : !type ? "Type"
                                          : "Target") +
                                 " attribute");
    }
    if (!attributes_are_utf8(xml)) return malformed(name, "an attribute value is not valid UTF-8");
    // The Target names a part by its characters, so its references are
    // decoded ("P&amp;L.xml" is the part P&L.xml); one that decodes to
    // nothing is taken as written, as before. Id and Type stay as written:
    // the r:id attributes they are matched with are not decoded either.
    std::string part_target;
    if (!decode_references(target->value, part_target)) part_target = target->value;
    relationships.push_back(
        Relationship{std::string(id->value), std::string(type->value), std::move(part_target)});
    return std::nullopt;
  });
}

}  // namespace gridspill
