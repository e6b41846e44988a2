// The parse of the command line into `Arguments`, with its answer when it gives
// none (`Reply`), and the pieces of it checked on their own.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "arguments/arguments.h"
#include "arguments/colour.h"
#include "arguments/option_table.h"
#include "arguments/terminal.h"

namespace gridspill {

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

// The file name of the program path, or the command name when there is none
// or it is not valid UTF-8.
std::string program_name(std::optional<std::string_view> path);

// The first field, in declaration order, that must have a value and has none.
// The two optional texts may stay without.
std::optional<size_t> first_missing_field(const std::array<bool, kFieldCount>& filled);

}  // namespace gridspill
