// The rules that turn an option's value text into its typed value. Each
// returns the refusal text shown after "invalid value ... : " when it fails.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace gridspill {

// Exactly one Unicode scalar value of well-formed UTF-8 `text`.
std::optional<std::string> read_character(std::string_view text, char32_t* out);

// A signed 64-bit decimal number ("+" or "-", then ASCII digits), then the
// range 0..=4294967295.
std::optional<std::string> read_count(std::string_view text, uint32_t* out);

// The position of `text` among `names`, compared exactly.
std::optional<uint8_t> read_choice(std::span<const std::string_view> names, std::string_view text);

}  // namespace gridspill
