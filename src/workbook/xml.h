// A streaming pull tokenizer for the XML of workbook parts.
//
// Tokens are views into an internal buffer, valid until the next call to
// next(). Names keep their prefix and are compared byte for byte; attribute
// values and character data are given raw (references not decoded).
//
// Character data and CDATA longer than kTextPiece come as several tokens in a
// row, cut every kTextPiece bytes from where they start: where they are cut
// depends on the document alone, never on how it arrives. Markup that is
// skipped is let go as it is read, so neither a long text nor a long comment,
// processing instruction or DOCTYPE is ever held whole.
//
// What it skips: a leading UTF-8 byte order mark, the XML declaration and
// processing instructions, comments, a DOCTYPE (an internal subset in [...]
// included, with the comments and processing instructions in it; nothing
// declared in it is ever expanded), and character data and CDATA outside the
// root element. Several root elements one after another are accepted: the
// document is read as a sequence of elements.
//
// What is not well-formed (next() returns Malformed, error() describes it and
// error_offset() is the byte offset in the document):
//   - markup reaching the end of the document: a tag, comment, CDATA section,
//     processing instruction or DOCTYPE ("unterminated ..."; the offset of its
//     '<');
//   - an end tag that does not match the innermost open element, or that
//     closes nothing (the offset of its '<');
//   - a bad element or attribute name, a missing '=' after an attribute name,
//     an unquoted attribute value, a '<' inside an attribute value, anything
//     else where a tag expects a name, '>' or "/>" (the offset of the
//     offending byte);
//   - "<!" followed by anything but "--", "[CDATA[" or "DOCTYPE".
// Once Malformed, every later next() returns Malformed again.
//
// Not checked: that character data holds no "]]>", that attribute names are
// unique (the first one wins, see attribute()), white space between
// attributes, and the UTF-8 of names (bytes 0x80 and above count as name
// characters).
//
// A document that ends with elements still open is not reported here: next()
// returns End and depth() / open_element() name what stayed open, so the
// caller can say which element's end it could not find.
#pragma once

#include <cstddef>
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
  StartTag,   // <name ...>
  EmptyTag,   // <name .../>
  EndTag,     // </name>
  Text,       // character data between markup, raw
  CData,      // <![CDATA[...]]>; text() is its content
  End,        // the document ended (after the last token)
  Malformed,  // not well-formed; see error() and error_offset()
};

struct XmlAttribute {
  std::string_view name;
  std::string_view value;  // raw, between the quotes
};

class XmlReader {
 public:
  static constexpr size_t kDefaultBufferSize = 64 * 1024;
  // The longest Text or CData token.
  static constexpr size_t kTextPiece = size_t{1} << 20;

  // `buffer_size` is where the buffer starts; it grows only for a single
  // token larger than it (a tag, or a piece of text).
  explicit XmlReader(ByteSource source, size_t buffer_size = kDefaultBufferSize);
  // A whole document in memory; it must outlive the reader. Nothing is copied.
  explicit XmlReader(std::string_view document);

  XmlToken next();

  std::string_view name() const { return name_; }  // tags
  std::string_view text() const { return text_; }  // Text, CData
  // Attributes of the current StartTag or EmptyTag, in written order. After
  // other tokens they mean nothing, but never view bytes a refill moved.
  const std::vector<XmlAttribute>& attributes() const { return attributes_; }
  // The first attribute called `name`, or nullptr.
  const XmlAttribute* attribute(std::string_view name) const;

  uint64_t offset() const { return token_offset_; }   // byte offset where the current token starts
  uint64_t position() const { return base_ + pos_; }  // byte offset of buffered()'s first byte

