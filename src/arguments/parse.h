// Pieces of the command-line parse that are checked on their own: the program
// name taken from argv[0] and the guard that every field got a value.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "arguments/option_table.h"

namespace gridspill {

// The file name of the program path, or the command name when there is none
// or it is not valid UTF-8.
std::string program_name(std::optional<std::string_view> path);

// The first field, in declaration order, that must have a value and has none.
// The two optional texts may stay without.
std::optional<size_t> first_missing_field(const std::array<bool, kFieldCount>& filled);

}  // namespace gridspill
