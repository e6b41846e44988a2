// The command line end to end through the built binary: the help page and the
// refusal reports on their streams, with their exit statuses, colour and the
// program name taken from argv[0]. Each run ends before any workbook is read.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "arguments/report.h"
#include "support/fixture.h"

namespace gridspill {
namespace {

using test::run_gridspill;

// Built by the project's own renderer, so comparing with it shows that the binary prints this page
// unchanged, not that its wording is right; the literal checks at the end of the help test cover
// that. The flag is colour, off here.
std::string plain_help() { return help_page({"gridspill", false}); }

TEST(CommandLine, HelpOnStandardOutput) {
  // Help is honoured wherever parsing reaches it: after options that took their values, without a
  // file, and before an unknown `-x` further on. A `-h` standing where `-w` needs its value is a
  // different matter: the report cases expect an error there.
  const std::vector<std::string> asks[] = {
      {"-h"}, {"--help"}, {"-s", ",", "-t", "end", "--help"}, {"-l", "-h"}, {"book.xlsx", "-h", "-x"},
  };
  for (const auto& args : asks) {
    test::RunResult run = run_gridspill(args);
    EXPECT_EQ(run.status, 0) << args[0];
    EXPECT_EQ(run.out, plain_help()) << args[0];
    EXPECT_EQ(run.err, "") << args[0];
  }
  // The page itself, as users read it.
  test::RunResult run = run_gridspill({"-h"});
  EXPECT_EQ(run.out.substr(0, run.out.find('\n')), "Usage: gridspill [OPTIONS] <FILE>");
  // The page shows the default as a backslash and an `n`, two characters, not as a real line
  // break.
  EXPECT_NE(run.out.find("          change end of line character [default: \"\\n\"]\n"), std::string::npos);
  // Pins the last entry and also that nothing, not even a blank line, follows it.
  EXPECT_TRUE(run.out.ends_with("\n  -h, --help\n          Print help\n")) << run.out;
}

// `args` leaves out the program name. `err` is the whole report, compared byte for byte, so a
// changed blank line or tip fails the case.
struct ReportCase {
  std::vector<std::string> args;
  std::string err;
};

TEST(CommandLine, ReportsOnStandardErrorWithStatusTwo) {
  // The usage line depends on the refusal. With `-s ; -l` and no file it repeats the options
  // given, by their long names; after a second file it is the general `[OPTIONS]` form; a bad or
  // absent option value has none at all.
  const ReportCase cases[] = {
      {{},
       "error: the following required arguments were not provided:\n"
       "  <FILE>\n"
       "\n"
       "Usage: gridspill <FILE>\n"
       "\n"
       "For more information, try '--help'.\n"},
      {{"book.xlsx", "--sep", ","},
       "error: unexpected argument '--sep' found\n"
       "\n"
       "  tip: a similar argument exists: '--separator'\n"
       "\n"
       "Usage: gridspill --separator <SEPARATOR> <FILE>\n"
       "\n"
       "For more information, try '--help'.\n"},
      {{"book.xlsx", "-x"},
       "error: unexpected argument '-x' found\n"
       "\n"
       "  tip: to pass '-x' as a value, use '-- -x'\n"
       "\n"
       "Usage: gridspill [OPTIONS] <FILE>\n"
       "\n"
       "For more information, try '--help'.\n"},
      {{"-k", "-1", "book.xlsx"},
       "error: unexpected argument '-1' found\n"
       "\n"
       "  tip: to pass '-1' as a value, use '--skip-rows=-1'\n"
       "\n"
       "Usage: gridspill [OPTIONS] <FILE>\n"
       "\n"
       "For more information, try '--help'.\n"},
      {{"book.xlsx", "--trim", "nne"},
       "error: invalid value 'nne' for '--trim <TRIM>'\n"
       "  [possible values: end, start, both, none]\n"
       "\n"
       "  tip: a similar value exists: 'none'\n"
       "\n"
       "For more information, try '--help'.\n"},
      {{"book.xlsx", "-s", "ab"},
       "error: invalid value 'ab' for '--separator <SEPARATOR>': too many characters in string\n"
       "\n"
       "For more information, try '--help'.\n"},
      {{"-s", ";", "-l"},
       "error: the following required arguments were not provided:\n"
       "  <FILE>\n"
       "\n"
       "Usage: gridspill --separator <SEPARATOR> --list-worksheets <FILE>\n"
       "\n"
       "For more information, try '--help'.\n"},
      {{"a.xlsx", "b.xlsx"},
       "error: unexpected argument 'b.xlsx' found\n"
       "\n"
       "Usage: gridspill [OPTIONS] <FILE>\n"
       "\n"
       "For more information, try '--help'.\n"},
      {{"book.xlsx", "-w", "-h"},
       "error: a value is required for '--worksheet <WORKSHEET>' but none was supplied\n"
       "\n"
       "For more information, try '--help'.\n"},
      {{"book.xlsx", "--version"},
       "error: unexpected argument '--version' found\n"
       "\n"
       "  tip: to pass '--version' as a value, use '-- --version'\n"
       "\n"
       "Usage: gridspill <FILE>\n"
       "\n"
       "For more information, try '--help'.\n"},
      {{"book\xFF.xlsx"},
       "error: invalid UTF-8 was detected in one or more arguments\n"
       "\n"
       "Usage: gridspill [OPTIONS] <FILE>\n"
       "\n"
       "For more information, try '--help'.\n"},
  };
  for (const ReportCase& c : cases) {
    test::RunResult run = run_gridspill(c.args);
    // `back()` on an empty vector is undefined, hence the label for the case without arguments.
    // The last argument is shown because many cases begin with the same `book.xlsx`.
    std::string shown = c.args.empty() ? "(none)" : c.args.back();
    EXPECT_EQ(run.status, 2) << shown;
    EXPECT_EQ(run.out, "") << shown;
    EXPECT_EQ(run.err, c.err) << shown;
  }
}

TEST(CommandLine, ColourFollowsTheEnvironment) {
  // The terminal codes are 1 bold, 4 underline, 31 red, 32 green, 33 yellow and 0 reset. Stripped
  // of them, the text is the plain `-x` report.
  const std::string coloured =
      "\x1b[1m\x1b[31merror:\x1b[0m unexpected argument '\x1b[33m-x\x1b[0m' found\n\n"
      "  \x1b[32mtip:\x1b[0m to pass '\x1b[33m-x\x1b[0m' as a value, use '\x1b[32m-- -x\x1b[0m'\n\n"
      "\x1b[1m\x1b[4mUsage:\x1b[0m \x1b[1mgridspill\x1b[0m [OPTIONS] <FILE>\n\n"
      "For more information, try '\x1b[1m--help\x1b[0m'.\n";
  EXPECT_EQ(run_gridspill({"-x"}, {"CLICOLOR_FORCE=1"}).err, coloured);
  // The runner's streams are pipes: no colour unless forced, and NO_COLOR wins.
  EXPECT_EQ(run_gridspill({"-x"}, {"TERM=xterm-256color"}).err.find('\x1b'), std::string::npos);
  EXPECT_EQ(run_gridspill({"-x"}, {"NO_COLOR=1", "CLICOLOR_FORCE=1"}).err.find('\x1b'), std::string::npos);
  test::RunResult help = run_gridspill({"--help"}, {"CLICOLOR_FORCE=1"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, help_page({"gridspill", true}));
  // A literal beside the renderer's own page, so that the two cannot agree on missing colour.
  EXPECT_TRUE(help.out.starts_with("\x1b[1m\x1b[4mUsage:\x1b[0m \x1b[1mgridspill\x1b[0m [OPTIONS] <FILE>\n"));
}

TEST(CommandLine, ProgramNameFromArgvZero) {
  // The name is what follows the last slash, extension kept. Bytes that are not UTF-8 cannot be
  // shown, so the third case falls back to `gridspill`.
  const std::pair<std::string, std::string> cases[] = {
      {"/some/dir/gridspill.exe", "gridspill.exe"},
      {"/some/dir/xl2csv", "xl2csv"},
      {"/some/dir/\xFF\xFE", "gridspill"},
  };
  for (const auto& [program, name] : cases) {
    test::RunResult run = run_gridspill({}, {}, program);
    EXPECT_EQ(run.status, 2);
    // The leading line break and the text after the name leave no room for a directory to slip in.
    EXPECT_NE(run.err.find("\nUsage: " + name + " <FILE>\n"), std::string::npos) << run.err;
    test::RunResult help = run_gridspill({"-h"}, {}, program);
    EXPECT_EQ(help.out.substr(0, help.out.find('\n')), "Usage: " + name + " [OPTIONS] <FILE>");
  }
}

// A closed or full stream does not change the status of help or a report.
TEST(CommandLine, WriteFailuresAreIgnored) {
  // `std::system` returns a wait status, not an exit code. An abnormal end becomes -1, which
  // matches neither expected value.
  auto status_of = [](const std::string& command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  const std::string binary = GRIDSPILL_BINARY;
  EXPECT_EQ(status_of("'" + binary + "' --help > /dev/full"), 0);
  // The report goes to standard error, so that is the stream made to fail here.
  EXPECT_EQ(status_of("'" + binary + "' -x 2> /dev/full"), 2);
  // Here descriptor 1 is closed before the program starts, whereas `/dev/full` opens normally and
  // refuses the write.
  EXPECT_EQ(status_of("'" + binary + "' --help >&-"), 0);
}

}  // namespace
}  // namespace gridspill
