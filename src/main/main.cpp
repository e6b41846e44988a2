// The process entry: parse the command line, run the conversion, report an Error.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "arguments/arguments.h"
#include "error/error.h"
#include "gridspill/gridspill.h"
#include "gridspill/output.h"
#include "platform/processors.h"

int main(int argc, char** argv) {
  // A closed pipe then shows as a failed write (EPIPE), reported as a fatal stop.
  std::signal(SIGPIPE, SIG_IGN);

#ifdef GRIDSPILL_TEST_SEAMS
  // Only in the copy of this program that the tests build (the installed one
  // has no hidden switch): GRIDSPILL_TEST_PIECE=N hands the readers N bytes at
  // a time, so that runs can show that no seam changes a byte of the output.
  if (const char* piece = std::getenv("GRIDSPILL_TEST_PIECE"))
    gridspill::set_test_piece_size(std::strtoull(piece, nullptr, 10));
#endif

  const gridspill::Arguments arguments = gridspill::Arguments::parse(argc, argv);
  if (auto error = gridspill::gridspill(arguments)) {
    gridspill::flush_standard_output();
    gridspill::write_standard_error(gridspill::display(*error) + "\n");
    return 1;  // a reported Error is a failure: scripts must be able to tell
  }
  gridspill::flush_standard_output();
  return 0;
}
