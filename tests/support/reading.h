// Test support for reads in process: workbooks read from fixtures, the
// failures they end in, a short text for each cell's content, and the
// threads they run on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "support/fixture.h"
#include "workbook/read_workbook.h"
#include "workbook/workbook.h"

namespace gridspill::test {

inline const std::string kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline const std::string kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline const std::string kPkgRel = "http://schemas.openxmlformats.org/package/2006/relationships";
inline const std::string kWorksheetType = kRel + "/worksheet";

// The thread count and the test piece size (set_test_piece_size) while it
// lives, those before it put back after.
class Threads {
 public:
  Threads(unsigned threads, size_t piece);
  ~Threads();
  Threads(const Threads&) = delete;
  Threads& operator=(const Threads&) = delete;

 private:
  unsigned threads_;
  size_t piece_;
};

std::optional<ReaderError> read_parts(const Parts& parts, Workbook& workbook);

// The workbook read, with a test failure when the read fails.
Workbook read_ok(const Parts& parts);
Workbook read_ok(const BookFixture& book);

// The read's failure, with a test failure when the read succeeds.
ReaderError read_failure(const Parts& parts);
ReaderError read_failure(const BookFixture& book);

// One sheet named Sheet1 whose body is `body`.
BookFixture one_sheet(const std::string& body, const std::string& shared = "");

// One sheet whose first row holds `row_xml`.
BookFixture cells(const std::string& row_xml, const std::string& shared = "");

// A short text for a content: P:text, R:run|run=text, N:number, B:true, E:index, -.
std::string describe(const Workbook& workbook, const SheetData& sheet, const CellEntry* cell);
std::string describe_a1(const Workbook& workbook, size_t sheet = 0, uint32_t column = 1, uint32_t row = 1);

// Expects `failure` of `kind` with a description that begins with `begins`.
void expect_kind(const ReaderError& failure, ReaderErrorKind kind, const std::string& begins);

// A relationships part holding `relationships`.
std::string rels_of(const std::string& relationships);

}  // namespace gridspill::test
