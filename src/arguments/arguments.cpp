// Arguments::parse: the process's command line and environment fed to the
// parse, its reply written and the process ended.
#include "arguments/arguments.h"

#include <cstdlib>
#include <vector>

#include "arguments/parse.h"

namespace gridspill {

Arguments Arguments::parse(int argc, char** argv) {
  std::vector<std::string_view> command_line(argv, argv + (argc > 0 ? argc : 0));
  Environment environment = read_environment();
  ParseOutcome outcome = parse_command_line(command_line, environment);
  if (auto* record = std::get_if<Arguments>(&outcome)) return std::move(*record);
  Reply reply = std::move(std::get<Reply>(outcome));
  if (reply.coloured && !prepare_for_styles(reply.stream)) {
    environment.no_color = "1";  // a console without ANSI processing gets the plain text
    reply = std::move(std::get<Reply>(parse_command_line(command_line, environment)));
  }
  write_ignoring_failure(reply.stream, reply.text);
  std::exit(reply.status);
}

}  // namespace gridspill
