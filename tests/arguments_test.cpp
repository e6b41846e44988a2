// Parse tests without a process: command lines in, the record or the reply
// (text, stream, status) out; the help page and colour decisions.
#include "arguments/arguments.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "arguments/option_table.h"
#include "arguments/parse.h"
#include "arguments/report.h"

namespace gridspill {
namespace {

// Puts the program path in front of the arguments, the layout parse_command_line expects. The
// views in argv point into `program` and `args`, which both outlive the call. The default
// Environment sets nothing and names no terminal, so texts come back without colour unless a test
// passes another one.
ParseOutcome parse(const std::vector<std::string>& args, const Environment& environment = {},
                   const std::string& program = "gridspill") {
  std::vector<std::string_view> argv{program};
  for (const std::string& arg : args) argv.push_back(arg);
  return parse_command_line(argv, environment);
}

// Brackets each argument so that empty ones and embedded blanks stay visible in a failure message:
// {"-r", "", "f"} prints as "[-r] [] [f] ".
std::string show(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& arg : args) text += "[" + arg + "] ";
  return text;
}

// ---------------------------------------------------------------- records

struct RecordCase {
  std::vector<std::string> args;
  // A plain function pointer is enough because the lambdas in the table capture nothing; one that
  // captures would not convert to it.
  void (*expect)(Arguments&);  // turns the defaults into the expected record
};

// Each case names only the fields that differ from a default record, and the whole record is
// compared, so an option that also disturbs another field fails here. The table covers the ways to
// hand over a value: next argument, attached to the letter, attached with "=", and after a cluster
// such as "-lw2", where "l" is a flag and "w" takes the "2".
TEST(ArgumentsParse, BuildsTheRecord) {
  const RecordCase cases[] = {
      {{"book.xlsx"}, [](Arguments&) {}},
      {{"-s", ",", "f"}, [](Arguments& a) { a.separator = U','; }},
      {{"-s,", "f"}, [](Arguments& a) { a.separator = U','; }},
      {{"-s=,", "f"}, [](Arguments& a) { a.separator = U','; }},
      {{"-s==", "f"}, [](Arguments& a) { a.separator = U'='; }},  // only one "=" is dropped
      {{"--separator=,", "f"}, [](Arguments& a) { a.separator = U','; }},
      {{"--separator", ",", "f"}, [](Arguments& a) { a.separator = U','; }},
      {{"-s", "\t", "f"}, [](Arguments& a) { a.separator = U'\t'; }},
      {{"-s", "\xC3\xA9", "f"}, [](Arguments& a) { a.separator = U'\u00E9'; }},
      {{"-s", "\xF0\x9F\x98\x80", "f"}, [](Arguments& a) { a.separator = U'\U0001F600'; }},
      {{"-s", "-", "f"}, [](Arguments& a) { a.separator = U'-'; }},  // a lone "-" is a value
      {{"-lw2", "f"}, [](Arguments& a) { a.list_worksheets = true, a.worksheet = "2"; }},
      {{"f", "-l"}, [](Arguments& a) { a.list_worksheets = true, a.file = "f"; }},
      {{"--list-worksheets", "f"}, [](Arguments& a) { a.list_worksheets = true; }},
      {{"-r", "", "f"}, [](Arguments& a) { a.replace_separator_by = ""; }},
      {{"-r=", "f"}, [](Arguments& a) { a.replace_separator_by = ""; }},
      {{"--replace-separator-by=", "f"}, [](Arguments& a) { a.replace_separator_by = ""; }},
      {{"-r", "_", "-R", " ", "f"},
       [](Arguments& a) { a.replace_separator_by = "_", a.replace_end_of_line_by = " "; }},
      {{"-i", "columns", "f"}, [](Arguments& a) { a.include_hidden = IncludeHidden::columns; }},
      {{"-f", "vertical", "f"}, [](Arguments& a) { a.fill_merged_cells = FillMergedCells::vertical; }},
      {{"--trim=both", "f"}, [](Arguments& a) { a.trim = TrimSpaces::both; }},
      {{"-tend", "f"}, [](Arguments& a) { a.trim = TrimSpaces::end; }},
      {{"--number-rows", "as-is", "f"}, [](Arguments& a) { a.number_rows = NumberRows::as_is; }},
      {{"-k", "+7", "f"}, [](Arguments& a) { a.skip_rows = 7; }},
      {{"-k", "007", "f"}, [](Arguments& a) { a.skip_rows = 7; }},
      {{"-k-0", "f"}, [](Arguments& a) { a.skip_rows = 0; }},
      {{"--skip-rows=4294967295", "f"}, [](Arguments& a) { a.skip_rows = 4294967295u; }},
      {{"-e", "\\r\\n", "f"}, [](Arguments& a) { a.end_of_line = "\\r\\n"; }},  // no escapes read
      {{"-e", "", "f"}, [](Arguments& a) { a.end_of_line = ""; }},
      {{"-w", "Sheet1", "f"}, [](Arguments& a) { a.worksheet = "Sheet1"; }},
      {{"--worksheet==x", "f"}, [](Arguments& a) { a.worksheet = "=x"; }},  // long: all after the first "="
      {{"--", "-x.xlsx"}, [](Arguments& a) { a.file = "-x.xlsx"; }},
      {{"-l", "--", "--trim"}, [](Arguments& a) { a.list_worksheets = true, a.file = "--trim"; }},
      {{"-"}, [](Arguments& a) { a.file = "-"; }},
      {{"", "-w", ""}, [](Arguments& a) { a.file = "", a.worksheet = ""; }},
  };
  for (const RecordCase& c : cases) {
    // The outcome holds either a record or a reply. ASSERT leaves the test at the first refused
    // case, because std::get<Arguments> below would throw. The reply text after "<<" is only
    // evaluated when the assertion fails, which is exactly when a Reply is there to read.
    ParseOutcome outcome = parse(c.args);
    ASSERT_TRUE(std::holds_alternative<Arguments>(outcome)) << show(c.args) << "\n"
                                                            << std::get<Reply>(outcome).text;
    Arguments expected;
    // Most cases end with FILE, so the last argument is taken as the expected file. This has to
    // come before c.expect, which overrides it where the file stands elsewhere: for {"f", "-l"} it
    // is first "-l" and then set back to "f".
    expected.file = c.args.back();
    c.expect(expected);
    EXPECT_TRUE(std::get<Arguments>(outcome) == expected) << show(c.args);
  }
}

// Checks the defaults twice, as typed values in the record and as texts in the option table, so
// that a change to one side alone is noticed.
TEST(ArgumentsParse, DefaultsAreReadFromTheirTexts) {
  Arguments a = std::get<Arguments>(parse({"book.xlsx"}));
  EXPECT_EQ(a.file, "book.xlsx");
  EXPECT_FALSE(a.list_worksheets);
  EXPECT_EQ(a.separator, U';');
  EXPECT_FALSE(a.replace_separator_by.has_value());
  EXPECT_EQ(a.include_hidden, IncludeHidden::none);
  EXPECT_EQ(a.fill_merged_cells, FillMergedCells::none);
  EXPECT_EQ(a.worksheet, "0");
  // The number is the position of the default in the option's list of possible values: "none" is
  // the last of end, start, both, none, hence 3. For number_rows the list is as-is, sequential,
  // none, hence 2. Reordering an enum or its list without the other breaks this link.
  EXPECT_EQ(static_cast<int>(a.trim), 3);
  EXPECT_EQ(static_cast<int>(a.number_rows), 2);
  EXPECT_EQ(a.skip_rows, 0u);
  EXPECT_EQ(a.end_of_line, "\n");
  EXPECT_FALSE(a.replace_end_of_line_by.has_value());
  // The table holds the text forms of those defaults.
  auto table = option_table();
  // The table is indexed with the field constants, so its rows must stay in the same order as
  // those constants.
  EXPECT_EQ(table[kSeparator].default_text, ";");
  EXPECT_EQ(table[kTrim].default_text, "none");
  EXPECT_EQ(table[kEndOfLine].default_text, "\n");
  // No default text means that the table has nothing to fill in. For FILE that makes the argument
  // required; for the two replacement options the field simply stays empty.
  EXPECT_FALSE(table[kFile].default_text.has_value());
  EXPECT_FALSE(table[kReplaceEndOfLineBy].default_text.has_value());
}

// The numeric value of the choice field `id` of the record, and its text form.
std::optional<std::pair<size_t, std::string_view>> choice_field(const Arguments& a, std::string_view id) {
  // The four fields have different enum types. Converting each to size_t gives the branches one
  // common return type and a number that can be compared with a position in `choices`.
  auto field = [](auto value) { return std::pair{static_cast<size_t>(value), to_text(value)}; };
  if (id == "include_hidden") return field(a.include_hidden);
  if (id == "fill_merged_cells") return field(a.fill_merged_cells);
  if (id == "trim") return field(a.trim);
  if (id == "number_rows") return field(a.number_rows);
  return std::nullopt;
}

// Each possible value of each choice option, given in long and in short form,
// fills the field with the value of its position, and that value prints as
// the name given.
TEST(ArgumentsParse, PossibleValuesRoundTrip) {
  for (const OptionEntry& entry : option_table()) {
    if (entry.kind != ValueKind::choice) continue;
    // Checked on a default record before any parsing, because the loop below dereferences the
    // result of choice_field without testing it again.
    ASSERT_TRUE(choice_field(Arguments{}, entry.id).has_value()) << "no choice field " << entry.id;
    // With an empty list the inner loop would run zero times and the option would pass untested.
    ASSERT_FALSE(entry.choices.empty()) << entry.id;
    for (size_t i = 0; i < entry.choices.size(); ++i) {
      const std::string name(entry.choices[i]);
      // For trim and "end" this gives {"--trim=end", "f"} and {"-t", "end", "f"}. The braces in
      // std::string{'-', entry.short_name} matter: they build a string of two characters, where
      // parentheses would be read as a count and a fill character.
      const std::vector<std::string> given[] = {
          {"--" + std::string(entry.long_name) + "=" + name, "f"},
          {std::string{'-', entry.short_name}, name, "f"},
      };
      for (const auto& args : given) {
        ParseOutcome outcome = parse(args);
        ASSERT_TRUE(std::holds_alternative<Arguments>(outcome)) << show(args);
        auto [value, text] = *choice_field(std::get<Arguments>(outcome), entry.id);
        // Ties three things together: the position in the table, the enum's number, and the name
        // to_text prints. Swapping two names in the table would still parse but would fail one of
        // these two checks.
        EXPECT_EQ(value, i) << show(args);
        EXPECT_EQ(text, name) << show(args);
      }
    }
  }
}

// Each default text, given as the value, gives the record of the defaults.
TEST(ArgumentsParse, DefaultTextsRoundTrip) {
  // The file is "f" here and in each parse below, so the records can differ only through the
  // option under test.
  const Arguments defaults = std::get<Arguments>(parse({"f"}));
  for (const OptionEntry& entry : option_table()) {
    // Leaves out flags, which take no value, FILE, which has no long name to write, and options
    // without a default. For the separator the remaining code parses {"--separator=;", "f"}.
    if (!entry.takes_value() || entry.long_name.empty() || !entry.default_text) continue;
    const std::vector<std::string> args = {"--" + std::string(entry.long_name) + "=" + *entry.default_text,
                                           "f"};
    ParseOutcome outcome = parse(args);
    ASSERT_TRUE(std::holds_alternative<Arguments>(outcome)) << show(args);
    EXPECT_TRUE(std::get<Arguments>(outcome) == defaults) << show(args);
  }
}

// ---------------------------------------------------------------- refusals

constexpr const char* kMore = "\nFor more information, try '--help'.\n";
// The usage and closing pieces each begin with a newline. Placed after a message that ends in one,
// that newline becomes the blank line between the sections of a report, so a message must end with
// exactly one.
const std::string kFullUsage = "\nUsage: gridspill [OPTIONS] <FILE>\n";
// The usage form that lists FILE and the value and flag options as alternatives.
// FlagWithAttachedValue below shows when it replaces the short form.
const std::string kGroupUsage =
    "\nUsage: gridspill <FILE|--list-worksheets|--separator <SEPARATOR>|--replace-separator-by "
    "<REPLACE_SEPARATOR_BY>|--include-hidden <INCLUDE_HIDDEN>|--fill-merged-cells <FILL_MERGED_CELLS>|"
    "--worksheet <WORKSHEET>|--trim <TRIM>|--number-rows <NUMBER_ROWS>|--skip-rows <SKIP_ROWS>|"
    "--end-of-line <END_OF_LINE>|--replace-end-of-line-by <REPLACE_END_OF_LINE_BY>>\n";

// The report is the complete expected text, compared byte for byte, including blank lines and the
// final newline.
struct RefusalCase {
  std::vector<std::string> args;
  std::string report;
};

// Runs each command line and requires a refusal: the exact text, on standard error, with status 2.
// The ASSERT only returns from this helper, so the remaining cases of the list are skipped but the
// calling test carries on.
void expect_refusals(const std::vector<RefusalCase>& cases) {
  for (const RefusalCase& c : cases) {
    ParseOutcome outcome = parse(c.args);
    ASSERT_TRUE(std::holds_alternative<Reply>(outcome)) << show(c.args);
    const Reply& reply = std::get<Reply>(outcome);
    EXPECT_EQ(reply.text, c.report) << show(c.args);
    EXPECT_EQ(reply.stream, Stream::standard_error) << show(c.args);
    EXPECT_EQ(reply.status, 2) << show(c.args);
  }
}

// Builds the report for a command line without FILE. `usage` is the part after "Usage: ", starting
// with the program name, since that is what varies between callers.
std::string missing_file(const std::string& usage) {
  return "error: the following required arguments were not provided:\n  <FILE>\n\nUsage: " + usage + "\n" +
         kMore;
}

// The usage line repeats the options in the order they were given, by long name and value name
// instead of the value itself, and puts <FILE> last. So "-t end -s , -l" becomes "--trim <TRIM>
// --separator <SEPARATOR> --list-worksheets <FILE>". A bare "--" adds nothing.
TEST(ArgumentsRefusal, MissingFileShowsTheOptionsGiven) {
  expect_refusals({
      {{}, missing_file("gridspill <FILE>")},
      {{"-l"}, missing_file("gridspill --list-worksheets <FILE>")},
      {{"-t", "end", "-s", ",", "-l"},
       missing_file("gridspill --trim <TRIM> --separator <SEPARATOR> --list-worksheets <FILE>")},
      {{"-k", "3", "--"}, missing_file("gridspill --skip-rows <SKIP_ROWS> <FILE>")},
  });
}

// Three usage lines occur. A suggested option is added to the options already given; an unknown
// long name without a suggestion gets just "gridspill <FILE>"; an unknown letter or a surplus
// positional gets the full usage. Only the name is reported, so "--sep=," appears as '--sep' and
// "-lx" as '-x'. A surplus positional gets no tip.
TEST(ArgumentsRefusal, UnknownArguments) {
  // Stops after the tip line, because the usage that follows depends on the options given before
  // "--sep".
  const std::string sep_tip =
      "error: unexpected argument '--sep' found\n\n  tip: a similar argument exists: '--separator'\n";
  expect_refusals({
      {{"book.xlsx", "--sep", ","}, sep_tip + "\nUsage: gridspill --separator <SEPARATOR> <FILE>\n" + kMore},
      {{"--sep=,"}, sep_tip + "\nUsage: gridspill --separator <SEPARATOR> <FILE>\n" + kMore},
      // An option already given keeps its place; the suggestion is not repeated.
      {{"-s", ",", "--sep"}, sep_tip + "\nUsage: gridspill --separator <SEPARATOR> <FILE>\n" + kMore},
      {{"-t", "end", "--sep"},
       sep_tip + "\nUsage: gridspill --trim <TRIM> --separator <SEPARATOR> <FILE>\n" + kMore},
      {{"--hepl"},
       "error: unexpected argument '--hepl' found\n\n  tip: a similar argument exists: '--help'\n"
       "\nUsage: gridspill --help <FILE>\n" +
           std::string(kMore)},
      {{"--version"},
       "error: unexpected argument '--version' found\n\n"
       "  tip: to pass '--version' as a value, use '-- --version'\n\nUsage: gridspill <FILE>\n" +
           std::string(kMore)},
      {{"-x"},
       "error: unexpected argument '-x' found\n\n  tip: to pass '-x' as a value, use '-- -x'\n" + kFullUsage +
           kMore},
      {{"-V"},
       "error: unexpected argument '-V' found\n\n  tip: to pass '-V' as a value, use '-- -V'\n" + kFullUsage +
           kMore},
      {{"-lx"},
       "error: unexpected argument '-x' found\n\n  tip: to pass '-x' as a value, use '-- -x'\n" + kFullUsage +
           kMore},
      {{"a.xlsx", "b.xlsx"}, "error: unexpected argument 'b.xlsx' found\n" + kFullUsage + kMore},
      {{"a.xlsx", "--", "-b"}, "error: unexpected argument '-b' found\n" + kFullUsage + kMore},
  });
}

// An unknown argument where an option waits for its value: "-- " would hand it
// to FILE, so the tip gives the option's attached form, with the whole
// argument. Anywhere else the tip stays "-- ".
TEST(ArgumentsRefusal, ToPassTipForAWaitingValue) {
  // `reported` and `tip` are separate because they can name different texts: for "-w --x=y" the
  // report says '--x' while the tip passes on '--x=y'. `usage` must bring its own leading newline.
  auto unexpected = [](const std::string& reported, const std::string& tip, const std::string& usage) {
    return "error: unexpected argument '" + reported + "' found\n\n  tip: " + tip + "\n" + usage + kMore;
  };
  struct TipCase {
    std::vector<std::string> args;
    std::string report;
    std::vector<std::string> followed;  // the tip's form in place of the option and the argument
  };
  // The checks after the loop pick cases by index (0, 1, 2, 4, 5 and 6), so add new cases at the
  // end or adjust those numbers.
  const TipCase cases[] = {
      // A negative number in the next argument is read as options, not as the value.
      {{"f", "-k", "-1"},
       unexpected("-1", "to pass '-1' as a value, use '--skip-rows=-1'", kFullUsage),
       {"f", "--skip-rows=-1"}},
      {{"-r", "-x", "f"},
       unexpected("-x", "to pass '-x' as a value, use '--replace-separator-by=-x'", kFullUsage),
       {"--replace-separator-by=-x", "f"}},
      {{"-R", "-x", "f"},
       unexpected("-x", "to pass '-x' as a value, use '--replace-end-of-line-by=-x'", kFullUsage),
       {"--replace-end-of-line-by=-x", "f"}},
      {{"-s", "-x", "f"},
       unexpected("-x", "to pass '-x' as a value, use '--separator=-x'", kFullUsage),
       {"--separator=-x", "f"}},
      // Long spelling waiting, a flag before the waiting letter: the same tip.
      {{"--end-of-line", "-x", "f"},
       unexpected("-x", "to pass '-x' as a value, use '--end-of-line=-x'", kFullUsage),
       {"--end-of-line=-x", "f"}},
      // The report names the first unknown letter; the tip passes the whole argument.
      {{"-lw", "-12", "f"},
       unexpected("-1", "to pass '-12' as a value, use '--worksheet=-12'", kFullUsage),
       {"-l", "--worksheet=-12", "f"}},
      {{"-w", "--x=y", "f"},
       unexpected("--x", "to pass '--x=y' as a value, use '--worksheet=--x=y'",
                  "\nUsage: gridspill <FILE>\n"),
       {"--worksheet=--x=y", "f"}},
      {{"-t", "-x", "f"},
       unexpected("-x", "to pass '-x' as a value, use '--trim=-x'", kFullUsage),
       {"--trim=-x", "f"}},
  };
  for (const TipCase& c : cases) {
    // One case at a time, so an outcome of the wrong kind in one does not keep the others from
    // running.
    expect_refusals({{c.args, c.report}});
    // Following the tip hands the argument to the option: its value, or its refusal of it.
    ParseOutcome followed = parse(c.followed);
    // A record is accepted as it is. A refusal is accepted too, as long as the option itself
    // rejects the value: "--separator=-x" has two characters where one is allowed, and "--trim=-x"
    // is not a possible value. What must not come back is the complaint the tip was meant to cure.
    if (auto* reply = std::get_if<Reply>(&followed)) {
      EXPECT_EQ(reply->text.find("unexpected argument"), std::string::npos)
          << show(c.followed) << reply->text;
      EXPECT_EQ(reply->text.find("a value is required"), std::string::npos)
          << show(c.followed) << reply->text;
    }
  }
  // Shows that the argument arrives whole, with its leading dash. std::get throws if the parse was
  // refused, so these lines also prove that a record came back.
  EXPECT_EQ(std::get<Arguments>(parse(cases[1].followed)).replace_separator_by, "-x");
  EXPECT_EQ(std::get<Arguments>(parse(cases[2].followed)).replace_end_of_line_by, "-x");
  EXPECT_EQ(std::get<Arguments>(parse(cases[4].followed)).end_of_line, "-x");
  EXPECT_EQ(std::get<Arguments>(parse(cases[5].followed)).worksheet, "-12");
  EXPECT_EQ(std::get<Arguments>(parse(cases[6].followed)).worksheet, "--x=y");
  // The value now reaches the number check and is refused for its range, no longer as an unknown
  // argument.
  EXPECT_EQ(std::get<Reply>(parse(cases[0].followed)).text,
            "error: invalid value '-1' for '--skip-rows <SKIP_ROWS>': -1 is not in 0..=4294967295\n" +
                std::string(kMore));

  // No option waits: the value was given, attached, or the option is a flag.
  const std::string dashes = "to pass '-x' as a value, use '-- -x'";
  // Here the tip falls back to the "-- " form. In {"f", "-x", "-k"} the option that lacks a value
  // comes after the unknown argument, so nothing is waiting when "-x" is read. For "--x=y" this
  // form names only '--x', unlike the attached form above.
  expect_refusals({
      {{"-k", "1", "-x", "f"}, unexpected("-x", dashes, kFullUsage)},
      {{"-k1", "-x", "f"}, unexpected("-x", dashes, kFullUsage)},
      {{"--skip-rows=1", "-x"}, unexpected("-x", dashes, kFullUsage)},
      {{"-l", "-x"}, unexpected("-x", dashes, kFullUsage)},
      {{"f", "-x", "-k"}, unexpected("-x", dashes, kFullUsage)},
      {{"-s", ",", "--x=y"},
       unexpected("--x", "to pass '--x' as a value, use '-- --x'",
                  "\nUsage: gridspill --separator <SEPARATOR> <FILE>\n")},
      // A similar option name is still the tip, waiting value or not.
      {{"-w", "--sep", ","},
       unexpected("--sep", "a similar argument exists: '--separator'",
                  "\nUsage: gridspill --separator <SEPARATOR> <FILE>\n")},
  });
}

// Repetition counts per option, not per spelling or value: "-s ," followed by "--separator=;" is
// refused, and so is the same value twice. The message uses the long name whichever was typed.
// "-ll" shows that the check also works inside one cluster, and the "-R" case that an empty value
// counts as given.
TEST(ArgumentsRefusal, RepeatedOptions) {
  auto repeated = [](const std::string& spelling) {
    return "error: the argument '" + spelling + "' cannot be used multiple times\n" + kFullUsage + kMore;
  };
  expect_refusals({
      {{"-s", ",", "-s", ",", "f"}, repeated("--separator <SEPARATOR>")},
      {{"-s", ",", "--separator=;", "f"}, repeated("--separator <SEPARATOR>")},
      {{"-l", "f", "-l"}, repeated("--list-worksheets")},
      {{"-ll", "f"}, repeated("--list-worksheets")},
      {{"-R", "", "-R", ""}, repeated("--replace-end-of-line-by <REPLACE_END_OF_LINE_BY>")},
  });
}

// These reports have no usage section, and for a choice option they list the possible values.
// Neither the end of the line, nor "-h", nor "--" can serve as the waiting value. To pass such a
// text it has to be attached to the option.
TEST(ArgumentsRefusal, MissingValues) {
  expect_refusals({
      {{"f", "-w"},
       "error: a value is required for '--worksheet <WORKSHEET>' but none was supplied\n" +
           std::string(kMore)},
      // The help flag after a waiting option is read as an option: the value is missing.
      {{"f", "-w", "-h"},
       "error: a value is required for '--worksheet <WORKSHEET>' but none was supplied\n" +
           std::string(kMore)},
      {{"--separator", "--", "f"},
       "error: a value is required for '--separator <SEPARATOR>' but none was supplied\n" +
           std::string(kMore)},
      {{"f", "--trim"},
       "error: a value is required for '--trim <TRIM>' but none was supplied\n"
       "  [possible values: end, start, both, none]\n" +
           std::string(kMore)},
      // A second occurrence without value is reported for its value first.
      {{"-s", ",", "-s"},
       "error: a value is required for '--separator <SEPARATOR>' but none was supplied\n" +
           std::string(kMore)},
  });
}

// Names must match exactly, including case, so "NONE" is refused. A tip appears only for a near
// miss: "nne" and "non" lead to 'none' and "asis" to 'as-is', while "all", "NONE" and the empty
// string get just the list.
TEST(ArgumentsRefusal, OptionTypeValues) {
  expect_refusals({
      {{"--trim", "nne", "f"},
       "error: invalid value 'nne' for '--trim <TRIM>'\n"
       "  [possible values: end, start, both, none]\n\n"
       "  tip: a similar value exists: 'none'\n" +
           std::string(kMore)},
      {{"--trim", "non", "f"},
       "error: invalid value 'non' for '--trim <TRIM>'\n"
       "  [possible values: end, start, both, none]\n\n"
       "  tip: a similar value exists: 'none'\n" +
           std::string(kMore)},
      {{"--trim", "all", "f"},
       "error: invalid value 'all' for '--trim <TRIM>'\n"
       "  [possible values: end, start, both, none]\n" +
           std::string(kMore)},
      {{"f", "--trim=NONE"},
       "error: invalid value 'NONE' for '--trim <TRIM>'\n"
       "  [possible values: end, start, both, none]\n" +
           std::string(kMore)},
      {{"-n", "asis", "f"},
       "error: invalid value 'asis' for '--number-rows <NUMBER_ROWS>'\n"
       "  [possible values: as-is, sequential, none]\n\n"
       "  tip: a similar value exists: 'as-is'\n" +
           std::string(kMore)},
      {{"-i", "", "f"},
       "error: invalid value '' for '--include-hidden <INCLUDE_HIDDEN>'\n"
       "  [possible values: none, rows, columns, both]\n" +
           std::string(kMore)},
  });
}

// A separator must be one character, not one byte: "\xC3\xA9" alone is accepted in the record
// test, and only the "x" after it makes two. A row count passes two limits. Outside the signed
// 64-bit range it is "too large" or "too small"; inside that range but outside 0 to 4294967295 it
// is "not in" the range. So 9223372036854775807 gets the range message and 9223372036854775808 the
// other.
TEST(ArgumentsRefusal, CharacterAndCountValues) {
  // `value` is quoted as typed, while `why` may show the parsed number: "+4294967296" is quoted
  // with its plus sign, but the reason says 4294967296. No usage section follows.
  auto refused = [](const std::string& value, const std::string& spelling, const std::string& why) {
    return "error: invalid value '" + value + "' for '" + spelling + "': " + why + "\n" + kMore;
  };
  const std::string sep = "--separator <SEPARATOR>", skip = "--skip-rows <SKIP_ROWS>";
  expect_refusals({
      {{"-s", "ab", "f"}, refused("ab", sep, "too many characters in string")},
      {{"-s", "", "f"}, refused("", sep, "cannot parse char from empty string")},
      {{"-s=", "f"}, refused("", sep, "cannot parse char from empty string")},
      {{"--separator=\xC3\xA9x", "f"}, refused("\xC3\xA9x", sep, "too many characters in string")},
      {{"-k=-1", "f"}, refused("-1", skip, "-1 is not in 0..=4294967295")},
      {{"-k", "4294967296", "f"}, refused("4294967296", skip, "4294967296 is not in 0..=4294967295")},
      {{"-k", "+4294967296", "f"}, refused("+4294967296", skip, "4294967296 is not in 0..=4294967295")},
      {{"-k", "99999999999999999999", "f"},
       refused("99999999999999999999", skip, "number too large to fit in target type")},
      {{"-k-99999999999999999999", "f"},
       refused("-99999999999999999999", skip, "number too small to fit in target type")},
      {{"-k-9223372036854775808", "f"},
       refused("-9223372036854775808", skip, "-9223372036854775808 is not in 0..=4294967295")},
      {{"-k-9223372036854775809", "f"},
       refused("-9223372036854775809", skip, "number too small to fit in target type")},
      {{"-k", "9223372036854775807", "f"},
       refused("9223372036854775807", skip, "9223372036854775807 is not in 0..=4294967295")},
      {{"-k", "9223372036854775808", "f"},
       refused("9223372036854775808", skip, "number too large to fit in target type")},
      // The first character that ends the number decides.
      {{"-k", "99999999999999999999x", "f"},
       refused("99999999999999999999x", skip, "number too large to fit in target type")},
      {{"-k", "9x9999999999999999999", "f"},
       refused("9x9999999999999999999", skip, "invalid digit found in string")},
      {{"-k", " 7", "f"}, refused(" 7", skip, "invalid digit found in string")},
      {{"-k", "7x", "f"}, refused("7x", skip, "invalid digit found in string")},
      {{"-k", "+", "f"}, refused("+", skip, "invalid digit found in string")},
      {{"-k", "", "f"}, refused("", skip, "cannot parse integer from empty string")},
  });
}

// The usage depends on what was already completed before the faulty flag. A separate value or a
// FILE is still pending until the next argument is accepted, so "-s ," or "f" alone in front
// leaves the short usage. An attached "-s,", a flag "-l", or an item followed by another one is
// completed, and the group usage appears. In the last case a bare "=" still counts as a value, an
// empty one.
TEST(ArgumentsRefusal, FlagWithAttachedValue) {
  const std::string message =
      "error: unexpected value 'x' for '--list-worksheets' found; no more were expected\n";
  const std::string short_usage = "\nUsage: gridspill --list-worksheets <FILE>\n";
  expect_refusals({
      {{"--list-worksheets=x"}, message + short_usage + kMore},
      {{"f", "--list-worksheets=x"}, message + short_usage + kMore},
      {{"-s", ",", "--list-worksheets=x"}, message + short_usage + kMore},
      {{"-s,", "--list-worksheets=x"}, message + kGroupUsage + kMore},
      {{"-s", ",", "f", "--list-worksheets=x"}, message + kGroupUsage + kMore},
      {{"f", "-s", ",", "--list-worksheets=x"}, message + kGroupUsage + kMore},
      {{"f", "-s,", "--list-worksheets=x"}, message + kGroupUsage + kMore},
      {{"-l", "--list-worksheets=x"}, message + kGroupUsage + kMore},
      {{"--list-worksheets="},
       "error: unexpected value '' for '--list-worksheets' found; no more were "
       "expected\n" +
           short_usage + kMore},
  });
}

// Free texts, the separator, the count and FILE share one report, which does not say which
// argument was at fault. It comes ahead of their own checks: "1\xFF" is not called an invalid
// digit. Choice values and unknown letters are instead shown with the bad bytes replaced. In these
// literals the character after a \x escape must not be a hex digit, or it would become part of the
// escape.
TEST(ArgumentsRefusal, InvalidUtf8) {
  const std::string utf8 =
      "error: invalid UTF-8 was detected in one or more arguments\n" + kFullUsage + kMore;
  expect_refusals({
      {{"book\xFF.xlsx"}, utf8},
      {{"-w", "\xC3", "f"}, utf8},
      {{"f", "-e\xED\xA0\x80"}, utf8},  // a surrogate is not a scalar value
      {{"-s", "\xFF", "f"}, utf8},
      {{"-k", "1\xFF", "f"}, utf8},
      {{"-r", "\xF4\x90\x80\x80", "f"}, utf8},  // above U+10FFFF
      // Option-type values show each ill-formed sequence as U+FFFD and still get a tip.
      {{"--trim=n\xFFne", "f"},
       "error: invalid value 'n\xEF\xBF\xBDne' for '--trim <TRIM>'\n"
       "  [possible values: end, start, both, none]\n\n"
       "  tip: a similar value exists: 'none'\n" +
           std::string(kMore)},
      {{"-\xFF"},
       "error: unexpected argument '-\xEF\xBF\xBD' found\n\n"
       "  tip: to pass '-\xEF\xBF\xBD' as a value, use '-- -\xEF\xBF\xBD'\n" +
           kFullUsage + kMore},
  });
}

// The first refusal or help request reached ends the parse.
TEST(ArgumentsRefusal, OrderOfProcessing) {
  // A bad value in front of "-h" wins over the help page, while in the help test below "-h" wins
  // over a bad value behind it. With {"-s", "ab", "a", "b"} reading "a" triggers the check of
  // "ab", so the surplus "b" is never reported. With {"-k", "x"} the end of the line triggers it,
  // before the missing FILE is noticed.
  expect_refusals({
      {{"-s", "ab", "-h"},
       "error: invalid value 'ab' for '--separator <SEPARATOR>': too many characters "
       "in string\n" +
           std::string(kMore)},
      {{"-s", "ab", "-t", "bad"},
       "error: invalid value 'ab' for '--separator <SEPARATOR>': too many "
       "characters in string\n" +
           std::string(kMore)},
      {{"--trim=bad", "-s", "ab"},
       "error: invalid value 'bad' for '--trim <TRIM>'\n"
       "  [possible values: end, start, both, none]\n" +
           std::string(kMore)},
      // A value from the next argument is checked when the argument after it is read.
      {{"-s", "ab", "a", "b"},
       "error: invalid value 'ab' for '--separator <SEPARATOR>': too many "
       "characters in string\n" +
           std::string(kMore)},
      {{"-k", "x"},
       "error: invalid value 'x' for '--skip-rows <SKIP_ROWS>': invalid digit found in "
       "string\n" +
           std::string(kMore)},
      {{"a", "b", "-h"}, "error: unexpected argument 'b' found\n" + kFullUsage + kMore},
  });
}

// ---------------------------------------------------------------- help

const char* const kHelpPage = R"page(Usage: gridspill [OPTIONS] <FILE>

Arguments:
  <FILE>  Path to the xlsx file

Options:
  -l, --list-worksheets
          List all worksheets
  -s, --separator <SEPARATOR>
          Separator [default: ;]
  -r, --replace-separator-by <REPLACE_SEPARATOR_BY>
          Replace separator char in cells by
  -i, --include-hidden <INCLUDE_HIDDEN>
          include hidden lines to output [default: none] [possible values: none, rows, columns, both]
  -f, --fill-merged-cells <FILL_MERGED_CELLS>
          If merged cells, fill horizontally, vertically, both, or none [default: none] [possible values: none, horizontal, vertical, both]
  -w, --worksheet <WORKSHEET>
          Chosse worksheet [default: 0]
  -t, --trim <TRIM>
          Trim white spaces at end of cells [default: none] [possible values: end, start, both, none]
  -n, --number-rows <NUMBER_ROWS>
          number the rows in first cell of each line [default: none] [possible values: as-is, sequential, none]
  -k, --skip-rows <SKIP_ROWS>
          avoid nth first rows of xlsx file [default: 0]
  -e, --end-of-line <END_OF_LINE>
          change end of line character [default: "\n"]
  -R, --replace-end-of-line-by <REPLACE_END_OF_LINE_BY>
          replacement for end of line character inside cells
  -h, --help
          Print help
)page";

