// The option table: every argument of the command with its spellings, value
// name, kind of value, default text and help text. The parse, the help page,
// the usage lines and every report read this one table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace gridspill {

enum class ValueKind : uint8_t {
  positional,  // the workbook path
  flag,        // takes no value
  text,        // taken as given
  character,   // exactly one Unicode scalar value
  choice,      // one of the names of an option type
  count,       // an integer in 0..=4294967295
  help,        // the help flag the parser adds
};

struct OptionEntry {
  std::string_view id;          // the field of Arguments it fills
  char short_name;              // '\0' when none
  std::string_view long_name;   // without "--"; empty for the positional
  std::string_view value_name;  // empty for the flags
  ValueKind kind;
  std::span<const std::string_view> choices;  // names in numeric order (ValueKind::choice)
  std::optional<std::string> default_text;    // absent: required, or left absent
  std::string_view help;

  bool takes_value() const { return kind != ValueKind::flag && kind != ValueKind::help; }
};

// Positions in the table: the field order of Arguments, then the help flag.
enum OptionIndex : size_t {
  kFile,
  kListWorksheets,
  kSeparator,
  kReplaceSeparatorBy,
  kIncludeHidden,
  kFillMergedCells,
  kWorksheet,
  kTrim,
  kNumberRows,
  kSkipRows,
  kEndOfLine,
  kReplaceEndOfLineBy,
  kHelp,
  kOptionCount,
};
inline constexpr size_t kFieldCount = kHelp;  // the arguments that fill the record

inline constexpr std::string_view kCommandName = "gridspill";

// The table, built once with its default texts.
std::span<const OptionEntry> option_table();

// The table position of a short letter or a long name (without "--").
std::optional<size_t> find_short(char32_t letter);
std::optional<size_t> find_long(std::string_view name);

// "--trim <TRIM>", or "--list-worksheets" for a flag: how reports name an option.
std::string option_spelling(const OptionEntry& entry);

}  // namespace gridspill
