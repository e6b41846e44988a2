// read_workbook: from the path of an .xlsx file to the complete Workbook view.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "workbook/reader_error.h"
#include "workbook/workbook.h"

namespace gridspill {

// How the sheets are read.
struct ReadChoices {
  // The common row and cell shapes in place (the usual reading), or every
  // element through the tokenizer. Both give the same view or the same
  // failure; the switch is there to prove it.
  bool common_shapes = true;
  // Given the sheet list (the sheets' names, nothing else read yet), the
  // position of the one sheet whose contents are kept, or none. Every other
  // sheet is read with the same checks and failures and left with its name
  // alone; with none kept, the shared strings are checked and not kept either.
  // Unset: every sheet is kept.
  std::function<std::optional<size_t>(const Workbook&)> kept_sheet;
  // A sheet kept is measured instead when its one part declares this many
  // bytes or more; never when unset. Without kept_sheet (every sheet kept),
  // also each sheet past the first ones, in order, whose parts declare fewer
  // bytes than this together. The measure of kept_sheet's sheet goes to
  // Workbook::stream; without kept_sheet, each sheet's goes to Workbook::unkept.
  std::optional<uint64_t> stream_from;
  // With stream_from: a sheet kept is measured instead once its cells and
  // texts pass this many bytes, whatever its part declared.
  std::optional<uint64_t> keep_at_most;
};

// Reads the workbook at `path` (opened read-only) into `workbook`. Returns the
// failure, if any; `workbook` is then in an unspecified state.
std::optional<ReaderError> read_workbook(const std::string& path, Workbook& workbook,
                                         ReadChoices choices = {});

// The same from the bytes of an archive in memory (tests and fuzzing).
std::optional<ReaderError> read_workbook_from_memory(std::string_view bytes, Workbook& workbook,
                                                     ReadChoices choices = {});

}  // namespace gridspill