TEST(ArgumentsHelp, PageOnStandardOutput) {
  // Help needs no FILE, works inside a cluster ("-lh"), and hides whatever follows it, such as an
  // unknown option or surplus positionals. The case that starts with "--" is the counterexample
  // and is treated separately in the loop.
  const std::vector<std::string> asks[] = {
      {"-h"},
      {"--help"},
      {"book.xlsx", "-h"},
      {"-s", ",", "--help"},
      {"-lh"},
      {"-h", "-s", "ab"},
      {"-h", "--bogus"},
      {"--", "x", "-h"},
      {"-w", "x", "-h", "extra", "more"},
  };
  for (const auto& args : asks) {
    ParseOutcome outcome = parse(args);
    ASSERT_TRUE(std::holds_alternative<Reply>(outcome)) << show(args);
    const Reply& reply = std::get<Reply>(outcome);
    // Picks out {"--", "x", "-h"}: "x" is the FILE, so "-h" is one positional too many and the
    // reply is a refusal instead of the page.
    if (args.size() >= 2 && args[0] == "--") {
      // After "--" the help flag is a positional value: a second one.
      EXPECT_EQ(reply.status, 2);
      continue;
    }
    EXPECT_EQ(reply.text, kHelpPage) << show(args);
    EXPECT_EQ(reply.stream, Stream::standard_output);
    EXPECT_EQ(reply.status, 0);
  }
}