  // The bytes read in and not yet tokenized, for a caller that reads common
  // markup itself. May be short of the next token; empty once failed, and
  // inside a CDATA section that the current token does not finish.
  std::string_view buffered() const {
    return mode_ == Mode::Reading ? std::string_view(data_ + pos_, end_ - pos_) : std::string_view();
  }
  // Consumes the first `n` bytes of buffered(), which the caller has read as
  // whole, well-formed elements that leave the open elements as they were.
  // The current token's views stay valid; offset() moves past the bytes.
  void skip(size_t n) {
    pos_ += n;
    token_offset_ = base_ + pos_;
  }
  // The same for `n` bytes read as one well-formed start tag of element
  // `name`, a view into them: that element is open afterwards, as after its
  // StartTag, and its end tag comes through next().
  void skip_start_tag(size_t n, std::string_view name) {
    open_.push_back(name);
    skip(n);
  }
  // The same for `n` bytes read as one well-formed end tag of the innermost
  // open element, which is closed afterwards, as after its EndTag.
  // REQUIRES: depth() > 0.
  void skip_end_tag(size_t n) {
    open_.pop_back();
    skip(n);
  }
  const std::string& error() const { return error_; }
  uint64_t error_offset() const { return error_offset_; }

  // Elements open now: after a StartTag it counts that element, after its
  // EndTag no longer. At End, what the document left unclosed.
  size_t depth() const { return open_.size(); }
  // The name of open element `i`, 0 being the outermost. REQUIRES: i < depth().
  std::string_view open_element(size_t i) const { return open_[i]; }
  // The innermost open element's name, or empty when none is open.
  std::string_view innermost_open() const {
    return depth() == 0 ? std::string_view() : open_element(depth() - 1);
  }
  // Whether an element of this name is open (at any depth).
  bool is_open(std::string_view name) const;

 private:
  enum class Scan : uint8_t { Token, Skipped, NeedMore, Bad };
  // Anything but Reading sends next() off its usual path: one test per call.
  // Reading is not 0, so GCC tests the byte in place rather than keep it in a
  // register (measured: an instruction less per call).
  enum class Mode : uint8_t {
    Reading = 1,
    InCData,  // the last token was a piece of a CDATA section that goes on
    Failed,
  };

  Scan scan_text(size_t start);
  Scan scan_text_to(size_t start, size_t limit);
  Scan scan_markup(size_t start);
  Scan scan_start_tag(size_t start);
  Scan scan_end_tag(size_t start);
  Scan scan_bang(size_t start);
  Scan skip_until(size_t start, size_t from, std::string_view terminator, const char* what);
  Scan scan_cdata(size_t from);
  Scan scan_doctype(size_t start);
  bool refill_keeping(size_t keep);
  bool fill();
  void pin_open_names();
  XmlToken next_in_mode();
  Scan bad(uint64_t offset, std::string message);
  XmlToken finish();

  ByteSource source_;
  std::string buffer_;
  const char* data_ = nullptr;  // buffer_.data(), or the in-memory document
  size_t pos_ = 0;              // next unread byte of data_
  size_t end_ = 0;              // bytes of data_ in use
  uint64_t base_ = 0;           // document offset of data_[0]
  uint64_t token_offset_ = 0;
  bool source_done_ = false;
  Mode mode_ = Mode::Reading;
  XmlToken token_ = XmlToken::End;
  const char* unterminated_ = "";  // what a NeedMore at the document's end leaves unterminated
  uint64_t cdata_offset_ = 0;      // where the '<' of the CDATA section being read is
  std::string_view name_;
  std::string_view text_;
  std::vector<XmlAttribute> attributes_;
  // Names of the open elements. They view the buffer until a refill would
  // move it; then they are copied to the end of pinned_, which holds the
  // names of the outer ones already, in order, and they stay there until
  // their element closes. So a refill copies only the names opened since
  // the one before.
  std::vector<std::string_view> open_;
  std::string pinned_;
  std::string error_;
  uint64_t error_offset_ = 0;
};

// Appends `raw` to `out` with the five predefined entities and decimal and
// hexadecimal ("&#x", lower-case x) character references decoded. Returns
// false on an unknown entity or a bad character reference: no digits, a
// missing ';', or a code point that is 0, a surrogate or above U+10FFFF
// (out is then unspecified).
bool decode_references(std::string_view raw, std::string& out);

// True when `raw` holds no '&', so it needs no decoding.
inline bool has_no_references(std::string_view raw) { return raw.find('&') == std::string_view::npos; }

// XML white space (space, tab, carriage return, line feed) cut from both ends.
std::string_view trim_xml_space(std::string_view raw);

}  // namespace gridspill
