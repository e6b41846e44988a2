// Jaro similarity of two texts, and the choice of the closest name among
// candidates, for the "similar argument" and "similar value" tips.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace gridspill {

// Jaro similarity of the scalar values of two well-formed UTF-8 texts, 0 to 1.
double jaro_similarity(std::string_view a, std::string_view b);

// Index of the candidate most similar to `name` with a similarity above 0.7;
// among equal scores the later candidate wins. Absent when none scores above.
std::optional<size_t> closest_name(std::string_view name, std::span<const std::string_view> candidates);

}  // namespace gridspill
