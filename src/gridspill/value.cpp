// Placeholder until the conversion lands.
#include "gridspill/value.h"
namespace gridspill {
std::string_view get_value(const CellContent& c, ValueBuffer&) { return c.text; }
size_t number_text(double, char* out) { out[0] = '0'; return 1; }
}  // namespace gridspill
