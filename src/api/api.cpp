// The C interface (gridspill.h) over the reader and the field rows: every call
// guarded, so that no failure leaves it but as a status and a message.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "api/gridspill.h"
#include "arguments/arguments.h"
#include "error/error.h"
#include "gridspill/field_rows.h"
#include "gridspill/gridspill.h"
#include "gridspill/selection.h"
#include "platform/memory_budget.h"
#include "platform/processors.h"
#include "text/utf8.h"
#include "workbook/archive.h"
#include "workbook/parts.h"
#include "workbook/read_workbook.h"
#include "workbook/sheet_stream.h"

// Shared with its rows handles, so that either may be closed first.
// A sheet past the memory budget is measured, not kept, when the workbook is
// opened (Workbook::unkept): its rows read its cells again as they are
// pulled, through the archive its stream holds.
struct gridspill_workbook {
  std::shared_ptr<gridspill::Workbook> workbook = std::make_shared<gridspill::Workbook>();
  std::string opened;  // the path, or what the messages call the bytes
};

struct gridspill_rows {
  std::shared_ptr<const gridspill::Workbook> workbook;
  gridspill::Arguments arguments;  // viewed by the field rows
  std::unique_ptr<gridspill::FieldRows> rows;
  std::vector<gridspill_field> fields;
  std::string json;          // gridspill_next_rows_json's text, or the marshal bytes
  uint32_t marshal_key = 0;  // what the rows made ahead are formatted as: 1 values, 2 texts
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
    return fail(stop.out_of_memory ? GRIDSPILL_OUT_OF_MEMORY : GRIDSPILL_STOPPED, stop.message);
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

// `read(into, choices)` reads the workbook; `keep(handle)` keeps its source
// for the sheets not kept, when it would not last. `budget_mib`: the memory budget,
// GRIDSPILL_MEMORY's when unset.
template <typename Read, typename Keep>
gridspill_status open_workbook(const gridspill_options* options, std::optional<uint64_t> budget_mib,
                               gridspill_workbook** workbook, std::string_view opened, Read read, Keep keep) {
  if (!workbook) return fail(GRIDSPILL_INVALID_ARGUMENT, "No place for the workbook's handle");
  *workbook = nullptr;
  if (!valid(options)) return fail(GRIDSPILL_INVALID_ARGUMENT, "An option out of range");
  return guarded(options, [&] {
    auto opened_workbook = std::make_unique<gridspill_workbook>();
    opened_workbook->opened = opened;
    // The command line's rule for the sheet it converts, applied to every
    // sheet: one past the budget, by its part's declared size or by the cells
    // and texts it holds, is measured instead of kept.
    const gridspill::ReadChoices choices =
        gridspill::budget_choices(budget_mib ? *budget_mib : gridspill::memory_budget_mib());
    if (std::optional<gridspill::ReaderError> failure = read(*opened_workbook->workbook, choices))
      return read_failure(*failure, opened);
    if (!opened_workbook->workbook->unkept.empty()) keep(*opened_workbook);
    *workbook = opened_workbook.release();
    return GRIDSPILL_OK;
  });
}

// The measured sheets' streams moved onto `archive` (the same bytes, owned).
void rebase_streams(gridspill::Workbook& workbook, const std::shared_ptr<const gridspill::Archive>& archive) {
  for (std::shared_ptr<const gridspill::SheetStream>& stream : workbook.unkept) {
    auto moved = std::make_shared<gridspill::SheetStream>(*stream);
    moved->archive = archive;
    stream = std::move(moved);
  }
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
    opened->arguments.file = workbook->opened;
    const size_t position = static_cast<size_t>(sheet - workbook->workbook->sheets.data());
    const auto& unkept = workbook->workbook->unkept;
    const auto measured = std::partition_point(
        unkept.begin(), unkept.end(), [position](const auto& stream) { return stream->sheet < position; });
    if (measured != unkept.end() && (*measured)->sheet == position) {
      // Its cells read again as the rows are pulled, from a view of its own
      // whose stream is this sheet's: its records, the shared strings.
      auto alone = std::make_shared<gridspill::Workbook>();
      alone->shared_strings = workbook->workbook->shared_strings;
      alone->sheets.resize(position + 1);
      alone->sheets[position] = *sheet;
      alone->stream = *measured;
      sheet = &alone->sheets[position];
      opened->workbook = std::move(alone);
    }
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

// The JSON text of a batch of rows, written through a pointer into a buffer
// kept from call to call: a row's room is made once, not byte by byte.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& buffer) : buffer_(buffer) {}

  size_t size() const { return used_; }
  std::string_view text() const { return std::string_view(buffer_.data(), used_); }

  void row(std::span<const gridspill::RowField> fields, bool as_text) {
    size_t room = 2 + fields.size();
    for (const gridspill::RowField& field : fields)
      room += 6 * field.size + 12;  // \u00XX at worst, quotes, .0
    reserve(room);
    char* out = buffer_.data() + used_;
    *out++ = '[';
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) *out++ = ',';
      const gridspill::RowField& field = fields[i];
      if (as_text || field.kind == gridspill::FieldKind::Text) {
        out = string(out, field.text());
        continue;
      }
      switch (field.kind) {
        case gridspill::FieldKind::Number:
          out = number(out, field.text());
          break;
        case gridspill::FieldKind::Boolean:
          out = field.number != 0 ? put(out, "true") : put(out, "false");
          break;
        default:  // a blank, an error value
          out = put(out, "null");
      }
    }
    *out++ = ']';
    used_ = static_cast<size_t>(out - buffer_.data());
  }
  void put(char c) {
    reserve(1);
    buffer_[used_++] = c;
  }

 private:
  void reserve(size_t room) {
    if (buffer_.size() - used_ < room) buffer_.resize(std::max(buffer_.size() * 2, used_ + room));
  }
  static char* put(char* out, std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
  }
  // JSON's escapes for the characters a string cannot hold as they are.
  static char* string(char* out, std::string_view text) {
    *out++ = '"';
    for (const char c : text) {
      const unsigned char byte = static_cast<unsigned char>(c);
      if (byte >= 0x20 && c != '"' && c != '\\') {
        *out++ = c;
        continue;
      }
      static constexpr char kHex[] = "0123456789abcdef";
      *out++ = '\\';
      switch (c) {
        case '"':
        case '\\':
          *out++ = c;
          break;
        case '\n':
          *out++ = 'n';
          break;
        case '\r':
          *out++ = 'r';
          break;
        case '\t':
          *out++ = 't';
          break;
        default:
          out = put(out, "u00");
          *out++ = kHex[byte >> 4];
          *out++ = kHex[byte & 15];
      }
    }
    *out++ = '"';
    return out;
  }
  // A number's text as a JSON number that reads as a floating value.
  static char* number(char* out, std::string_view text) {
    if (text == "NaN") return put(out, "NaN");
    if (text == "inf") return put(out, "Infinity");
    if (text == "-inf") return put(out, "-Infinity");
    out = put(out, text);
    if (text.find('.') == std::string_view::npos) out = put(out, ".0");
    return out;
  }

  std::string& buffer_;
  size_t used_ = 0;
};

