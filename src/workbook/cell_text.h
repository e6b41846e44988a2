// classify_text: the reader's classification of a value text.
#pragma once

#include <string_view>

#include "workbook/workbook.h"

namespace gridspill {

// Blank, Boolean, Plain (text is the given view), ErrorValue or Number.
// Never fails.
CellContent classify_text(std::string_view text);

}  // namespace gridspill
