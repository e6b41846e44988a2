// Buffered standard output and unbuffered standard error. A failed write is a
// fatal stop naming the stream and the system's error.
#pragma once

#include <cstddef>
#include <string_view>

namespace gridspill {

// Appends to the standard output buffer, writing it out when full.
void write_standard_output(std::string_view text);
void write_standard_output(char byte);

// Writes out whatever the buffer holds.
void flush_standard_output();

// Flushes standard output, then writes `text` on standard error at once.
void write_standard_error(std::string_view text);

}  // namespace gridspill
