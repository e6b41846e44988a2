// UTF-8 helpers for command-line arguments, which arrive as raw bytes: checks,
// decoding of single scalar values, and the lossy form shown in reports.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "workbook/utf8.h"

namespace gridspill {

// Length of the longest prefix of `bytes` that is well-formed UTF-8.
size_t valid_utf8_prefix(std::string_view bytes);

// Decodes the scalar value that starts `bytes`. Returns its length in bytes,
// or 0 when `bytes` is empty or does not start with a well-formed sequence.
size_t decode_scalar(std::string_view bytes, char32_t* scalar);

// `bytes` with each ill-formed sequence (its maximal subpart) shown as U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The scalar values of well-formed `text`.
std::u32string to_scalars(std::string_view text);

}  // namespace gridspill
