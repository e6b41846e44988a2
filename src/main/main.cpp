// The process entry: parse the command line, run the conversion, report an Error.
#include <csignal>
#include <cstdio>

#include "arguments/arguments.h"
#include "error/error.h"
#include "gridspill/gridspill.h"
#include "gridspill/output.h"

int main(int argc, char** argv) {
  // A closed pipe then shows as a failed write (EPIPE), reported as a fatal stop.
  std::signal(SIGPIPE, SIG_IGN);

  const gridspill::Arguments arguments = gridspill::Arguments::parse(argc, argv);
  if (auto error = gridspill::gridspill(arguments)) {
    gridspill::flush_standard_output();
    gridspill::write_standard_error(gridspill::display(*error) + "\n");
    return 1;  // a reported Error is a failure: scripts must be able to tell
  }
  gridspill::flush_standard_output();
  return 0;
}
