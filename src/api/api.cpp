// The C interface (gridspill.h) over the reader and the field rows: every call
// guarded, so that no failure leaves it but as a status and a message.
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "api/gridspill.h"
#include "arguments/arguments.h"
#include "error/error.h"
#include "gridspill/field_rows.h"
#include "gridspill/selection.h"
#include "platform/processors.h"
#include "workbook/parts.h"
#include "workbook/read_workbook.h"

// Shared with its rows handles, so that either may be closed first.
struct gridspill_workbook {
  std::shared_ptr<gridspill::Workbook> workbook = std::make_shared<gridspill::Workbook>();
};

struct gridspill_rows {
  std::shared_ptr<const gridspill::Workbook> workbook;
  gridspill::Arguments arguments;  // viewed by the field rows
  std::unique_ptr<gridspill::FieldRows> rows;
  std::vector<gridspill_field> fields;
  std::string json;  // gridspill_next_rows_json's text
};

namespace {

using gridspill::Arguments;

thread_local std::string last_message;

gridspill_status fail(gridspill_status status, std::string_view message) {
  try {
    last_message.assign(message);
  } catch (const std::bad_alloc&) {
    last_message.clear();  // too little memory even for the message: the status tells
  }
  return status;
}

constexpr std::string_view kOutOfMemory = "Out of memory";

// Runs `body` with the thread count of `options`, fatal stops raised and
// caught here, and memory running out turned into its status.
template <typename Body>
gridspill_status guarded(const gridspill_options* options, Body body) {
  try {
    gridspill::FatalStopsRaise raise;
    gridspill::ScopedThreadCount threads(options ? options->threads : 0);
    return body();
  } catch (const gridspill::FatalStop& stop) {
    return fail(GRIDSPILL_STOPPED, stop.message);
  } catch (const std::bad_alloc&) {
    return fail(GRIDSPILL_OUT_OF_MEMORY, kOutOfMemory);
  } catch (...) {
    return fail(GRIDSPILL_STOPPED, "Internal error");
  }
}

bool valid(const gridspill_options* options) {
  return !options ||
         (options->include_hidden >= 0 && options->include_hidden <= 3 && options->fill_merged >= 0 &&
          options->fill_merged <= 3 && options->trim >= 0 && options->trim <= 3);
}

// A read's failure as the command line tells it: "Can't open " + what was
// opened + ": " + the reader's description, or a stop's own message.
gridspill_status read_failure(const gridspill::ReaderError& failure, std::string_view opened) {
  if (failure.kind == gridspill::ReaderErrorKind::Stop)
    return fail(GRIDSPILL_UNREADABLE, failure.description);
  const std::string message = "Can't open " + std::string(opened) + ": " + failure.description;
  if (failure.description == gridspill::out_of_memory().description)
    return fail(GRIDSPILL_OUT_OF_MEMORY, message);
  return fail(GRIDSPILL_UNREADABLE, message);
}

template <typename Read>
gridspill_status open_workbook(const gridspill_options* options, gridspill_workbook** workbook,
                               std::string_view opened, Read read) {
  if (!workbook) return fail(GRIDSPILL_INVALID_ARGUMENT, "No place for the workbook's handle");
  *workbook = nullptr;
  if (!valid(options)) return fail(GRIDSPILL_INVALID_ARGUMENT, "An option out of range");
  return guarded(options, [&] {
    auto opened_workbook = std::make_unique<gridspill_workbook>();
    if (std::optional<gridspill::ReaderError> failure = read(*opened_workbook->workbook))
      return read_failure(*failure, opened);
    *workbook = opened_workbook.release();
    return GRIDSPILL_OK;
  });
}

Arguments arguments_of(const gridspill_options* options) {
  Arguments arguments;
  if (!options) return arguments;
  static constexpr gridspill::IncludeHidden kHidden[] = {
      gridspill::IncludeHidden::none, gridspill::IncludeHidden::rows, gridspill::IncludeHidden::columns,
      gridspill::IncludeHidden::both};
  static constexpr gridspill::FillMergedCells kFill[] = {
      gridspill::FillMergedCells::none, gridspill::FillMergedCells::horizontal,
      gridspill::FillMergedCells::vertical, gridspill::FillMergedCells::both};
  static constexpr gridspill::TrimSpaces kTrim[] = {gridspill::TrimSpaces::none, gridspill::TrimSpaces::start,
                                                    gridspill::TrimSpaces::end, gridspill::TrimSpaces::both};
  arguments.include_hidden = kHidden[options->include_hidden];
  arguments.fill_merged_cells = kFill[options->fill_merged];
  arguments.trim = kTrim[options->trim];
  arguments.skip_rows = options->skip_rows;
  return arguments;
}

gridspill_status open_rows(gridspill_workbook* workbook, const gridspill::SheetData* sheet,
                           const gridspill_options* options, gridspill_rows** rows) {
  return guarded(options, [&] {
    if (!sheet) return fail(GRIDSPILL_NO_SUCH_SHEET, "cannot open sheet");
    auto opened = std::make_unique<gridspill_rows>();
    opened->workbook = workbook->workbook;
    opened->arguments = arguments_of(options);
    if (std::optional<gridspill::Error> error =
            gridspill::FieldRows::open(opened->arguments, *opened->workbook, *sheet, opened->rows))
      return fail(GRIDSPILL_TOO_FEW_ROWS, error->message);
    *rows = opened.release();
    return GRIDSPILL_OK;
  });
}

bool check_rows_call(gridspill_workbook* workbook, const gridspill_options* options, gridspill_rows** rows) {
  if (rows) *rows = nullptr;
  if (!workbook || !rows) {
    fail(GRIDSPILL_INVALID_ARGUMENT, "A null workbook or no place for the rows' handle");
    return false;
  }
  if (!valid(options)) {
    fail(GRIDSPILL_INVALID_ARGUMENT, "An option out of range");
    return false;
  }
  return true;
}

gridspill_kind kind_of(gridspill::FieldKind kind) {
  switch (kind) {
    case gridspill::FieldKind::Text:
      return GRIDSPILL_TEXT;
    case gridspill::FieldKind::Number:
      return GRIDSPILL_NUMBER;
    case gridspill::FieldKind::Boolean:
      return GRIDSPILL_BOOLEAN;
    case gridspill::FieldKind::ErrorValue:
      return GRIDSPILL_ERROR;
    case gridspill::FieldKind::Blank:
      break;
  }
  return GRIDSPILL_BLANK;
}

// JSON's escapes for the characters a string cannot hold as they are.
void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  size_t from = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + from, i - from);
    from = i + 1;
    static constexpr char kHex[] = "0123456789abcdef";
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
  }
  out.append(text.data() + from, text.size() - from);
  out += '"';
}