// A batch of rows in the serialization of CPython's marshal module, which
// marshal.loads turns into the rows' lists three times as fast as json.loads
// reads the same rows: lists, binary doubles, True, False, None and str.
class MarshalWriter {
 public:
  explicit MarshalWriter(std::string& buffer) : buffer_(buffer) {}

  size_t size() const { return used_; }
  std::string_view text() const { return std::string_view(buffer_.data(), used_); }

  // The outer list; its count is set by finish().
  void begin() {
    reserve(5);
    buffer_[used_] = '[';
    used_ += 5;
  }
  void finish(size_t rows) { count(buffer_.data() + 1, rows); }

  // Rows written by row() elsewhere.
  void append(std::string_view rows) {
    reserve(rows.size());
    std::memcpy(buffer_.data() + used_, rows.data(), rows.size());
    used_ += rows.size();
  }

  void row(std::span<const gridspill::RowField> fields, bool as_text) {
    size_t room = 5;
    for (const gridspill::RowField& field : fields) room += 3 * field.size + 9;  // a byte escaped: 3 bytes
    reserve(room);
    char* out = buffer_.data() + used_;
    *out++ = '[';
    out = count(out, fields.size());
    for (const gridspill::RowField& field : fields) {
      if (as_text || field.kind == gridspill::FieldKind::Text) {
        out = string(out, field.text());
        continue;
      }
      switch (field.kind) {
        case gridspill::FieldKind::Number:
          *out++ = 'g';
          std::memcpy(out, &field.number, 8);  // little-endian, as marshal writes it (the hosts built for)
          out += 8;
          break;
        case gridspill::FieldKind::Boolean:
          *out++ = field.number != 0 ? 'T' : 'F';
          break;
        default:  // a blank, an error value
          *out++ = 'N';
      }
    }
    used_ = static_cast<size_t>(out - buffer_.data());
  }

 private:
  static_assert(std::endian::native == std::endian::little);

  void reserve(size_t room) {
    if (buffer_.size() - used_ < room) buffer_.resize(std::max(buffer_.size() * 2, used_ + room));
  }
  static char* count(char* out, size_t n) {
    const uint32_t value = static_cast<uint32_t>(n);
    std::memcpy(out, &value, 4);
    return out + 4;
  }
  // ASCII as marshal's short ASCII form; other text as its UTF-8, each byte
  // that is no part of valid UTF-8 written as the lone surrogate U+DC80 to
  // U+DCFF that Python's surrogateescape gives it (marshal reads surrogates).
  static char* string(char* out, std::string_view text) {
    bool ascii = text.size() < 256;
    for (size_t i = 0; ascii && i < text.size(); ++i) ascii = static_cast<unsigned char>(text[i]) < 0x80;
    if (ascii) {
      *out++ = 'z';
      *out++ = static_cast<char>(text.size());
      std::memcpy(out, text.data(), text.size());
      return out + text.size();
    }
    *out++ = 'u';
    char* length = out;
    out += 4;
    const char* start = out;
    while (!text.empty()) {
      const size_t valid = gridspill::valid_utf8_prefix(text);
      std::memcpy(out, text.data(), valid);
      out += valid;
      text.remove_prefix(valid);
      if (text.empty()) break;
      out += gridspill::encode_utf8(0xDC00 + static_cast<unsigned char>(text[0]), out);
      text.remove_prefix(1);
    }
    count(length, static_cast<size_t>(out - start));
    return out;
  }

