// What the readers of a workbook's parts share: a part streamed from the
// archive through the tokenizer, the reader's failures, the checks of
// attribute values, part paths and the relationships parts.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/decimal.h"
#include "workbook/archive.h"
#include "workbook/names.h"
#include "workbook/reader_error.h"
#include "workbook/workbook.h"
#include "workbook/xml.h"

namespace gridspill {

// One part of the archive, inflated as the tokenizer asks for bytes. A part
// written in UTF-16 (with a byte order mark, or starting "<?" in either byte
// order) reaches the tokenizer as UTF-8, so its error offsets count UTF-8
// bytes.
class PartStream {
 public:
  // A missing part is the archive's "not found" failure.
  // `point_spacing`: the entry's inflate keeps points (EntryStream::open).
  std::optional<ReaderError> open(const Archive& archive, std::string_view name, uint64_t point_spacing = 0);
  // Reads the text `source` gives as part `name`, about `size` bytes: the
  // buffer as open() makes it for a part of that size.
  void open_source(ByteSource source, std::string_view name, uint64_t size) {
    name_ = std::string(name);
    xml_.emplace(std::move(source), buffer_room(size));
  }
  // Reads UTF-8 text already in memory (which must outlive the stream) as part `name`.
  void open_text(std::string_view text, std::string_view name) {
    name_ = std::string(name);
    xml_.emplace(text);
  }

  XmlReader& xml() { return *xml_; }
  const XmlReader& xml() const { return *xml_; }
  const std::string& name() const { return name_; }
  uint64_t declared_size() const { return entry_.declared_size(); }
  // The points the entry's inflate kept, once read to its end; none for a
  // part in UTF-16, whose text is not the entry's bytes.
  std::vector<InflatePoint> take_points(std::vector<TextMark>& marks) {
    if (encoding_ != Encoding::Utf8) return {};
    return entry_.take_points(marks);
  }

  // The failure behind a Malformed token: a defect of the entry when there is
  // one (the XML then merely looks cut short), else the XML stop.
  ReaderError malformed_failure() const;
  // At End: a defect of the entry, if any.
  std::optional<ReaderError> entry_failure() const;

 private:
  enum class Encoding : uint8_t { Utf8, Utf16LittleEndian, Utf16BigEndian };

  // Twice the entry's chunk: the tokenizer's reads then have room for a whole
  // chunk, which is inflated straight into its buffer. A small part's buffer is
  // its declared size (it grows if the part is longer), as the buffer is cleared
  // when made: nine 512 KiB buffers were 8 % of reading a one-row workbook.
  static size_t buffer_room(uint64_t size) {
    return static_cast<size_t>(std::min<uint64_t>(size + 1, 2 * EntryStream::kChunkSize));
  }
  size_t read(char* buffer, size_t capacity);
  size_t read_utf16(char* buffer, size_t capacity);
  void decode_utf16_chunk();

  EntryStream entry_;
  std::optional<XmlReader> xml_;
  std::string name_;
  Encoding encoding_ = Encoding::Utf8;
  std::string pending_;  // bytes read from the entry and not yet handed on
  size_t pending_at_ = 0;
  std::string decoded_;  // UTF-8 from a UTF-16 part, not yet handed on
  size_t decoded_at_ = 0;
  bool entry_done_ = false;
  bool bad_utf16_ = false;
};

ReaderError malformed(std::string_view part, std::string_view detail);
// A workbook too large for memory, told like a failing system call.
ReaderError out_of_memory();
ReaderError stop(std::string message);
// "Error: Could not find <element> end element", the element named by its
// local name: a prefix is the producer's choice, not another element.
ReaderError unclosed(std::string_view element);

// The end of a part: a defect of the entry, else the innermost element left open.
std::optional<ReaderError> end_of_part(const PartStream& part);

// Walks a part to its end for the readers of the small parts. `on_element`
// sees every StartTag and EmptyTag once `names` has entered it; `on_end` sees
// every EndTag before `names` leaves it. Either may return a failure, which
// ends the walk; text is passed over.
template <typename OnElement, typename OnEnd>
std::optional<ReaderError> walk_elements(PartStream& part, NameResolver& names, OnElement on_element,
                                         OnEnd on_end) {
  XmlReader& xml = part.xml();
  for (;;) {
    XmlToken token = xml.next();
    switch (token) {
      case XmlToken::StartTag:
      case XmlToken::EmptyTag:
        names.enter(xml);
        if (std::optional<ReaderError> failure = on_element(token)) return failure;
        if (token == XmlToken::EmptyTag) names.leave();
        break;
      case XmlToken::EndTag:
        if (std::optional<ReaderError> failure = on_end()) return failure;
        names.leave();
        break;
      case XmlToken::Text:
      case XmlToken::CData:
        break;
      case XmlToken::Malformed:
        return part.malformed_failure();
      case XmlToken::End:
        return end_of_part(part);
    }
  }
}

template <typename OnElement>
std::optional<ReaderError> walk_elements(PartStream& part, NameResolver& names, OnElement on_element) {
  return walk_elements(part, names, on_element, [] { return std::optional<ReaderError>(); });
}

// Reads a whole part for well-formedness only; a document left with open
// elements stops at the innermost one.
std::optional<ReaderError> check_xml_part(const Archive& archive, std::string_view name);
// Inflates a whole part (size and CRC-32 checked), content unused.
std::optional<ReaderError> check_binary_part(const Archive& archive, std::string_view name);

// The flag rule of `hidden`: exactly "1" or "true".
inline bool is_flag_set(std::string_view value) { return value == "1" || value == "true"; }

// Every attribute value of the current tag is valid UTF-8.
bool attributes_are_utf8(const XmlReader& xml);

// The character data `raw` as text: validated as UTF-8, references decoded,
// and the _xHHHH_ escapes too when `escapes` is set. The result views `raw`
// when nothing needed rewriting, else `scratch`. nullopt names the defect in
// `defect`.
std::optional<std::string_view> character_data(std::string_view raw, bool escapes, std::string& scratch,
                                               const char*& defect);

// The part a relationship's Target names, from `folder` (the folder of the
// part whose relationships these are, "" at the package root). A Target
// starting "/" + folder + "/" loses that start; then one starting "/" names
// a part from the package root.
std::string target_part(std::string_view folder, std::string_view target);
// The relationships part of a part: "a/b/c.xml" gives "a/b/_rels/c.xml.rels".
std::string relationships_part_of(std::string_view part);

struct Relationship {
  std::string id;
  std::string type;
  std::string target;
};

// The Relationship elements of a .rels part. With `required`, a missing Id,
// Type or Target is malformed; without, such an element is passed over.
std::optional<ReaderError> read_relationships(const Archive& archive, std::string_view part, bool required,
                                              std::vector<Relationship>& relationships);

}  // namespace gridspill
