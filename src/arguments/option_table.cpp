// The option table and the names of the four option types, whose text forms
// are their command-line spellings.
#include "arguments/option_table.h"

#include <array>
#include <vector>

#include "arguments/arguments.h"
#include "text/utf8.h"

namespace gridspill {

namespace {

// Names in numeric order of each option type.
constexpr std::array<std::string_view, 4> kFillNames = {"none", "horizontal", "vertical", "both"};
// The position is the enum value in both directions: to_text indexes by it, and the parse casts
// the number read for a name back to IncludeHidden.
constexpr std::array<std::string_view, 4> kHiddenNames = {"none", "rows", "columns", "both"};
// Here "none" is 3, not 0 as in the lists above; the order has to follow TrimSpaces.
constexpr std::array<std::string_view, 4> kTrimNames = {"end", "start", "both", "none"};
constexpr std::array<std::string_view, 3> kNumberNames = {"as-is", "sequential", "none"};

// Turns the typed default separator into table text, which the parse later reads back by the same
// rule as a typed value.
std::string character_text(char32_t scalar) {
  std::string text;
  append_utf8(text, scalar);
  return text;
}

// Rows must stand in OptionIndex order, since kFile, kTrim and the others index the table
// directly. The name and help views point at literals or the constant arrays above, while default
// texts are owned strings because they are computed here.
std::vector<OptionEntry> build_table() {
  // The default texts are the text forms of the record's typed defaults.
  const Arguments defaults;
  using K = ValueKind;
  // One record a row reads best.
  // clang-format off
  return {
      {"file", '\0', "", "FILE", K::positional, {}, std::nullopt, "Path to the xlsx file"},
      {"list_worksheets", 'l', "list-worksheets", "", K::flag, {},
       defaults.list_worksheets ? "true" : "false", "List all worksheets"},
      {"separator", 's', "separator", "SEPARATOR", K::character, {}, character_text(defaults.separator),
       "Separator"},
      {"replace_separator_by", 'r', "replace-separator-by", "REPLACE_SEPARATOR_BY", K::text, {},
       std::nullopt, "Replace separator char in cells by"},
      {"include_hidden", 'i', "include-hidden", "INCLUDE_HIDDEN", K::choice, kHiddenNames,
       std::string(to_text(defaults.include_hidden)), "include hidden lines to output"},
      {"fill_merged_cells", 'f', "fill-merged-cells", "FILL_MERGED_CELLS", K::choice, kFillNames,
       std::string(to_text(defaults.fill_merged_cells)),
       "If merged cells, fill horizontally, vertically, both, or none"},
      {"worksheet", 'w', "worksheet", "WORKSHEET", K::text, {}, defaults.worksheet, "Chosse worksheet"},
      {"trim", 't', "trim", "TRIM", K::choice, kTrimNames, std::string(to_text(defaults.trim)),
       "Trim white spaces at end of cells"},
      {"number_rows", 'n', "number-rows", "NUMBER_ROWS", K::choice, kNumberNames,
       std::string(to_text(defaults.number_rows)), "number the rows in first cell of each line"},
      {"skip_rows", 'k', "skip-rows", "SKIP_ROWS", K::count, {}, std::to_string(defaults.skip_rows),
       "avoid nth first rows of xlsx file"},
      {"end_of_line", 'e', "end-of-line", "END_OF_LINE", K::text, {}, defaults.end_of_line,
       "change end of line character"},
      {"replace_end_of_line_by", 'R', "replace-end-of-line-by", "REPLACE_END_OF_LINE_BY", K::text, {},
       std::nullopt, "replacement for end of line character inside cells"},
      {"help", 'h', "help", "", K::help, {}, std::nullopt, "Print help"},
  };
  // clang-format on
}

}  // namespace

// The index is unchecked, so the value must be one of the enumerators; FillMergedCells::both, 3,
// gives "both".
std::string_view to_text(FillMergedCells value) { return kFillNames[static_cast<size_t>(value)]; }
std::string_view to_text(IncludeHidden value) { return kHiddenNames[static_cast<size_t>(value)]; }
std::string_view to_text(TrimSpaces value) { return kTrimNames[static_cast<size_t>(value)]; }
std::string_view to_text(NumberRows value) { return kNumberNames[static_cast<size_t>(value)]; }

std::span<const OptionEntry> option_table() {
  // Built on the first call and kept until the program ends, so spans and entry pointers taken
  // from it stay valid.
  static const std::vector<OptionEntry> table = build_table();
  return table;
}

std::optional<size_t> find_short(char32_t letter) {
  auto table = option_table();
  for (size_t i = 0; i < table.size(); ++i) {
    // Comparing as char32_t keeps a letter outside ASCII from being cut down to a matching char.
    if (table[i].short_name != '\0' && static_cast<char32_t>(table[i].short_name) == letter) return i;
  }
  return std::nullopt;
}

std::optional<size_t> find_long(std::string_view name) {
  auto table = option_table();
  for (size_t i = 0; i < table.size(); ++i) {
    // The empty check matters for an argument such as "--=x", whose name part is empty and would
    // otherwise match the positional's empty long name.
    if (!table[i].long_name.empty() && table[i].long_name == name) return i;
  }
  return std::nullopt;
}

// Meant for options only: the positional has no long name, so entry_width handles it before
// calling this.
std::string option_spelling(const OptionEntry& entry) {
  std::string text = "--";
  text += entry.long_name;
  if (entry.takes_value()) {
    text += " <";
    text += entry.value_name;
    text += ">";
  }
  return text;
}

}  // namespace gridspill