  std::string& buffer_;
  size_t used_ = 0;
};

gridspill_status open_path(const char* path, const gridspill_options* options,
                           std::optional<uint64_t> budget_mib, gridspill_workbook** workbook) {
  if (!path) return fail(GRIDSPILL_INVALID_ARGUMENT, "A null path");
  return open_workbook(
      options, budget_mib, workbook, path,
      [&](gridspill::Workbook& into, const gridspill::ReadChoices& choices) {
        return gridspill::read_workbook(path, into, choices);
      },
      [](gridspill_workbook&) {});
}

// An archive over bytes it keeps.
struct OwnedArchive {
  std::string bytes;  // before the archive, which reads them until it goes
  gridspill::Archive archive;
};

gridspill_status open_bytes(const void* bytes, size_t size, const gridspill_options* options,
                            std::optional<uint64_t> budget_mib, gridspill_workbook** workbook) {
  if (!bytes && size > 0) return fail(GRIDSPILL_INVALID_ARGUMENT, "Null bytes");
  const std::string_view view(bytes ? static_cast<const char*>(bytes) : "", size);
  return open_workbook(
      options, budget_mib, workbook, "the workbook's bytes",
      [&](gridspill::Workbook& into, const gridspill::ReadChoices& choices) {
        return gridspill::read_workbook_from_memory(view, into, choices);
      },
      [&](gridspill_workbook& handle) {
        // The caller's bytes live only during the call: the measured sheets'
        // streams read a copy, which their archive keeps.
        auto owned = std::make_shared<OwnedArchive>();
        owned->bytes.assign(view);
        // The bytes opened a moment ago: only memory can fail here.
        if (owned->archive.open_memory(owned->bytes)) throw std::bad_alloc();
        rebase_streams(*handle.workbook, std::shared_ptr<const gridspill::Archive>(owned, &owned->archive));
      });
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
  return open_path(path, options, std::nullopt, workbook);
}

gridspill_status gridspill_open_bytes(const void* bytes, size_t size, const gridspill_options* options,
                                      gridspill_workbook** workbook) {
  return open_bytes(bytes, size, options, std::nullopt, workbook);
}

gridspill_status gridspill_open_path_with_budget(const char* path, const gridspill_options* options,
                                                 uint64_t memory_mib, gridspill_workbook** workbook) {
  return open_path(path, options, memory_mib, workbook);
}

gridspill_status gridspill_open_bytes_with_budget(const void* bytes, size_t size,
                                                  const gridspill_options* options, uint64_t memory_mib,
                                                  gridspill_workbook** workbook) {
  return open_bytes(bytes, size, options, memory_mib, workbook);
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
    JsonWriter out(rows->json);
    out.put('[');
    size_t count = 0;
    while (out.size() < budget && rows->rows->next()) {
      if (count++ > 0) out.put(',');
      out.row(rows->rows->fields(), as_text != 0);
    }
    out.put(']');
    *json = out.text().data();
    *length = out.size();
    return count > 0 ? GRIDSPILL_ROW : GRIDSPILL_DONE;
  });
}

gridspill_status gridspill_next_rows_marshal(gridspill_rows* rows, size_t budget, int as_text,
                                             const char** data, size_t* length) {
  if (!rows || !data || !length) return fail(GRIDSPILL_INVALID_ARGUMENT, "A null rows handle or result");
  return guarded(nullptr, [&] {
    // The rows made ahead on helper threads are written there too, batch by batch.
    const uint32_t key = as_text != 0 ? 2 : 1;
    if (rows->marshal_key != key) {
      rows->marshal_key = key;
      rows->rows->format_ahead(key, std::make_shared<const gridspill::FieldRows::BatchFormat>(
                                        [texts = as_text != 0](std::span<const gridspill::RowField> fields,
                                                               size_t count, std::string& bytes) {
                                          MarshalWriter batch(bytes);
                                          const size_t columns = count > 0 ? fields.size() / count : 0;
                                          for (size_t row = 0; row < count; ++row)
                                            batch.row(fields.subspan(row * columns, columns), texts);
                                          bytes.resize(batch.size());
                                        }));
    }
    MarshalWriter out(rows->json);
    out.begin();
    size_t count = 0;
    std::string_view made;
    size_t made_rows = 0;
    while (out.size() < budget) {
      if (rows->rows->next_formatted(key, made, made_rows)) {
        out.append(made);
        count += made_rows;
        continue;
      }
      if (!rows->rows->next()) break;
      out.row(rows->rows->fields(), as_text != 0);
      ++count;
    }
    out.finish(count);
    *data = out.text().data();
    *length = out.size();
    return count > 0 ? GRIDSPILL_ROW : GRIDSPILL_DONE;
  });
}

void gridspill_close_rows(gridspill_rows* rows) { delete rows; }

}  // extern "C"
