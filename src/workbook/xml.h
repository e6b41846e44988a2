// A streaming pull tokenizer for the XML of workbook parts.
//
// Tokens are views into an internal buffer, valid until the next call to
// next(). Names keep their prefix and are compared byte for byte; attribute
// values and character data are given raw (references not decoded).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace gridspill {

// Fills `buffer` with up to `capacity` bytes of the document and returns how
// many; 0 means the end (or a failure the source keeps for its owner).
using ByteSource = std::function<size_t(char* buffer, size_t capacity)>;

enum class XmlToken : uint8_t {
  StartTag,    // <name ...>
  EmptyTag,    // <name .../>
  EndTag,      // </name>
  Text,        // character data between markup, raw
  CData,       // <![CDATA[...]]>; text() is its content
  End,         // the document ended (after the last token)
  Malformed,   // not well-formed; see error() and error_offset()
};

struct XmlAttribute {
  std::string_view name;
  std::string_view value;  // raw, between the quotes
};

class XmlReader {
 public:
  explicit XmlReader(ByteSource source);
  explicit XmlReader(std::string_view document);  // a whole document in memory

  XmlToken next();

  std::string_view name() const { return name_; }  // tags
  std::string_view text() const { return text_; }  // Text, CData
  // Attributes of the current StartTag or EmptyTag, in written order.
  const std::vector<XmlAttribute>& attributes() const { return attributes_; }
  // The first attribute called `name`, or nullptr.
  const XmlAttribute* attribute(std::string_view name) const;

  uint64_t offset() const;  // byte offset where the current token starts
  const std::string& error() const { return error_; }
  uint64_t error_offset() const { return error_offset_; }

 private:
  bool fill(size_t keep_from);
  XmlToken fail(uint64_t offset, const char* message);

  ByteSource source_;
  std::string buffer_;
  size_t pos_ = 0;            // next unread byte in buffer_
  size_t end_ = 0;            // bytes of buffer_ in use
  uint64_t base_ = 0;         // document offset of buffer_[0]
  uint64_t token_offset_ = 0;
  bool source_done_ = false;
  std::string_view name_;
  std::string_view text_;
  std::vector<XmlAttribute> attributes_;
  std::vector<std::string_view> open_;  // names of open elements, for matching end tags
  std::string open_names_;               // storage for open_ across refills
  std::string error_;
  uint64_t error_offset_ = 0;
};

// Appends `raw` to `out` with the five predefined entities and decimal and
// hexadecimal character references decoded. Returns false on an unknown
// entity or a bad character reference (out is then unspecified).
bool decode_references(std::string_view raw, std::string& out);

// True when `raw` holds no '&', so it needs no decoding.
inline bool has_no_references(std::string_view raw) {
  return raw.find('&') == std::string_view::npos;
}

// XML white space (space, tab, carriage return, line feed) cut from both ends.
std::string_view trim_xml_space(std::string_view raw);

// True when `text` is valid UTF-8.
bool is_valid_utf8(std::string_view text);

}  // namespace gridspill
