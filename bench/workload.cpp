// The benchmark workloads' XML, written the way Excel writes it: rows and cells
// with `r`, row spans, styled numbers and dates, one value per cell.
#include "workload.h"

#include <array>
#include <charconv>
#include <string>
#include <vector>

namespace gridspill::bench {

namespace {

// Streams sheet and shared-string XML through a ByteSink, with the data values drawn from seeded
// generators, so the same shape, row count and sheet position give the same bytes. write_sheet
// writes the prologue, lets a row function choose each row's values while SheetWriter turns them
// into cells, and ends with the merge list and the counts. Shared cells hold indexes into a table
// that is written separately: the ten titles come first and the pool of texts after them, an order
// both sides rely on. The order of the random draws is part of the output, so an added draw
// changes the values after it.
constexpr std::string_view kMainNamespace = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

constexpr std::array<std::string_view, 40> kSyllables = {
    "ka",  "lo",  "mi",  "ne",   "ru",  "sa",  "to",  "vi",  "ber", "gen", "hol", "mar", "sten", "wick",
    "dor", "ell", "an",  "bri",  "cor", "dal", "fen", "gor", "har", "ist", "jor", "kel", "lin",  "mor",
    "nor", "ost", "pel", "quin", "ros", "sel", "tur", "ul",  "van", "wes", "yor", "zan"};
// Some real tables carry accented and CJK text; these keep the UTF-8 paths honest.
constexpr std::array<std::string_view, 6> kForeign = {
    "\xC3\xA9", "\xC3\xB8", "\xC3\xBC", "\xC3\xA5", "\xE6\x9D\xB1\xE4\xBA\xAC", "\xC3\xB1"};

// A name-like text of one to four words. Never holds ';', '<' or a line break,
// so the default conversion writes it unchanged; may hold '&'.
void make_words(Random& random, std::string& out) {
  out.clear();
  // One to four words of two to four syllables each, so the text is never empty.
  uint32_t words = 1 + random.below(4);
  for (uint32_t w = 0; w < words; ++w) {
    if (w > 0) out += random.below(20) == 0 ? " & " : " ";
    uint32_t syllables = 2 + random.below(3);
    for (uint32_t s = 0; s < syllables; ++s) {
      if (random.below(30) == 0) {
        out += kForeign[random.below(kForeign.size())];
      } else {
        std::string_view syllable = kSyllables[random.below(kSyllables.size())];
        out += syllable;
        // Just the first syllable of a word is capitalised. Subtracting 32 turns an ASCII
        // lower-case letter into its capital, k (107) into K (75). The foreign pieces are
        // multi-byte UTF-8 and take the other branch, since the subtraction would break their
        // bytes.
        if (s == 0)
          out[out.size() - syllable.size()] = static_cast<char>(out[out.size() - syllable.size()] - 32);
      }
    }
  }
}

// Character data with '&' escaped; the only markup character make_words produces.
void append_escaped(ByteSink& out, std::string_view text) {
  // start marks the first byte not yet written, so the text between two ampersands goes out in one
  // piece. For Kalo & Mine the pieces are Kalo with its blank, the entity, and the rest after the
  // loop.
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') continue;
    out.append(text.substr(start, i - start));
    out.append("&amp;");
    start = i + 1;
  }
  out.append(text.substr(start));
}

// `scaled` / 10^decimals, without trailing zeros, as Excel stores a decimal.
void append_decimal(ByteSink& out, int64_t scaled, int decimals) {
  // With three decimals -12340 is written as -12.34: the sign goes first, then 12 as the whole
  // part, and the fraction 340 loses its last zero.
  if (scaled < 0) {
    out.append('-');
    scaled = -scaled;
  }
  uint64_t unit = 1;
  for (int i = 0; i < decimals; ++i) unit *= 10;
  uint64_t whole = static_cast<uint64_t>(scaled) / unit;
  uint64_t fraction = static_cast<uint64_t>(scaled) % unit;
  out.append_number(whole);
  // A whole value gets no point: 5000 with three decimals is written as 5.
  if (fraction == 0) return;
  char digits[20];
  // Filling from the right keeps the leading zeros: 12005 with three decimals has the fraction 5,
  // stored as 005, and gives 12.005.
  for (int i = decimals - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  // The loop below needs no lower bound, because a fraction other than zero has a digit that stops
  // it.
  int length = decimals;
  while (digits[length - 1] == '0') --length;
  out.append('.');
  out.append(std::string_view(digits, static_cast<size_t>(length)));
}

// Shortest round-trip form, as Excel writes computed values.
void append_double(ByteSink& out, double value) {
  char text[32];
  auto result = std::to_chars(text, text + sizeof text, value);
  out.append(std::string_view(text, static_cast<size_t>(result.ptr - text)));
}

std::string column_name(uint32_t column) {
  // Letters count from 1 with no zero digit, hence v - 1 in both steps. Column 28 gives B and
  // leaves 1, which gives A in front: AB. Column 26 gives Z and leaves 0, and column 200 becomes
  // GR.
  std::string letters;
  for (uint32_t v = column; v > 0; v = (v - 1) / 26)
    letters.insert(letters.begin(), static_cast<char>('A' + (v - 1) % 26));
  return letters;
}

// Writes the cells of one sheet. A cell's reference is its column's letters
// followed by the current row's digits, both prepared once.
class SheetWriter {
 public:
  // Keeps a reference to the sink, which must outlive the writer. Columns are numbered from 1
  // throughout and may not exceed the count given here.
  SheetWriter(ByteSink& out, uint32_t columns) : out_(out) {
    for (uint32_t c = 1; c <= columns; ++c) letters_.push_back(column_name(c));
  }

  // Must come before the cells of the row, as their references use the digits stored here.
  void begin_row(uint32_t row, uint32_t columns) {
    auto result = std::to_chars(row_digits_, row_digits_ + sizeof row_digits_, row);
    row_length_ = static_cast<size_t>(result.ptr - row_digits_);
    out_.append("<row r=\"");
    out_.append(row_text());
    out_.append("\" spans=\"1:");
    out_.append_number(columns);
    out_.append("\" x14ac:dyDescent=\"0.25\">");
  }
  void end_row() { out_.append("</row>"); }

  // <c r="B7" s="2" t="s"> with the optional parts left out when empty.
  void open_cell(uint32_t column, std::string_view style, std::string_view type) {
    // Leaves the element open; the caller adds the value and the closing tag. Without a type the
    // cell is a number, the default in the format.
    open_reference(column, style);
    if (!type.empty()) {
      out_.append(" t=\"");
      out_.append(type);
      out_.append('"');
    }
    out_.append('>');
  }
  void blank(uint32_t column, std::string_view style) {
    // A blank still counts as a stored cell: it has a reference and perhaps a style, but no value.
    open_reference(column, style);
    out_.append("/>");
  }
  // The index is zero-based and counts the titles first.
  void shared(uint32_t column, uint32_t index, std::string_view style = {}) {
    open_cell(column, style, "s");
    out_.append("<v>");
    out_.append_number(index);
    out_.append("</v></c>");
  }
  void integer(uint32_t column, uint64_t value, std::string_view style = {}) {
    open_cell(column, style, {});
    out_.append("<v>");
    out_.append_number(value);
    out_.append("</v></c>");
  }
  void decimal(uint32_t column, std::string_view style, int64_t scaled, int decimals) {
    open_cell(column, style, {});
    out_.append("<v>");
    append_decimal(out_, scaled, decimals);
    out_.append("</v></c>");
  }
  void real(uint32_t column, std::string_view style, double value) {
    open_cell(column, style, {});
    out_.append("<v>");
    append_double(out_, value);
    out_.append("</v></c>");
  }
  // Carries its text in the cell, so it needs no shared table. The text is escaped here and must
  // arrive raw.
  void inline_text(uint32_t column, std::string_view text) {
    open_cell(column, {}, "inlineStr");
    out_.append("<is><t>");
    append_escaped(out_, text);
    out_.append("</t></is></c>");
  }

  std::string_view letters(uint32_t column) const { return letters_[column - 1]; }
  // The view points into the row buffer and changes with the next begin_row.
  std::string_view row_text() const { return std::string_view(row_digits_, row_length_); }

 private:
  void open_reference(uint32_t column, std::string_view style) {
    out_.append("<c r=\"");
    out_.append(letters_[column - 1]);
    out_.append(row_text());
    out_.append('"');
    if (!style.empty()) {
      out_.append(" s=\"");
      out_.append(style);
      out_.append('"');
    }
  }

  ByteSink& out_;
  std::vector<std::string> letters_;
  // A 32-bit row number has at most ten digits, so twelve bytes are enough.
  char row_digits_[12];
  size_t row_length_ = 0;
};

// Styles, as numbered in the styles part: 1 date, 2 #,##0.00, 3 0.00, 4 date and time, 5 bold title.
constexpr std::string_view kDate = "1", kGrouped = "2", kFixed = "3", kDateTime = "4", kTitle = "5";

// The ten titles must match the ten cells of mixed_row and the column count in columns_of; their
// number is also the offset of the pooled texts.
constexpr std::array<std::string_view, 10> kMixedTitles = {
    "customer", "quantity", "amount", "ordered", "city", "order id", "price", "shipped", "product", "ratio"};
constexpr std::array<std::string_view, 4> kInlineTitles = {"name", "code", "place", "amount"};

// Thousandths up to 99999.999, one in ten negative.
int64_t signed_amount(Random& random) {
  // Two draws in a fixed order, the amount and then the sign, whatever the result.
  int64_t amount = random.below(100000000);
  return random.below(10) == 0 ? -amount : amount;
}

// A date serial with a time of day in whole minutes.
double date_time(Random& random) {
  double day = 36526 + random.below(10000);
  return day + random.below(1440) / 1440.0;
}

// Merged: the mixed columns, and area k covering A(2k+1):A(2k+2) for even k,
// B(2k+1):C(2k+1) for odd k. Cells an area covers stay stored, empty and styled.
bool covered_by_area(uint32_t column, uint32_t row) {
  // Rows are taken in pairs, numbered k from 0. Rows 1 and 2 have k = 0 and the area A1:A2, so A2
  // is covered; rows 3 and 4 have k = 1 and the area B3:C3, so C3 is covered. The top-left cell is
  // not reported, since it keeps the value. The references in write_sheet follow the same rule and
  // must change together with this one.
  uint32_t k = (row - 1) / 2;
  bool second_row = (row - 1) % 2 == 1;
  if (k % 2 == 0) return column == 1 && second_row;
  return column == 3 && !second_row;
}

// One data row of the mixed columns; shared strings refer past the titles. In
// the merged workload the cells an area covers are stored empty; every value is still drawn, so both
// workloads hold the same numbers.
void mixed_row(SheetWriter& sheet, Random& random, uint32_t row, bool merged) {
  uint32_t titles = static_cast<uint32_t>(kMixedTitles.size());
  // Indexes 0 to 9 are the titles, so the pooled texts begin at 10.
  uint32_t a = titles + random.below(kStringPool);
  if (merged && covered_by_area(1, row))
    sheet.blank(1, kTitle);
  else
    sheet.shared(1, a);
  sheet.integer(2, 1 + random.below(99999));
  // Drawn before the test for a covered cell, like the customer above, so that the blank does not
  // shift later draws.
  int64_t amount = signed_amount(random);
  if (merged && covered_by_area(3, row))
    sheet.blank(3, kGrouped);
  else
    sheet.decimal(3, kGrouped, amount, 3);
  sheet.integer(4, 36526 + random.below(10000), kDate);
  sheet.shared(5, titles + random.below(kStringPool));
  sheet.integer(6, random.below(2147483647u));
  // Hundredths: 1234567 is written as 12345.67.
  sheet.decimal(7, kFixed, random.below(10000000), 2);
  sheet.real(8, kDateTime, date_time(random));
  sheet.shared(9, titles + random.below(kStringPool));
  sheet.real(10, {}, random.unit() * 100);
}

void mixed_titles(SheetWriter& sheet) {
  // The titles open the shared table, so column c uses index c - 1.
  for (uint32_t c = 1; c <= kMixedTitles.size(); ++c) sheet.shared(c, c - 1, kTitle);
}

void merged_titles(SheetWriter& sheet, uint32_t row) {
  for (uint32_t c = 1; c <= kMixedTitles.size(); ++c) {
    // No title is blank in row 1, the row this is called for: A1 is the top-left cell of its area.
    if (covered_by_area(c, row))
      sheet.blank(c, kTitle);
    else
      sheet.shared(c, c - 1, kTitle);
  }
}

void wide_row(SheetWriter& sheet, Random& random, uint32_t columns) {
  for (uint32_t c = 1; c <= columns; ++c) {
    // Four kinds of value take turns, so 200 columns hold fifty of each.
    switch (c % 4) {
      case 1:
        sheet.integer(c, random.below(1000000));
        break;
      case 2:
        // The draw is widened to a signed type before the subtraction, as an unsigned one would
        // wrap below zero. The range is -50000 to 49999.99.
        sheet.decimal(c, kFixed, static_cast<int64_t>(random.below(10000000)) - 5000000, 2);
        break;
      case 3:
        sheet.real(c, {}, random.unit() * 1000);
        break;
      default:
        sheet.integer(c, 36526 + random.below(10000), kDate);
        break;
    }
  }
}

void inline_row(SheetWriter& sheet, Random& random, std::string& scratch) {
  make_words(random, scratch);
  sheet.inline_text(1, scratch);
  char code[16] = "SKU-";
  uint32_t number = random.below(1000000);
  // The digits fill positions 9 down to 4, with leading zeros: 54 gives SKU-000054. The length 10
  // is passed explicitly.
  for (int i = 9; i >= 4; --i, number /= 10) code[i] = static_cast<char>('0' + number % 10);
  sheet.inline_text(2, std::string_view(code, 10));
  make_words(random, scratch);
  sheet.inline_text(3, scratch);
  // Exporters often write amounts as text with a fixed two decimals; they classify as numbers.
  uint32_t cents = random.below(10000000);
  // 1205 cents become 12, a point, 0 and 5. The two decimals stay even when they are zeros, unlike
  // in append_decimal.
  scratch = std::to_string(cents / 100);
  scratch += '.';
  scratch += static_cast<char>('0' + cents / 10 % 10);
  scratch += static_cast<char>('0' + cents % 10);
  sheet.inline_text(4, scratch);
}

// Leaves sheetData open for the rows; write_sheet closes it. last_cell is the bottom-right corner
// of the dimension, such as J1000.
void write_prologue(ByteSink& out, std::string_view last_cell) {
  out.append(
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
      "<worksheet xmlns=\"");
  out.append(kMainNamespace);
  out.append(
      "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
      "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" mc:Ignorable=\"x14ac xr xr2 "
      "xr3\" "
      "xmlns:x14ac=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/ac\" "
      "xmlns:xr=\"http://schemas.microsoft.com/office/spreadsheetml/2014/revision\" "
      "xmlns:xr2=\"http://schemas.microsoft.com/office/spreadsheetml/2015/revision2\" "
      "xmlns:xr3=\"http://schemas.microsoft.com/office/spreadsheetml/2016/revision3\" "
      "xr:uid=\"{00000000-0001-0000-0000-000000000000}\"><dimension ref=\"A1:");
  out.append(last_cell);
  out.append(
      "\"/><sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\"><pane ySplit=\"1\" "
      "topLeftCell=\"A2\" "
      "activePane=\"bottomLeft\" state=\"frozen\"/><selection pane=\"bottomLeft\" activeCell=\"A2\" "
      "sqref=\"A2\"/>"
      "</sheetView></sheetViews><sheetFormatPr defaultRowHeight=\"15\" x14ac:dyDescent=\"0.25\"/>"
      "<cols><col min=\"1\" max=\"1\" width=\"24.7109375\" customWidth=\"1\"/>"
      "<col min=\"2\" max=\"3\" width=\"12.5703125\" customWidth=\"1\"/></cols><sheetData>");
}

// Comes after the merge list, because the schema fixes the order sheetData, mergeCells,
// pageMargins.
constexpr std::string_view kEpilogue =
    "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" footer=\"0.3\"/>"
    "</worksheet>";

}  // namespace

// Returns no value for an unknown name, and multi is one: it is a number of sheets, not a shape,
// and the caller handles it.
std::optional<Shape> shape_from_name(std::string_view name) {
  if (name == "mixed") return Shape::mixed;
  if (name == "wide") return Shape::wide;
  if (name == "inline") return Shape::inline_strings;
  if (name == "merged") return Shape::merged;
  return std::nullopt;
}

// The inverse of shape_from_name, so a change of spelling belongs in both.
std::string_view name_of(Shape shape) {
  switch (shape) {
    case Shape::mixed:
      return "mixed";
    case Shape::wide:
      return "wide";
    case Shape::inline_strings:
      return "inline";
    case Shape::merged:
      return "merged";
  }
  return "mixed";
}

// The row functions write exactly this many cells, and the counts are computed from it, not from
// the cells written.
uint32_t columns_of(Shape shape) {
  switch (shape) {
    case Shape::wide:
      return 200;
    case Shape::inline_strings:
      return 4;
    default:
      return 10;
  }
}

bool uses_shared_strings(Shape shape) { return shape == Shape::mixed || shape == Shape::merged; }

ByteSink::ByteSink(std::FILE* file) : file_(file) {
  if (file_) buffer_.reserve(kFlushSize + 4096);
}

// The result is lost here, so a caller that must know about a failed write calls flush() itself
// first.
ByteSink::~ByteSink() { flush(); }

void ByteSink::append_number(uint64_t value) {
  // The largest 64-bit value has exactly 20 digits.
  char digits[20];
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  append(std::string_view(digits, static_cast<size_t>(result.ptr - digits)));
}

bool ByteSink::flush() {
  // Without a file the bytes stay in the buffer and nothing is written. A failure is remembered,
  // so an empty flush after a failed one still returns false.
  if (!file_ || buffer_.empty()) return !failed_;
  if (std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) failed_ = true;
  written_ += buffer_.size();
  // Cleared after a failed write too, so the buffer does not keep growing when the disk is full.
  buffer_.clear();
  return !failed_;
}

void write_sheet(Shape shape, uint32_t rows, ByteSink& out, WorkloadStats& stats, uint32_t position) {
  uint32_t columns = columns_of(shape);
  SheetWriter sheet(out, columns);
  // Merged draws the same values as mixed, so the two differ only by their areas.
  Shape values = shape == Shape::merged ? Shape::mixed : shape;
  // The position fills the upper 32 bits of the seed, so each sheet of a workbook starts from a
  // different seed while the first keeps that of a one-sheet workbook.
  Random random{0x5EED0000u + static_cast<uint64_t>(values) + (static_cast<uint64_t>(position) << 32)};
  // The sink may already hold bytes, so the sheet's size is taken as a difference.
  uint64_t start = out.size();

  std::string last_cell(sheet.letters(columns));
  // With no rows the dimension still needs a valid reference, so it names row 1.
  last_cell += std::to_string(rows > 0 ? rows : 1);
  write_prologue(out, last_cell);

  std::string scratch;
  for (uint32_t row = 1; row <= rows; ++row) {
    sheet.begin_row(row, columns);
    switch (shape) {
      case Shape::mixed:
        if (row == 1)
          mixed_titles(sheet);
        else
          mixed_row(sheet, random, row, false);
        break;
      case Shape::merged:
        if (row == 1)
          merged_titles(sheet, row);
        else
          mixed_row(sheet, random, row, true);
        break;
      case Shape::wide:
        // The wide sheet has no titles; its data starts in row 1.
        wide_row(sheet, random, columns);
        break;
      case Shape::inline_strings:
        if (row == 1) {
          for (uint32_t c = 1; c <= kInlineTitles.size(); ++c) sheet.inline_text(c, kInlineTitles[c - 1]);
        } else {
          inline_row(sheet, random, scratch);
        }
        break;
    }
    sheet.end_row();
  }
  out.append("</sheetData>");

  uint64_t areas = 0;
  if (shape == Shape::merged && rows >= 2) {
    // One area for each full pair of rows: five rows give A1:A2 and B3:C3.
    areas = rows / 2;
    out.append("<mergeCells count=\"");
    out.append_number(areas);
    out.append("\">");
    for (uint64_t k = 0; k < areas; ++k) {
      // k = 2 gives A5:A6 and k = 3 gives B7:C7, the areas that covered_by_area assumes.
      std::string first = std::to_string(2 * k + 1);
      out.append("<mergeCell ref=\"");
      if (k % 2 == 0) {
        out.append("A" + first + ":A" + std::to_string(2 * k + 2));
      } else {
        out.append("B" + first + ":C" + first);
      }
      out.append("\"/>");
    }
    out.append("</mergeCells>");
  }
  out.append(kEpilogue);

  stats.sheets = 1;
  stats.rows = rows;
  stats.columns = columns;
  // Widened before multiplying, since rows times 200 columns can exceed 32 bits. Blank cells count
  // as well.
  stats.stored_cells = static_cast<uint64_t>(rows) * columns;
  stats.merged_areas = areas;
  stats.sheet_xml_bytes = out.size() - start;
}

void write_shared_strings(ByteSink& out, WorkloadStats& stats) {
  uint64_t count = kMixedTitles.size() + kStringPool;
  out.append("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<sst xmlns=\"");
  out.append(kMainNamespace);
  out.append("\" uniqueCount=\"");
  out.append_number(count);
  out.append("\">");
  uint64_t text_bytes = 0;
  for (std::string_view title : kMixedTitles) {
    out.append("<si><t>");
    // The titles hold no markup characters, so they go out without escaping.
    out.append(title);
    out.append("</t></si>");
    text_bytes += title.size();
  }
  // A seed of its own makes the table independent of the number of rows and sheets.
  Random random{0x57121A65u};
  std::string text;
  for (uint32_t i = 0; i < kStringPool; ++i) {
    make_words(random, text);
    // A few entries keep a leading blank, which Excel marks as preserved space.
    if (i % 100 == 7) text.insert(text.begin(), ' ');
    // make_words never starts with a blank, so the attribute marks just the entries changed above.
    // Without it a reader may drop the leading blank.
    out.append(text.front() == ' ' ? "<si><t xml:space=\"preserve\">" : "<si><t>");
    append_escaped(out, text);
    out.append("</t></si>");
    // Counts the text before escaping: an ampersand is one byte here and five in the XML.
    text_bytes += text.size();
  }
  out.append("</sst>");
  stats.shared_strings = count;
  stats.shared_string_text_bytes = text_bytes;
}

}  // namespace gridspill::bench
