// Arguments: the options record and its four option types, what the conversion
// reads; the parse that builds it is in arguments/parse.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gridspill {

enum class FillMergedCells : uint8_t { none = 0, horizontal = 1, vertical = 2, both = 3 };
enum class IncludeHidden : uint8_t { none = 0, rows = 1, columns = 2, both = 3 };
enum class TrimSpaces : uint8_t { end = 0, start = 1, both = 2, none = 3 };
enum class NumberRows : uint8_t { as_is = 0, sequential = 1, none = 2 };

// Text forms: the value's name, as spelled on the command line.
std::string_view to_text(FillMergedCells value);
std::string_view to_text(IncludeHidden value);
std::string_view to_text(TrimSpaces value);
std::string_view to_text(NumberRows value);

struct Arguments {
  std::string file;
  bool list_worksheets = false;
  char32_t separator = U';';
  std::optional<std::string> replace_separator_by;
  IncludeHidden include_hidden = IncludeHidden::none;
  FillMergedCells fill_merged_cells = FillMergedCells::none;
  std::string worksheet = "0";
  TrimSpaces trim = TrimSpaces::none;
  NumberRows number_rows = NumberRows::none;
  uint32_t skip_rows = 0;
  std::string end_of_line = "\n";
  std::optional<std::string> replace_end_of_line_by;

  // Reads the process's command line. On help or a refusal it writes the page
  // or the report and ends the process (status 0 or 2); it returns only a
  // complete record.
  static Arguments parse(int argc, char** argv);

  friend bool operator==(const Arguments&, const Arguments&) = default;
};

}  // namespace gridspill
