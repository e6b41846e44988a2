// The process entry: parse the command line, run the conversion on the
// process's standard streams, report an Error.
#include "arguments/arguments.h"
#include "error/error.h"
#include "gridspill/gridspill.h"
#include "gridspill/output.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  // A closed pipe then shows as a failed write (EPIPE), reported as a fatal stop.
  gridspill::platform::ignore_closed_pipe_signal();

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
