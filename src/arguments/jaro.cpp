// Jaro similarity: matches within half the longer length, transpositions
// counted over the matched characters in order.
#include "arguments/jaro.h"

#include <algorithm>
#include <string>
#include <vector>

#include "text/utf8.h"

namespace gridspill {

// Scores how alike two texts are and picks the best-scoring name from a list. Texts are compared
// as Unicode scalars, not bytes, so a multi-byte character counts once. closest_name scores each
// candidate this way and returns a position, which the caller must map back to its own list.
double jaro_similarity(std::string_view a_text, std::string_view b_text) {
  const std::u32string a = to_scalars(a_text), b = to_scalars(b_text);
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  const size_t longer = std::max(a.size(), b.size());
  // The guard keeps size_t from wrapping when the longer text has one character; lengths 4 and 5
  // both give a range of 1.
  const size_t range = longer / 2 > 0 ? longer / 2 - 1 : 0;
  std::vector<bool> a_matched(a.size()), b_matched(b.size());
  size_t matches = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    size_t low = i > range ? i - range : 0;
    size_t high = std::min(b.size(), i + range + 1);
    for (size_t j = low; j < high; ++j) {
      if (!b_matched[j] && a[i] == b[j]) {
        a_matched[i] = b_matched[j] = true;
        ++matches;
        break;
      }
    }
  }
  if (matches == 0) return 0.0;
  size_t half_transpositions = 0;
  // Each match marked one character on both sides, so the unbounded search for the next matched
  // character of b cannot run past its end.
  for (size_t i = 0, j = 0; i < a.size(); ++i) {
    if (!a_matched[i]) continue;
    while (!b_matched[j]) ++j;
    if (a[i] != b[j]) ++half_transpositions;
    ++j;
  }
  const double m = static_cast<double>(matches);
  const double t = static_cast<double>(half_transpositions) / 2.0;
  return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) + (m - t) / m) / 3.0;
}

std::optional<size_t> closest_name(std::string_view name, std::span<const std::string_view> candidates) {
  std::optional<size_t> best;
  double best_score = 0.0;
  for (size_t i = 0; i < candidates.size(); ++i) {
    double score = jaro_similarity(name, candidates[i]);
    if (score > 0.7 && (!best || score >= best_score)) {  // ">=": the later one wins a tie
      best = i;
      best_score = score;
    }
  }
  return best;
}

}  // namespace gridspill
