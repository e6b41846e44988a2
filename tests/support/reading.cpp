// Test support for reads in process: workbooks read from fixtures, their
// failures, a short text for each cell's content, and the threads they run on.
#include "support/reading.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "platform/processors.h"
#include "workbook/cell_text.h"

namespace gridspill::test {

// The settings in force are saved in the initialisers, before the body replaces them; assigned
// after the setters they would hold the new values. Nested objects unwind correctly only when
// destroyed in reverse order.
Threads::Threads(unsigned threads, size_t piece) : threads_(thread_count()), piece_(test_piece_size()) {
  set_thread_count(threads);
  set_test_piece_size(piece);
}

Threads::~Threads() {
  set_thread_count(threads_);
  set_test_piece_size(piece_);
}

std::optional<ReaderError> read_parts(const Parts& parts, Workbook& workbook) {
  return read_workbook_from_memory(zip_bytes(parts), workbook);
}

Workbook read_ok(const Parts& parts) {
  Workbook workbook;
  std::optional<ReaderError> failure = read_parts(parts, workbook);
  // The description is streamed only when the expectation fails, so the empty optional of a good
  // read is never dereferenced. The test goes on and gets the workbook as the failed read left it.
  EXPECT_FALSE(failure.has_value()) << failure->description;
  return workbook;
}

Workbook read_ok(const BookFixture& book) { return read_ok(workbook_parts(book)); }

ReaderError read_failure(const Parts& parts) {
  Workbook workbook;
  std::optional<ReaderError> failure = read_parts(parts, workbook);
  EXPECT_TRUE(failure.has_value());
  // The substitute avoids reading an empty optional; the expectation above has already failed the
  // test, even if the caller expects Io.
  return failure.value_or(ReaderError{ReaderErrorKind::Io, "read succeeded"});
}

ReaderError read_failure(const BookFixture& book) { return read_failure(workbook_parts(book)); }

// One sheet named Sheet1 whose body is `body`.
BookFixture one_sheet(const std::string& body, const std::string& shared) {
  BookFixture book;
  book.sheets = {{"Sheet1", body}};
  book.shared_strings = shared;
  return book;
}

BookFixture cells(const std::string& row_xml, const std::string& shared) {
  return one_sheet("<sheetData><row r=\"1\">" + row_xml + "</row></sheetData>", shared);
}

// A short text for a content: P:text, R:run|run, N:number, B:true, E:index, -.
std::string describe(const Workbook& workbook, const SheetData& sheet, const CellEntry* cell) {
  // A null cell stays distinct from a Blank one, which gives "-".
  if (!cell) return "none";
  CellContent content = content_of(workbook, sheet, *cell);
  switch (content.kind) {
    case CellKind::Plain:
      return "P:" + std::string(content.text);
    case CellKind::Runs: {
      std::string text = "R:";
      for (size_t i = 0; i < content.runs.size(); ++i)
        text += (i ? "|" : "") + std::string(run_text(content, content.runs[i]));
      // Runs "ab" and "c" over the text "abc" give "R:ab|c=abc".
      return text + "=" + std::string(content.text);
    }
    case CellKind::Number: {
      // printf may write a NaN with a sign, so its text is fixed here.
      if (std::isnan(content.number)) return "N:nan";
      char buffer[64];
      // Seventeen significant digits tell any two doubles apart: 2.5 gives "N:2.5", but 0.1 gives
      // "N:0.10000000000000001".
      std::snprintf(buffer, sizeof buffer, "N:%.17g", content.number);
      return buffer;
    }
    case CellKind::Boolean:
      return content.boolean ? "B:true" : "B:false";
    case CellKind::ErrorValue:
      // The enumerator's number, so reordering the enum changes the expected texts.
      return "E:" + std::to_string(static_cast<int>(content.error));
    case CellKind::Blank:
      return "-";
  }
  return "?";
}

std::string describe_a1(const Workbook& workbook, size_t sheet, uint32_t column, uint32_t row) {
  // Sheets count from 0; an index past the end throws.
  const SheetData& data = workbook.sheets.at(sheet);
  return describe(workbook, data, find_cell(data, column, row));
}

void expect_kind(const ReaderError& failure, ReaderErrorKind kind, const std::string& begins) {
  EXPECT_EQ(failure.kind, kind) << failure.description;
  // A description shorter than `begins` compares unequal; an empty `begins` accepts any.
  EXPECT_EQ(failure.description.substr(0, begins.size()), begins) << failure.description;
}

std::string rels_of(const std::string& relationships) {
  // Inserted unescaped, so the caller passes well-formed XML.
  return "<Relationships xmlns=\"" + kPkgRel + "\">" + relationships + "</Relationships>";
}

}  // namespace gridspill::test
