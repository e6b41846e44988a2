// What a ZIP package without a workbook part holds instead, told after the
// missing part's message: an OpenDocument file, a Word document, a
// presentation or a binary workbook.
#pragma once

#include <string>

#include "workbook/archive.h"

namespace gridspill {

// "; the file is <what>, not an .xlsx workbook" when the package says what it
// is, by its mimetype entry or by the main part that [Content_Types].xml or
// _rels/.rels names; else "". Reads a few KiB of at most four entries, so a
// failure's message costs little whatever the package holds.
std::string other_document(const Archive& archive);

}  // namespace gridspill
