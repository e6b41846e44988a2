// The reader of the shared string table into SharedStrings, and what each
// entry makes of a cell that refers to it.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "workbook/archive.h"
#include "workbook/reader_error.h"
#include "workbook/workbook.h"

namespace gridspill {

// Reads the shared string part named `part` into `strings`. With
// `common_shapes`, entries of the usual shape are read in place, the rest by
// the tokenizer; without, every element goes through the tokenizer (the same
// table, or the same failure). With `checked_only`, the table is read with
// every check but not kept, for a read that keeps no sheet: `strings` stays
// empty and `checked_only` gets each entry's kind, as shared_string_kinds
// gives them of the table kept.
std::optional<ReaderError> read_shared_strings(const Archive& archive, std::string_view part,
                                               SharedStrings& strings, bool common_shapes,
                                               std::vector<StoredKind>* checked_only = nullptr);

// What each entry of a table makes of a cell that refers to it, one StoredKind
// per entry (the shared_kinds a sheet's reading looks up).
std::vector<StoredKind> shared_string_kinds(const SharedStrings& strings);

}  // namespace gridspill
