// Terminal facilities for the parser's output: whether a standard stream is a
// terminal, the environment variables that decide colouring, and writing.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace gridspill {

enum class Stream : uint8_t { standard_output, standard_error };

struct Environment;

bool is_terminal(Stream stream);

// The value of an environment variable, absent when unset. The view points
// into the process environment and stays valid while nothing changes it.
std::optional<std::string_view> environment_variable(const char* name);

// The colouring variables and the terminal answers of this process.
Environment read_environment();

// Readies `stream` for ANSI escape sequences; false when the console refuses.
bool prepare_for_styles(Stream stream);

// Writes `text` in full; a failed write is ignored (help and reports only).
void write_ignoring_failure(Stream stream, std::string_view text);

}  // namespace gridspill
