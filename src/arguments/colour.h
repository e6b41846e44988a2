// The colour decision for the help page and refusal reports: the environment
// variables that steer it and whether each stream is a terminal.
#pragma once

#include <optional>
#include <string_view>

#include "arguments/terminal.h"

namespace gridspill {

struct Environment {
  std::optional<std::string_view> no_color = std::nullopt;
  std::optional<std::string_view> clicolor_force = std::nullopt;
  std::optional<std::string_view> clicolor = std::nullopt;
  std::optional<std::string_view> term = std::nullopt;
  std::optional<std::string_view> ci = std::nullopt;
  bool stdout_is_terminal = false;
  bool stderr_is_terminal = false;
};

// Whether text written on `stream` is coloured.
bool use_colour(const Environment& environment, Stream stream);

}  // namespace gridspill
