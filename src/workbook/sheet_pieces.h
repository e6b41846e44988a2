// A large worksheet part read in pieces on several threads: its text cut at
// row starts, the pieces read speculatively and joined when each one went on
// exactly where the one before it stopped.
#pragma once

#include <string_view>

#include "workbook/sheet_reader.h"

namespace gridspill {

// Whether read_sheet_in_pieces is worth trying for part `part` of `sheet`.
bool worth_pieces(const SheetContext& context, std::string_view part, const SheetData& sheet,
                  const SheetLinks& links);

// Reads `part` into the empty `sheet` and `links` in pieces: true with the
// view that read_sheet_part gives. False, leaving them to be emptied, when a
// piece failed or could not be joined, or the text could not be cut: the
// part is then read whole, which gives its exact failure.
bool read_sheet_in_pieces(const SheetContext& context, std::string_view part, SheetData& sheet,
                          SheetLinks& links);

}  // namespace gridspill