// A number's text as a JSON number that reads as a floating value.
void append_json_number(std::string& out, std::string_view text) {
  if (text == "NaN") {
    out += "NaN";
  } else if (text == "inf") {
    out += "Infinity";
  } else if (text == "-inf") {
    out += "-Infinity";
  } else {
    out += text;
    if (text.find('.') == std::string_view::npos) out += ".0";
  }
}

void append_json_row(std::string& out, std::span<const gridspill::RowField> fields, bool as_text) {
  out += '[';
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    const gridspill::RowField& field = fields[i];
    if (as_text) {
      append_json_string(out, field.text());
      continue;
    }
    switch (field.kind) {
      case gridspill::FieldKind::Text:
        append_json_string(out, field.text());
        break;
      case gridspill::FieldKind::Number:
        append_json_number(out, field.text());
        break;
      case gridspill::FieldKind::Boolean:
        out += field.number != 0 ? "true" : "false";
        break;
      case gridspill::FieldKind::ErrorValue:
      case gridspill::FieldKind::Blank:
        out += "null";
        break;
    }
  }
  out += ']';
}

}  // namespace

extern "C" {

const char* gridspill_version(void) { return GRIDSPILL_VERSION_STRING; }

const char* gridspill_message(void) { return last_message.c_str(); }

void gridspill_options_init(gridspill_options* options) {
  if (!options) return;
  *options = gridspill_options{GRIDSPILL_HIDDEN_NONE, GRIDSPILL_FILL_NONE, GRIDSPILL_TRIM_NONE, 0, 0};
}

gridspill_status gridspill_open_path(const char* path, const gridspill_options* options,
                                     gridspill_workbook** workbook) {
  if (!path) return fail(GRIDSPILL_INVALID_ARGUMENT, "A null path");
  return open_workbook(options, workbook, path,
                       [&](gridspill::Workbook& into) { return gridspill::read_workbook(path, into); });
}

gridspill_status gridspill_open_bytes(const void* bytes, size_t size, const gridspill_options* options,
                                      gridspill_workbook** workbook) {
  if (!bytes && size > 0) return fail(GRIDSPILL_INVALID_ARGUMENT, "Null bytes");
  const std::string_view view(bytes ? static_cast<const char*>(bytes) : "", size);
  return open_workbook(options, workbook, "the workbook's bytes", [&](gridspill::Workbook& into) {
    return gridspill::read_workbook_from_memory(view, into);
  });
}

void gridspill_close(gridspill_workbook* workbook) { delete workbook; }

size_t gridspill_sheet_count(const gridspill_workbook* workbook) {
  return workbook ? workbook->workbook->sheets.size() : 0;
}

const char* gridspill_sheet_name(const gridspill_workbook* workbook, size_t position, size_t* length) {
  if (!workbook || position >= workbook->workbook->sheets.size()) return nullptr;
  const std::string& name = workbook->workbook->sheets[position].name;
  if (length) *length = name.size();
  return name.c_str();
}

gridspill_status gridspill_open_rows(gridspill_workbook* workbook, const char* sheet,
                                     const gridspill_options* options, gridspill_rows** rows) {
  if (!check_rows_call(workbook, options, rows)) return GRIDSPILL_INVALID_ARGUMENT;
  if (!sheet) return fail(GRIDSPILL_INVALID_ARGUMENT, "A null sheet");
  return open_rows(workbook, gridspill::select_sheet(*workbook->workbook, sheet), options, rows);
}

gridspill_status gridspill_open_rows_at(gridspill_workbook* workbook, size_t position,
                                        const gridspill_options* options, gridspill_rows** rows) {
  if (!check_rows_call(workbook, options, rows)) return GRIDSPILL_INVALID_ARGUMENT;
  const auto& sheets = workbook->workbook->sheets;
  return open_rows(workbook, position < sheets.size() ? &sheets[position] : nullptr, options, rows);
}

gridspill_status gridspill_next_row(gridspill_rows* rows, gridspill_row* row) {
  if (!rows || !row) return fail(GRIDSPILL_INVALID_ARGUMENT, "A null rows handle or row");
  return guarded(nullptr, [&] {
    if (!rows->rows->next()) return GRIDSPILL_DONE;
    const std::span<const gridspill::RowField> fields = rows->rows->fields();
    rows->fields.resize(fields.size());
    for (size_t i = 0; i < fields.size(); ++i)
      rows->fields[i] =
          gridspill_field{fields[i].data, fields[i].size, kind_of(fields[i].kind), fields[i].number};
    *row = gridspill_row{rows->rows->row(), rows->rows->line(), fields.size(), rows->fields.data()};
    return GRIDSPILL_ROW;
  });
}

gridspill_status gridspill_next_rows_json(gridspill_rows* rows, size_t budget, int as_text, const char** json,
                                          size_t* length) {
  if (!rows || !json || !length) return fail(GRIDSPILL_INVALID_ARGUMENT, "A null rows handle or result");
  return guarded(nullptr, [&] {
    std::string& out = rows->json;
    out.clear();
    out += '[';
    size_t count = 0;
    while (out.size() < budget && rows->rows->next()) {
      if (count++ > 0) out += ',';
      append_json_row(out, rows->rows->fields(), as_text != 0);
    }
    out += ']';
    *json = out.data();
    *length = out.size();
    return count > 0 ? GRIDSPILL_ROW : GRIDSPILL_DONE;
  });
}

void gridspill_close_rows(gridspill_rows* rows) { delete rows; }

}  // extern "C"
