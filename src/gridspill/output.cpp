// Placeholder until the conversion lands.
#include "gridspill/output.h"
#include <unistd.h>
namespace gridspill {
void write_standard_output(std::string_view text) { (void)!::write(1, text.data(), text.size()); }
void write_standard_output(char byte) { (void)!::write(1, &byte, 1); }
void flush_standard_output() {}
void write_standard_error(std::string_view text) { (void)!::write(2, text.data(), text.size()); }
}  // namespace gridspill
