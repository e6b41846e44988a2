// classify_text, the number grammar, and the upper-casing of the few code
// points whose upper case is plain ASCII.
#include "workbook/cell_text.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "text/decimal.h"

namespace gridspill {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool equals_ascii_nocase(std::string_view text, std::string_view lower_word) {
  if (text.size() != lower_word.size()) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (ascii_lower(text[i]) != lower_word[i]) return false;
  return true;
}

// Code points outside ASCII whose full upper case is made of ASCII letters
// only (Unicode's case mappings, SpecialCasing included).
struct AsciiUpper {
  uint32_t code_point;
  const char* upper;
};
constexpr AsciiUpper kAsciiUppers[] = {
    {0x00DF, "SS"}, {0x0131, "I"},   {0x017F, "S"},   {0xFB00, "FF"}, {0xFB01, "FI"},
    {0xFB02, "FL"}, {0xFB03, "FFI"}, {0xFB04, "FFL"}, {0xFB05, "ST"}, {0xFB06, "ST"},
};

// Exponents are read up to 2^60; beyond it they saturate. Any count of digits
// a text in memory can hold is far smaller, so a saturated exponent still
// outweighs the point's position, and a sum of the two cannot overflow.
constexpr uint64_t kExponentLimit = uint64_t{1} << 60;

// The decimal magnitude k of a number written as digits and an exponent, such
// that the value is 0.d1d2... times ten to the k (d1 the first nonzero digit).
// Used only to tell an overflow from an underflow.
int64_t decimal_magnitude(std::string_view digits) {
  int64_t integer_digits = 0;  // significant digits before the point
  int64_t leading_zeros = 0;   // zeros after the point before the first nonzero digit
  bool seen_nonzero = false, after_point = false;
  size_t i = 0;
  for (; i < digits.size() && digits[i] != 'e' && digits[i] != 'E'; ++i) {
    char c = digits[i];
    if (c == '.') {
      after_point = true;
    } else if (!seen_nonzero && c == '0') {
      if (after_point) ++leading_zeros;
    } else {
      seen_nonzero = true;
      if (!after_point) ++integer_digits;
    }
  }
  int64_t exponent = 0;
  if (i < digits.size()) {
    ++i;
    bool negative = false;
    if (digits[i] == '+' || digits[i] == '-') negative = digits[i++] == '-';
    // Read up to the limit, which no count of digits in memory comes near:
    // a longer exponent outweighs them whatever they are.
    uint64_t magnitude = 0;
    read_decimal(digits.substr(i), kExponentLimit, magnitude);
    exponent = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  }
  return (integer_digits > 0 ? integer_digits : -leading_zeros) + exponent;
}

}  // namespace

