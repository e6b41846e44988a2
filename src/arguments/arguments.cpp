// Placeholder until the command line lands.
#include "arguments/arguments.h"
#include <cstdlib>
namespace gridspill {
std::string_view to_text(FillMergedCells) { return "none"; }
std::string_view to_text(IncludeHidden) { return "none"; }
std::string_view to_text(TrimSpaces) { return "none"; }
std::string_view to_text(NumberRows) { return "none"; }
Arguments Arguments::parse(int argc, char** argv) {
  Arguments a;
  if (argc < 2) std::exit(2);
  a.file = argv[1];
  return a;
}
}  // namespace gridspill
