// Placeholder until the conversion lands.
#include "gridspill/gridspill.h"
namespace gridspill {
std::optional<Error> gridspill(const Arguments&) { return std::nullopt; }
}  // namespace gridspill
