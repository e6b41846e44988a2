// The values of cells: the text of a v or an inline string made into the
// cell's content (digits read in one pass, shared string indexes, texts).
// Included by sheet_reader.cpp alone (see sheet_walk.h).
#pragma once

#include <charconv>
#include <cstring>
#include <string>

#include "text/decimal.h"
#include "workbook/cell_text.h"
#include "workbook/sheet_walk.h"

namespace gridspill {

namespace {

// <is><t>raw</t></is> read whole: what its t, then its is, make of the cell.
std::optional<ReaderError> SheetReader::end_common_inline(std::string_view raw) {
  const char* defect = nullptr;
  std::optional<std::string_view> value = character_data(trim_xml_space(raw), true, scratch_, defect);
  if (!value) return malformed(part_name_, defect);
  if (type_ != CellType::Inline) return std::nullopt;  // an is in a cell of another type changes nothing
  CellEntry& entry = cell();
  TextRef text;
  if (!add_text(*value, text)) return malformed(part_name_, "the texts exceed 4 GiB");
  entry.set_text(text);
  return std::nullopt;
}

// Without the shared kinds: the index kept, its kind given by resolve_shared_kinds.
void SheetReader::defer_shared(CellEntry& entry, uint32_t index) {
  if (entry.stored() == StoredKind::SharedPlain) links_.shared_repeated = true;  // an earlier v of this cell
  entry.set_shared(StoredKind::SharedPlain, index);
  links_.shared_limit = std::max<uint64_t>(links_.shared_limit, uint64_t{index} + 1);
}

bool SheetReader::add_text(std::string_view text, TextRef& ref) {
  // Offsets are 32 bits: a sheet's texts are limited to 4 GiB.
  if (links_.checked_text + sheet_.text.size() + text.size() > UINT32_MAX) return false;
  if (check_only_) {  // counted, not kept
    links_.checked_text += text.size();
    ref = TextRef{0, static_cast<uint32_t>(text.size())};
    return true;
  }
  ref.offset = static_cast<uint32_t>(sheet_.text.size());
  ref.length = static_cast<uint32_t>(text.size());
  sheet_.text.append(text);
  return true;
}

// A value of digits, with one point and perhaps a minus sign in a number,
// read in one pass: most values are such. The result is what the general
// path gives (an exact mantissa divided by an exact power of ten rounds once,
// correctly; up to 14 digits the digits themselves are kept, set_decimal).
// False, with nothing changed, for any other value. Measured: 13% fewer
// cycles for the read of a 10M-cell sheet.
// REQUIRES: 8 readable bytes after `raw` (scan_common_digits reads ahead).
template <bool kNegative>
bool SheetReader::end_digits_value(std::string_view raw) {
  const size_t size = raw.size();
  if (size > 17) return end_long_digits_value(raw);
  // Values of up to 17 bytes, most of all, eight bytes at a time: 16 bytes,
  // then a last one. Measured on reading 200k cells of the mixed columns:
  // 8% fewer branches mispredicted than a loop per byte, as many instructions.
  const bool classified = type_ == CellType::Classified;
  // A number's minus sign: the digits after it, negated. Looked for only
  // once the digits have failed, so that the others pay nothing for it.
  const std::string_view digits = kNegative ? raw.substr(1) : raw;
  uint64_t mantissa;
  size_t point;
  if (!scan_common_digits(digits.substr(0, 16), classified, mantissa, point)) {
    if constexpr (!kNegative) {
      if (classified && size > 1 && raw[0] == '-') return end_negative_digits_value(raw);
    }
    return false;
  }
  if (digits.size() == 17) {
    unsigned digit = static_cast<unsigned char>(digits[16]) - unsigned{'0'};
    if (digit <= 9)
      mantissa = mantissa * 10 + digit;
    else if (digits[16] == '.' && classified && point == std::string_view::npos)
      point = 16;
    else
      return false;
  }
  if (classified && mantissa > (uint64_t{1} << 53)) return end_rounded_value(raw, point == digits.size() - 1);
  return store_digits(mantissa, point == std::string_view::npos ? 0 : digits.size() - point - 1, kNegative);
}

bool SheetReader::end_negative_digits_value(std::string_view raw) { return end_digits_value<true>(raw); }

// A value of digits longer than 17 bytes, perhaps after a minus sign:
// checked, then read as the number grammar reads it.
bool SheetReader::end_long_digits_value(std::string_view raw) {
  if (raw.size() > 40 || type_ != CellType::Classified) return false;
  const char* first = raw.data() + (raw[0] == '-' ? 1 : 0);
  const char* point = nullptr;
  for (const char* p = first; p < raw.data() + raw.size(); ++p) {
    if (static_cast<unsigned char>(*p - '0') <= 9) continue;
    if (*p != '.' || point != nullptr || p == first) return false;
    point = p;
  }
  return end_rounded_value(raw, point == raw.data() + raw.size() - 1);
}

// Too many digits for exact math: from_chars rounds correctly as the general
// path does, without its classifying. Measured: 3% fewer cycles reading a
// sheet with a 17-digit decimal in one cell of ten. A point at the end is
// left to the general path.
bool SheetReader::end_rounded_value(std::string_view raw, bool point_last) {
  if (point_last) return false;
  double value;
  auto [ptr, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), value);
  if (ec != std::errc() || ptr != raw.data() + raw.size()) return false;
  cell().set_number(value);
  return true;
}

// The content of digits read whole: `mantissa` with `decimals` of its digits
// after a point, negated when `negative` (a number's only); for a number the
// mantissa is at most 2^53.
bool SheetReader::store_digits(uint64_t mantissa, size_t decimals, bool negative) {
  CellEntry& entry = cell();
  if (type_ == CellType::Classified) {
    if (mantissa < CellEntry::kDecimalLimit && decimals < 16) {
      while (decimals > 0 && mantissa % 10 == 0) mantissa /= 10, --decimals;  // "2.50" is written 2.5
      entry.set_decimal(mantissa, static_cast<uint32_t>(decimals), negative);
      return true;
    }
    const double magnitude = static_cast<double>(mantissa) / CellEntry::kPowersOfTen[decimals];
    entry.set_number(negative ? -magnitude : magnitude);
    return true;
  }
  // Shared: an index naming an entry; anything else is refused by the general path.
  if (kinds_ == nullptr) {
    if (mantissa > UINT32_MAX) return false;
    defer_shared(entry, static_cast<uint32_t>(mantissa));
    return true;
  }
  const std::vector<StoredKind>& kinds = *kinds_;
  if (mantissa >= kinds.size()) return false;
  StoredKind kind = kinds[mantissa];
  if (kind != StoredKind::Blank)
    entry.set_shared(kind, static_cast<uint32_t>(mantissa));  // else neither text nor runs: the content stays
  return true;
}

// The start of a v: whether its text counts is decided here, by the cell's
// type, so that a text that cannot count is never held.
void SheetReader::start_value() {
  switch (type_) {
    case CellType::Classified:
    case CellType::Shared:
    case CellType::Text:
      collect_ = Collect::Value;
      // Only a text result keeps the white space its mark asks for.
      preserve_ = type_ == CellType::Text && preserves_space(part_.xml().attributes());
      raw_.clear();
      return;
    case CellType::Boolean:
      collect_ = Collect::Boolean;
      boolean_.reset();
      break;
    case CellType::Inline:
    case CellType::Unknown:
      collect_ = Collect::Check;
      break;
  }
  check_.reset();
}

// The end of a v whose text was only checked: its defect, else a boolean's value.
std::optional<ReaderError> SheetReader::end_checked_value() {
  const Collect collect = collect_;
  collect_ = Collect::None;
  if (const char* defect = check_.finish()) return malformed(part_name_, defect);
  if (collect == Collect::Boolean) cell().set_boolean(boolean_.is_one());
  return std::nullopt;
}

// `preserved`: a v of a text-result cell marked xml:space="preserve", whose
// white space is kept; every other value is trimmed.
std::optional<ReaderError> SheetReader::end_value(std::string_view raw, bool preserved) {
  collect_ = Collect::None;
  preserve_ = false;
  // Without the common shapes the general path reads digits too, so that a
  // comparison of the two readings covers end_digits_value as well.
  if ((type_ == CellType::Classified || type_ == CellType::Shared) && raw.size() <= 40 &&
      context_.common_shapes) {
    char padded[48] = {};  // the bytes end_digits_value reads past the value
    std::memcpy(padded, raw.data(), raw.size());
    if (end_digits_value(std::string_view(padded, raw.size()))) return std::nullopt;
  }
  return end_other_value(raw, preserved);
}

// end_value for a value that end_digits_value did not take.
std::optional<ReaderError> SheetReader::end_other_value(std::string_view raw, bool preserved) {
  const char* defect = nullptr;
  std::optional<std::string_view> value =
      character_data(preserved ? raw : trim_xml_space(raw), type_ == CellType::Text, scratch_, defect);
  if (!value) return malformed(part_name_, defect);
  CellEntry& entry = cell();
  switch (type_) {
    case CellType::Classified: {
      CellContent content = classify_text(*value);
      switch (content.kind) {
        case CellKind::Number:
          entry.set_number(content.number);
          break;
        case CellKind::Boolean:
          entry.set_boolean(content.boolean);
          break;
        case CellKind::ErrorValue:
          entry.set_error(content.error);
          break;
        case CellKind::Plain: {
          TextRef text;
          if (!add_text(content.text, text)) return malformed(part_name_, "the texts exceed 4 GiB");
          entry.set_text(text);
          break;
        }
        default:
          entry.set_blank();
          break;
      }
      return std::nullopt;
    }
    case CellType::Shared: {
      std::optional<uint64_t> index = parse_unsigned(*value, UINT32_MAX);
      if (kinds_ == nullptr) {
        if (index) {
          defer_shared(entry, static_cast<uint32_t>(*index));
          return std::nullopt;
        }
        // The sheet fails here whatever the table holds; the read with the
        // kinds gives the message, which counts the entries.
        links_.shared_limit = UINT64_MAX;
        return malformed(part_name_, "shared string index \"" + std::string(*value) + "\" names no entry");
      }
      const std::vector<StoredKind>& kinds = *kinds_;
      if (!index || *index >= kinds.size()) {
        const std::string_view part = context_.shared_strings_part;
        return malformed(part_name_,
                         "shared string index \"" + std::string(*value) + "\" names no entry (" +
                             (part.empty() ? std::string("the workbook has no shared strings part")
                                           : std::to_string(kinds.size()) + " in " + std::string(part)) +
                             ")");
      }
      StoredKind kind = kinds[*index];
      if (kind == StoredKind::Blank) return std::nullopt;  // neither text nor runs: the content stays
      entry.set_shared(kind, static_cast<uint32_t>(*index));
      return std::nullopt;
    }
    case CellType::Text: {
      TextRef text;
      if (!add_text(*value, text)) return malformed(part_name_, "the texts exceed 4 GiB");
      entry.set_text(text);
      return std::nullopt;
    }
    case CellType::Boolean:
      entry.set_boolean(*value == "1");
      return std::nullopt;
    case CellType::Inline:
    case CellType::Unknown:
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<ReaderError> SheetReader::end_inline() {
  if (type_ != CellType::Inline || !inline_string_.keeping()) {
    inline_string_.discard();  // an is in a cell of another type changes nothing
    return std::nullopt;
  }
  // The plain text followed by the runs, empty without either.
  RichString string = inline_string_.finish();
  CellEntry& entry = cell();
  entry.set_text(TextRef{static_cast<uint32_t>(string.offset), string.length});
  if (check_only_) {  // counted with whatever text a dropped string left, as it would be kept
    links_.checked_text += sheet_.text.size();
    sheet_.text.clear();
  }
  return std::nullopt;
}

}  // namespace

}  // namespace gridspill
