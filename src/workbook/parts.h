// What the readers of a workbook's parts share: a part streamed from the
// archive through the tokenizer, the reader's failures, the checks of
// attribute values, and the entry points of each part's reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workbook/archive.h"
#include "workbook/names.h"
#include "workbook/read_workbook.h"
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
  std::optional<ReaderError> open(const Archive& archive, std::string_view name);

  XmlReader& xml() { return *xml_; }
  const XmlReader& xml() const { return *xml_; }
  const std::string& name() const { return name_; }
  uint64_t declared_size() const { return entry_.declared_size(); }

  // The failure behind a Malformed token: a defect of the entry when there is
  // one (the XML then merely looks cut short), else the XML stop.
  ReaderError malformed_failure() const;
  // At End: a defect of the entry, if any.
  std::optional<ReaderError> entry_failure() const;

 private:
  enum class Encoding : uint8_t { Utf8, Utf16LittleEndian, Utf16BigEndian };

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
// "Error: Could not find <element> end element".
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

// An unsigned decimal: ASCII digits after at most one leading "+", at most
// `limit`. Inline: the sheet reader checks one or two per cell.
inline std::optional<uint64_t> parse_unsigned(std::string_view text, uint64_t limit) {
  size_t i = !text.empty() && text[0] == '+' ? 1 : 0;
  if (i == text.size()) return std::nullopt;
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    unsigned digit = static_cast<unsigned char>(text[i]) - unsigned{'0'};
    if (digit > 9) return std::nullopt;
    value = value * 10 + digit;
    if (value > limit) return std::nullopt;
  }
  return value;
}
inline std::optional<uint32_t> parse_u32(std::string_view text) {
  std::optional<uint64_t> value = parse_unsigned(text, UINT32_MAX);
  if (!value) return std::nullopt;
  return static_cast<uint32_t>(*value);
}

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

// The part a relationship's Target names, from the workbook's folder "xl".
std::string workbook_target_part(std::string_view target);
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

std::optional<ReaderError> read_shared_strings(const Archive& archive, SharedStrings& strings);

// What a sheet's reading leaves for the end of the sheet: its hyperlinks, and
// what its shared-string cells need once the shared strings are known.
struct SheetLinks {
  std::vector<uint64_t> positions;  // (row << 32) | column of each hyperlink
  // Read without the shared kinds: one past the highest shared string index
  // named (UINT64_MAX after an index that is no number), and whether a cell
  // named several, of which the last naming text or runs counts. Either calls
  // for reading the sheet again with the kinds, which gives its failure.
  uint64_t shared_limit = 0;
  bool shared_repeated = false;
};

struct SheetContext {
  const Archive& archive;
  // What each shared string makes of a cell: SharedRuns, SharedPlain, or
  // Blank for an entry with neither. One byte each, so the lookup of a cell
  // stays in cache where the entries themselves would not. Null while the
  // shared strings are still being read: a shared-string cell then holds its
  // index as SharedPlain until resolve_shared_kinds.
  const std::vector<StoredKind>* shared_kinds;
  uint64_t style_count;  // the xf entries of cellXfs
};

// The shared_kinds of a table.
std::vector<StoredKind> shared_string_kinds(const SharedStrings& strings);

// Gives the cells of a sheet read without the shared kinds their kind.
// REQUIRES: the sheet's shared_limit is at most kinds.size().
void resolve_shared_kinds(SheetData& sheet, const std::vector<StoredKind>& kinds);

// Reads one worksheet part into `sheet` (adding to what it holds).
std::optional<ReaderError> read_sheet_part(const SheetContext& context, std::string_view part,
                                           SheetData& sheet, SheetLinks& links);

// Orders the cells and rows, keeps the last of each position, adds what the
// hyperlinks need and indexes the rows.
std::optional<ReaderError> finish_sheet(SheetData& sheet, const SheetLinks& links);

}  // namespace gridspill