size_t upper_case_ascii(std::string_view text, size_t& i, char out[3]) {
  unsigned char lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) {
    out[0] = (lead >= 'a' && lead <= 'z') ? static_cast<char>(lead - 32) : static_cast<char>(lead);
    ++i;
    return 1;
  }
  // Every code point of the table takes two or three bytes.
  uint32_t code_point;
  size_t length;
  if ((lead & 0xE0) == 0xC0 && i + 1 < text.size()) {
    code_point = ((lead & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
    length = 2;
  } else if ((lead & 0xF0) == 0xE0 && i + 2 < text.size()) {
    code_point = ((lead & 0x0Fu) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6) |
                 (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
    length = 3;
  } else {
    return 0;
  }
  for (size_t k = 1; k < length; ++k)
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
  for (const AsciiUpper& entry : kAsciiUppers) {
    if (entry.code_point != code_point) continue;
    size_t n = std::strlen(entry.upper);
    std::memcpy(out, entry.upper, n);
    i += length;
    return n;
  }
  return 0;
}

std::optional<double> parse_number(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::string_view body = text.substr(i);
  if (body.empty()) return std::nullopt;

  if (!is_digit(body[0]) && body[0] != '.') {
    if (equals_ascii_nocase(body, "inf") || equals_ascii_nocase(body, "infinity"))
      return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (equals_ascii_nocase(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
    return std::nullopt;
  }

  // One pass checks the grammar and gathers up to 19 significant digits for
  // the fast path; more digits leave the conversion to from_chars.
  const char* p = body.data();
  const char* end = p + body.size();
  uint64_t mantissa = 0;
  int significant = 0;      // digits gathered from the first nonzero one
  bool too_many = false;    // significant digits beyond the 19th
  int64_t point_shift = 0;  // gathered digits (and zeros before them) after the point
  size_t digits = 0;
  while (p < end && *p == '0') ++p, ++digits;
  for (; p < end && is_digit(*p); ++p, ++digits) {
    if (significant < 19) {
      mantissa = mantissa * 10 + static_cast<uint64_t>(*p - '0');
      ++significant;
    } else {
      too_many = true;
    }
  }
  if (p < end && *p == '.') {
    ++p;
    if (significant == 0)
      while (p < end && *p == '0') ++p, ++digits, ++point_shift;
    for (; p < end && is_digit(*p); ++p, ++digits) {
      if (significant < 19) {
        mantissa = mantissa * 10 + static_cast<uint64_t>(*p - '0');
        ++significant;
        ++point_shift;
      } else {
        too_many = true;
      }
    }
  }
  if (digits == 0) return std::nullopt;
  int64_t exponent = 0;
  bool saturated = false;  // the exponent is beyond kExponentLimit: not its value
  if (p < end) {
    if (*p != 'e' && *p != 'E') return std::nullopt;
    ++p;
    bool exponent_negative = false;
    if (p < end && (*p == '+' || *p == '-')) exponent_negative = *p++ == '-';
    const char* exponent_start = p;
    uint64_t magnitude = 0;
    p += read_decimal(std::string_view(p, static_cast<size_t>(end - p)), kExponentLimit, magnitude);
    for (; p < end && is_digit(*p); ++p) saturated = true;
    if (p == exponent_start || p != end) return std::nullopt;
    exponent = exponent_negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  }

  double value = 0;
  int64_t scale = exponent - point_shift;
  // Exact mantissa and power of ten: one IEEE operation rounds correctly.
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (significant == 0) {
    value = 0;
  } else if (!too_many && !saturated && mantissa <= (uint64_t{1} << 53) && scale >= -22 && scale <= 22) {
    value = static_cast<double>(mantissa);
    value = scale < 0 ? value / kPowers[-scale] : value * kPowers[scale];
  } else {
    auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
    if (ec == std::errc::result_out_of_range) {
      // from_chars leaves the value alone out of range: the magnitude's sign says which way.
      value = decimal_magnitude(body) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc() || ptr != body.data() + body.size()) {
      return std::nullopt;  // not reached: the grammar above is what from_chars reads
    }
  }
  return negative ? -value : value;
}

CellContent classify_text(std::string_view text) {
  CellContent content;
  if (text.empty()) return content;  // Blank

  // The words and literals are at most seven ASCII characters once upper-cased;
  // a text starting with a digit, a sign or a point can be none of them.
  char c0 = text[0];
  if (!is_digit(c0) && c0 != '+' && c0 != '-' && c0 != '.') {
    char upper[8];
    size_t n = 0, i = 0;
    bool ascii = true;
    while (i < text.size()) {
      char letters[3];
      size_t k = upper_case_ascii(text, i, letters);
      if (k == 0 || n + k > 7) {
        ascii = false;
        break;
      }
      std::memcpy(upper + n, letters, k);
      n += k;
    }
    if (ascii) {
      std::string_view u(upper, n);
      if (u == "TRUE" || u == "FALSE") {
        content.kind = CellKind::Boolean;
        content.boolean = u == "TRUE";
        return content;
      }
      if (u == "NAN") {
        content.kind = CellKind::Plain;
        content.text = text;
        return content;
      }
      static constexpr std::string_view kLiterals[] = {"#DIV/0!", "#NAME?", "#N/A",   "#NUM!",
                                                       "#VALUE!", "#REF!",  "#NULL!", "#DATA!"};
      for (size_t e = 0; e < std::size(kLiterals); ++e) {
        if (u == kLiterals[e]) {
          content.kind = CellKind::ErrorValue;
          content.error = static_cast<ErrorLiteral>(e);
          return content;
        }
      }
    }
  }

  if (std::optional<double> number = parse_number(text)) {
    content.kind = CellKind::Number;
    content.number = *number;
    return content;
  }
  content.kind = CellKind::Plain;
  content.text = text;
  return content;
}

}  // namespace gridspill
