// Error: a failure of the conversion that the user can act on, and fatal_stop,
// the one way the program ends when it cannot go on.
#pragma once

#include <string>
#include <string_view>

namespace gridspill {

// A failure the user is told about: the message is all of it (no code, no cause).
struct Error {
  std::string message;  // without the "Error: " prefix and without a line end

  static Error make(std::string_view message) { return Error{std::string(message)}; }
};

// The display form: "Error: " followed by the message, no line end. Control
// characters of the message are shown in notation (text/control_notation.h),
// so the form is one line and cannot drive a terminal.
std::string display(const Error& error);

// Ends the process at once with status 101 after writing `message` on standard
// error, its control characters in notation as in the display of an Error.
// Buffered standard output is flushed first, so what was written stays
// written and comes before the report. Ending the process it allocates
// nothing (the stop may be for memory); a second thread that stops meanwhile
// waits for the first's end.
[[noreturn]] void fatal_stop(std::string_view message);

// What fatal_stop throws, instead of ending the process, on a thread inside a
// FatalStopsRaise scope: the library turns it into a returned status.
struct FatalStop {
  std::string message;
  bool out_of_memory = false;  // out_of_memory_stop's
};

// While it lives, fatal_stop on this thread throws FatalStop: a library call
// never ends the process that made it. Scopes nest.
class FatalStopsRaise {
 public:
  FatalStopsRaise();
  ~FatalStopsRaise();
  FatalStopsRaise(const FatalStopsRaise&) = delete;
  FatalStopsRaise& operator=(const FatalStopsRaise&) = delete;
};

// The fatal stop for an allocation that failed: "Cannot allocate memory (os
// error 12, out of memory)", then " " + `doing` when given ("while converting
// the sheet"), the reader's words for the same stop. Allocates nothing.
[[noreturn]] void out_of_memory_stop(std::string_view doing = {});

// From here on, an exception that nothing catches, on any thread, ends in
// out_of_memory_stop when it is std::bad_alloc, not in the runtime's abort;
// any other keeps the runtime's report. For the process's entry: the code
// catches out of memory where it can name what it was doing, and this is
// the floor under it.
void stop_on_uncaught_out_of_memory();

// Registers the flush that fatal_stop runs before it reports, called with
// `context` (the output the process writes registers itself here). Only one
// hook is kept; nullptr removes it.
void set_fatal_stop_flush(void (*flush)(void* context), void* context);

// The context of the registered flush, or nullptr.
void* fatal_stop_flush_context();

}  // namespace gridspill
