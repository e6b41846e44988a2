// The process entry: parse the command line, run the conversion on the
// process's standard streams, report an Error.
#include <cstdlib>

#include "arguments/arguments.h"
#include "error/error.h"
#include "gridspill/gridspill.h"
#include "gridspill/output.h"
#include "platform/platform.h"
#include "platform/processors.h"

int main(int argc, char** argv) {
  // A closed pipe then shows as a failed write (EPIPE), reported as a fatal stop.
  gridspill::platform::ignore_closed_pipe_signal();
  // Out of memory where no code names what it was doing is a fatal stop too.
  gridspill::stop_on_uncaught_out_of_memory();

#ifdef GRIDSPILL_TEST_SEAMS
  // Only in the copy of this program that the tests build (the installed one
  // has no hidden switch): GRIDSPILL_TEST_PIECE=N hands the readers N bytes at
  // a time, so that runs can show that no seam changes a byte of the output.
  if (const char* piece = std::getenv("GRIDSPILL_TEST_PIECE"))
    gridspill::set_test_piece_size(std::strtoull(piece, nullptr, 10));
#endif

  const gridspill::Arguments arguments = gridspill::Arguments::parse(argc, argv);
  gridspill::Output output = gridspill::Output::standard_streams();
  output.flush_on_fatal_stop();
  if (auto error = gridspill::gridspill(arguments, output)) {
    output.write_error(gridspill::display(*error) + "\n");
    return 1;  // a reported Error is a failure: scripts must be able to tell
  }
  output.flush();
  return 0;
}
