// Arguments: the options record, its four option types, and the parse of the
// command line into it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "arguments/colour.h"
#include "arguments/terminal.h"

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

// What the parser answers instead of a record: the help page (standard output,
// status 0) or a refusal report (standard error, status 2).
struct Reply {
  std::string text;
  Stream stream = Stream::standard_error;
  int status = 2;
  bool coloured = false;  // the text carries escape sequences
};

using ParseOutcome = std::variant<Arguments, Reply>;

// The whole parse without touching the process: `argv` is the command line as
// given (argv[0] the program path, possibly absent), `environment` what decides
// colouring. The bytes of `argv` need not be valid UTF-8.
ParseOutcome parse_command_line(std::span<const std::string_view> argv, const Environment& environment);

}  // namespace gridspill