// The usage line shows only the last part of the program path, with its extension. If that part is
// not valid UTF-8, the fixed name "gridspill" is used, and this holds for reports as well as for
// the help page.
TEST(ArgumentsHelp, ProgramNameInUsageLines) {
  Reply help = std::get<Reply>(parse({"-h"}, {}, "/opt/tools/gridspill.exe"));
  EXPECT_EQ(help.text.substr(0, help.text.find('\n')), "Usage: gridspill.exe [OPTIONS] <FILE>");
  Reply missing = std::get<Reply>(parse({}, {}, "./x/\xFF\xFE"));
  EXPECT_EQ(missing.text, missing_file("gridspill <FILE>"));
}

// A trailing "/" or "/." is ignored, so "dir/tool/." still gives "tool". A path that ends in "..",
// has no name at all, or is absent falls back to "gridspill", as does a name that is not valid
// UTF-8.
TEST(ArgumentsHelp, ProgramNameIsTheFileName) {
  const std::pair<std::optional<std::string_view>, std::string> cases[] = {
      {"gridspill", "gridspill"},
      {"/usr/local/bin/gs2", "gs2"},
      {"C:/tools/gridspill.exe", "gridspill.exe"},
      {"./build/gridspill", "gridspill"},
      {"dir/tool/", "tool"},
      {"dir/tool/.", "tool"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"/bin/\xFF", "gridspill"},
      {"", "gridspill"},
      {"/", "gridspill"},
      {"..", "gridspill"},
      {"a/..", "gridspill"},
      {std::nullopt, "gridspill"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(program_name(path), name) << path.value_or("(none)");
  // No program path at all.
  EXPECT_EQ(std::get<Reply>(parse_command_line({}, {})).text, missing_file("gridspill <FILE>"));
}

// ---------------------------------------------------------------- the guard

TEST(ArgumentsGuard, FirstFieldWithoutValue) {
  // One flag per field, indexed by the field constants. The test starts with all set and clears
  // them step by step, so each check builds on the ones before it.
  std::array<bool, kFieldCount> filled;
  filled.fill(true);
  EXPECT_EQ(first_missing_field(filled), std::nullopt);
  filled[kReplaceSeparatorBy] = filled[kReplaceEndOfLineBy] = false;
  EXPECT_EQ(first_missing_field(filled), std::nullopt);  // optional texts may stay absent
  filled[kSkipRows] = filled[kWorksheet] = false;
  // With two required fields empty, the earlier one in field order is reported, here the worksheet
  // before the row count. Clearing FILE then moves the answer to FILE. The explicit
  // optional<size_t> gives the constant the same type as the result.
  EXPECT_EQ(first_missing_field(filled), std::optional<size_t>(kWorksheet));
  filled[kFile] = false;
  EXPECT_EQ(first_missing_field(filled), std::optional<size_t>(kFile));
  // Unlike the refusals above, this report names the record's field, "worksheet", and not the
  // option's spelling.
  EXPECT_EQ(missing_field_report(false, kWorksheet),
            "error: the following required argument was not provided: worksheet\n" + kFullUsage + kMore);
}

// ---------------------------------------------------------------- colour

TEST(ArgumentsColour, Decision) {
  struct Case {
    Environment environment;
    bool stderr_coloured;
  };
  // Takes the environment by value and returns the changed copy, so a case can mark a terminal and
  // still name just the variables it sets.
  auto tty = [](Environment e) {
    e.stderr_is_terminal = true;
    return e;
  };
  // Together the cases fix an order. A non-empty NO_COLOR turns colour off, then CLICOLOR_FORCE=1
  // turns it on, then CLICOLOR=0 turns it off. After that a terminal is needed, and TERM=dumb
  // blocks it unless CLICOLOR or CI is set, even to an empty text. Designated initialisers must
  // follow the order of the members in Environment, which is why the fields appear in one fixed
  // order.
  const Case cases[] = {
      {{}, false},      // a pipe, nothing set
      {tty({}), true},  // a terminal, TERM unset
      {tty({.term = "xterm"}), true},
      {tty({.no_color = "1"}), false},
      {tty({.no_color = ""}), true},                      // empty NO_COLOR does not count
      {{.no_color = "1", .clicolor_force = "1"}, false},  // NO_COLOR first
      {{.clicolor_force = "1"}, true},                    // forced through a pipe
      {{.clicolor_force = ""}, false},
      {{.clicolor_force = "1", .clicolor = "0"}, true},
      {tty({.clicolor = "0"}), false},
      {{.clicolor = "1"}, false},  // CLICOLOR does not force
      {tty({.term = "dumb"}), false},
      {tty({.clicolor = "1", .term = "dumb"}), true},
      {tty({.clicolor = "", .term = "dumb"}), true},
      {tty({.term = "dumb", .ci = ""}), true},
      {{.term = "dumb", .ci = "true"}, false},  // not a terminal
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(use_colour(cases[i].environment, Stream::standard_error), cases[i].stderr_coloured)
        << "case " << i;
  }
  // Each stream is decided on its own terminal answer.
  Environment only_stdout{.stdout_is_terminal = true};
  EXPECT_TRUE(use_colour(only_stdout, Stream::standard_output));
  EXPECT_FALSE(use_colour(only_stdout, Stream::standard_error));
}

// Switches colour on for both streams although neither is marked as a terminal, so the style tests
// do not depend on where they run.
const Environment kForced{.clicolor_force = "1"};

// The styles carry meaning: bold red for "error:", yellow for the input complained about, green
// for suggestions and possible values, bold for names to type, bold underlined for headings. Each
// styled piece ends with its own reset, so no style leaks into the text after it.
TEST(ArgumentsColour, ReportStyles) {
  Reply unknown = std::get<Reply>(parse({"-x"}, kForced));
  EXPECT_TRUE(unknown.coloured);
  EXPECT_EQ(unknown.text,
            "\x1b[1m\x1b[31merror:\x1b[0m unexpected argument '\x1b[33m-x\x1b[0m' found\n\n"
            "  \x1b[32mtip:\x1b[0m to pass '\x1b[33m-x\x1b[0m' as a value, use '\x1b[32m-- -x\x1b[0m'\n\n"
            "\x1b[1m\x1b[4mUsage:\x1b[0m \x1b[1mgridspill\x1b[0m [OPTIONS] <FILE>\n\n"
            "For more information, try '\x1b[1m--help\x1b[0m'.\n");
  // Only the tip line is searched for; the rest of this report has the same build as the one
  // checked in full above.
  Reply waiting = std::get<Reply>(parse({"-k", "-1"}, kForced));
  EXPECT_NE(waiting.text.find("  \x1b[32mtip:\x1b[0m to pass '\x1b[33m-1\x1b[0m' as a value, use "
                              "'\x1b[32m--skip-rows=-1\x1b[0m'\n\n"),
            std::string::npos)
      << waiting.text;
  // In the message the option and its value name are bold as one piece, "--trim <TRIM>", whereas
  // in the usage line of the next check the bold ends before <SEPARATOR>.
  Reply choice = std::get<Reply>(parse({"--trim", "nne"}, kForced));
  EXPECT_EQ(
      choice.text,
      "\x1b[1m\x1b[31merror:\x1b[0m invalid value '\x1b[33mnne\x1b[0m' for '\x1b[1m--trim <TRIM>\x1b[0m'\n"
      "  [possible values: \x1b[32mend\x1b[0m, \x1b[32mstart\x1b[0m, \x1b[32mboth\x1b[0m, "
      "\x1b[32mnone\x1b[0m]\n\n"
      "  \x1b[32mtip:\x1b[0m a similar value exists: '\x1b[32mnone\x1b[0m'\n\n"
      "For more information, try '\x1b[1m--help\x1b[0m'.\n");
  Reply missing = std::get<Reply>(parse({"--sep"}, kForced));
  EXPECT_EQ(missing.text,
            "\x1b[1m\x1b[31merror:\x1b[0m unexpected argument '\x1b[33m--sep\x1b[0m' found\n\n"
            "  \x1b[32mtip:\x1b[0m a similar argument exists: '\x1b[32m--separator\x1b[0m'\n\n"
            "\x1b[1m\x1b[4mUsage:\x1b[0m \x1b[1mgridspill\x1b[0m \x1b[1m--separator\x1b[0m <SEPARATOR> "
            "<FILE>\n\n"
            "For more information, try '\x1b[1m--help\x1b[0m'.\n");
  // Here the option is what the user typed too often, so it is yellow like other rejected input
  // and not bold.
  Reply repeated = std::get<Reply>(parse({"-l", "-l"}, kForced));
  EXPECT_EQ(repeated.text.substr(0, repeated.text.find('\n')),
            "\x1b[1m\x1b[31merror:\x1b[0m the argument '\x1b[33m--list-worksheets\x1b[0m' cannot be used "
            "multiple times");
}

TEST(ArgumentsColour, HelpPageStyles) {
  Reply help = std::get<Reply>(parse({"-h"}, kForced));
  EXPECT_TRUE(help.coloured);
  // Only the beginning of the page is compared, enough to cover both headings, the FILE line, a
  // flag and an option with a value. The full wording is checked without colour in
  // PageOnStandardOutput.
  const std::string start =
      "\x1b[1m\x1b[4mUsage:\x1b[0m \x1b[1mgridspill\x1b[0m [OPTIONS] <FILE>\n\n"
      "\x1b[1m\x1b[4mArguments:\x1b[0m\n"
      "  <FILE>  Path to the xlsx file\n\n"
      "\x1b[1m\x1b[4mOptions:\x1b[0m\n"
      "  \x1b[1m-l\x1b[0m, \x1b[1m--list-worksheets\x1b[0m\n"
      "          List all worksheets\n"
      "  \x1b[1m-s\x1b[0m, \x1b[1m--separator\x1b[0m <SEPARATOR>\n"
      "          Separator [default: ;]\n";
  EXPECT_EQ(help.text.substr(0, start.size()), start);
  // Without colour the same text carries no escape at all.
  Reply plain = std::get<Reply>(parse({"-h"}, {.stdout_is_terminal = false}));
  EXPECT_FALSE(plain.coloured);
  EXPECT_EQ(plain.text.find('\x1b'), std::string::npos);
  // The help page is coloured by standard output's answer, reports by standard error's.
  Environment stdout_tty{.stdout_is_terminal = true};
  // The same environment gives a coloured page and a plain report, which shows that the decision
  // is made for the stream the reply goes to and not once per run.
  EXPECT_TRUE(std::get<Reply>(parse({"-h"}, stdout_tty)).coloured);
  EXPECT_FALSE(std::get<Reply>(parse({"-x"}, stdout_tty)).coloured);
}

}  // namespace
}  // namespace gridspill
