// The hand-kept copies of the option table: the manual page and the bash and
// zsh completions name every option spelling, value name and possible value
// the table holds, and nothing it does not, for a value after its option and
// attached to it; the manual page gives the help page's defaults.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "arguments/option_table.h"
#include "arguments/report.h"

namespace gridspill {
namespace {

// The text of a file under the source directory, bytes unchanged. EXPECT rather than ASSERT, since
// ASSERT can't be used in a function that returns a value; after a failed open the caller goes on
// with an empty text.
std::string source_file(const std::string& relative) {
  const std::filesystem::path path = std::filesystem::path(GRIDSPILL_SOURCE_DIR) / relative;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << path.string();
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Lines without their newline. A newline at the very end adds no empty line, and an empty text
// gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Braces make a string of these two characters; parentheses would pick the constructor taking a
// count and a character.
std::string short_spelling(const OptionEntry& entry) { return std::string{'-', entry.short_name}; }
std::string long_spelling(const OptionEntry& entry) { return "--" + std::string(entry.long_name); }

std::string joined(std::span<const std::string_view> names, std::string_view between) {
  std::string text;
  for (std::string_view name : names) {
    if (!text.empty()) text += between;
    text += name;
  }
  return text;
}

// ---------------------------------------------------------------- manual page

// Troff text as it reads: "\-" a hyphen, "\e" a backslash, font changes gone.
std::string troff_text(std::string_view line) {
  std::string text;
  for (size_t i = 0; i < line.size(); ++i) {
    // A backslash that ends the line has nothing to escape and is kept as it is.
    if (line[i] != '\\' || i + 1 == line.size()) {
      text += line[i];
    } else if (line[i + 1] == 'f' && i + 2 < line.size()) {
      // With the loop's own step this passes three characters, so "\fB\-s\fR" reads "-s"; it fits
      // font names of one letter.
      i += 2;  // \fB, \fI, \fR
    } else {
      text += line[i + 1] == 'e' ? '\\' : line[i + 1];
      ++i;
    }
  }
  return text;
}

// The text a font macro line (.B, .I, .BR, ...) sets: its arguments, quoted
// or not, joined without spaces.
std::string macro_text(std::string_view line) {
  // Drops the macro name. A macro without arguments has no space, and min then removes the whole
  // line instead of reaching past its end.
  line.remove_prefix(std::min(line.find(' '), line.size()));
  std::string text, read = troff_text(line);
  // Spaces count only inside quotes: the arguments \-s ", " \-\-separator come out as "-s,
  // --separator", the form man_heading builds.
  bool quoted = false;
  for (char c : read) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c != ' ' || quoted) {
      text += c;
    }
  }
  return text;
}

// One option as the manual page shows it, matched to the option table by its exact heading.
struct ManEntry {
  std::string heading;  // "-s, --separator SEPARATOR"
  std::string body;     // the paragraph, as it reads
};

// The tagged paragraphs of the OPTIONS section.
std::vector<ManEntry> man_options(const std::string& page) {
  std::vector<ManEntry> entries;
  // A small state machine over the lines: .TP announces a heading, the line after it opens an
  // entry, and further lines go to that entry until .PP, the next .TP or a new section.
  bool in_options = false, heading_next = false, in_entry = false;
  for (const std::string& line : lines_of(page)) {
    if (line.starts_with(".SH")) {
      // The whole line must match; any other section heading turns collecting off again.
      in_options = line == ".SH OPTIONS";
      in_entry = false;
    } else if (!in_options) {
      continue;
    } else if (line == ".TP") {
      heading_next = true;
    } else if (heading_next) {
      entries.push_back({macro_text(line), ""});
      heading_next = false;
      in_entry = true;
    } else if (line.starts_with(".PP")) {
      in_entry = false;
    } else if (in_entry) {
      // The newline stays between source lines, so a note the test looks for must stand on one
      // line of the page.
      entries.back().body += troff_text(line) + "\n";
    }
  }
  return entries;
}

// The heading the page must carry: a positional has its value name alone, a flag both spellings,
// and an option with a value also the name of that value.
std::string man_heading(const OptionEntry& entry) {
  if (entry.kind == ValueKind::positional) return std::string(entry.value_name);
  std::string heading = short_spelling(entry) + ", " + long_spelling(entry);
  if (entry.takes_value()) heading += " " + std::string(entry.value_name);
  return heading;
}

// The bracketed notes ("[default: ...] [possible values: ...]") the help page
// gives after the help text of `entry`, on the line below its spellings.
std::string help_notes(const OptionEntry& entry) {
  const std::string start = entry.kind == ValueKind::positional
                                ? "  <" + std::string(entry.value_name) + ">"
                                : "  " + short_spelling(entry) + ", " + long_spelling(entry);
  const std::vector<std::string> lines = lines_of(help_page({kCommandName, false}));
  // Stops one short of the end because the notes are read from the line below the match.
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    if (!lines[i].starts_with(start)) continue;
    // Takes everything from the first bracket that follows a space, so several notes come back as
    // one string, without that space.
    const size_t notes = lines[i + 1].find(" [");
    return notes == std::string::npos ? "" : lines[i + 1].substr(notes + 1);
  }
  ADD_FAILURE() << "no help entry for " << start;
  // The failure is already recorded; an empty string is found in any body, so the caller reports
  // nothing further for it.
  return "";
}

// Checks both directions: each table entry needs its paragraph, and the headings gathered on the
// way show up paragraphs the table doesn't know.
TEST(Documentation, ManualPageListsEveryOption) {
  const std::vector<ManEntry> entries = man_options(source_file("doc/gridspill.1"));
  std::set<std::string> expected;
  for (const OptionEntry& entry : option_table()) {
    const std::string heading = man_heading(entry);
    expected.insert(heading);
    auto found =
        std::find_if(entries.begin(), entries.end(), [&](const ManEntry& e) { return e.heading == heading; });
    // ASSERT, because found is dereferenced below.
    ASSERT_TRUE(found != entries.end()) << "no entry headed " << heading;
    if (entry.kind == ValueKind::choice) {
      const std::string values = "[possible values: " + joined(entry.choices, ", ") + "]";
      EXPECT_TRUE(contains(found->body, values)) << heading << " lacks " << values;
    }
    // The default too, as the help page shows it.
    const std::string notes = help_notes(entry);
    // An option without notes gives an empty string here, which passes.
    EXPECT_TRUE(contains(found->body, notes)) << heading << " lacks " << notes;
  }
  for (const ManEntry& e : entries)
    EXPECT_TRUE(expected.contains(e.heading)) << "not an option: " << e.heading;
}

// ---------------------------------------------------------------- bash

// The words between the quotes of `local options="..."`, over several lines.
std::set<std::string> bash_option_words(const std::string& script) {
  const std::string start = "local options=\"";
  size_t at = script.find(start);
  if (at == std::string::npos) return {};
  at += start.size();
  // Splitting on whitespace makes line breaks in the list harmless, and the set drops order and
  // repeats.
  std::istringstream words(script.substr(at, script.find('"', at) - at));
  std::set<std::string> set;
  for (std::string word; words >> word;) set.insert(word);
  return set;
}

// One arm of the case: the alternatives between the bars, and the rest of the same line after the
// parenthesis.
struct CaseArm {
  std::set<std::string> patterns;
  std::string action;
};

// The arms of the `case "$1" in` block of _gridspill_values, which gives the
// values of an option for every form it is completed in (after the option, or
// attached to it): the alternatives and what follows.
std::vector<CaseArm> bash_value_arms(const std::string& script) {
  std::vector<CaseArm> arms;
  bool in_case = false;
  for (const std::string& line : lines_of(script)) {
    if (line.find("case \"$1\" in") != std::string::npos) {
      in_case = true;
    } else if (in_case && line.find("esac") != std::string::npos) {
      break;
    } else if (in_case) {
      const size_t first = line.find_first_not_of(' ');
      const size_t close = line.find(')', first);
      if (first == std::string::npos || close == std::string::npos || line[first] != '-') continue;
      CaseArm arm;
      std::istringstream alternatives(line.substr(first, close - first));
      for (std::string pattern; std::getline(alternatives, pattern, '|');) arm.patterns.insert(pattern);
      arm.action = line.substr(close + 1);
      arms.push_back(std::move(arm));
    }
  }
  return arms;
}

TEST(Documentation, BashCompletionOffersEveryOption) {
  const std::string script = source_file("completions/gridspill.bash");
  std::set<std::string> spellings;
  for (const OptionEntry& entry : option_table()) {
    if (entry.kind == ValueKind::positional) continue;
    spellings.insert(short_spelling(entry));
    spellings.insert(long_spelling(entry));
  }
  EXPECT_EQ(bash_option_words(script), spellings);

  const std::vector<CaseArm> arms = bash_value_arms(script);
  ASSERT_FALSE(arms.empty()) << "no case on the option whose values are completed";
  for (const OptionEntry& entry : option_table()) {
    if (entry.kind == ValueKind::positional) continue;
    const std::string spelled[] = {short_spelling(entry), long_spelling(entry)};
    for (const std::string& spelling : spelled) {
      auto arm = std::find_if(arms.begin(), arms.end(),
                              [&](const CaseArm& a) { return a.patterns.contains(spelling); });
      if (!entry.takes_value()) {
        // After a flag the next word is anything: no arm may take it.
        EXPECT_TRUE(arm == arms.end()) << spelling << " takes no value";
        continue;
      }
      ASSERT_TRUE(arm != arms.end()) << "no arm for the value of " << spelling;
      const std::string words =
          entry.kind == ValueKind::choice ? "values=\"" + joined(entry.choices, " ") + "\"" : "values=\"\"";
      EXPECT_TRUE(contains(arm->action, words)) << spelling << " does not offer " << words;
    }
  }
}

// ---------------------------------------------------------------- zsh

struct ZshOptionLine {
  std::string names;     // inside the braces: "-s+,--separator="
  std::string argument;  // after the description: ":SEPARATOR: ", or empty for a flag
};

// The option lines of the _arguments call: '(...)'{names}'[description]argument'.
std::vector<ZshOptionLine> zsh_option_lines(const std::string& script) {
  std::vector<ZshOptionLine> lines;
  for (const std::string& line : lines_of(script)) {
    const size_t open = line.find('{'), close = line.find("}'[");
    // Lines without braces, such as those for positionals, are not collected; the test looks for
    // them in the script itself.
    if (open == std::string::npos || close == std::string::npos) continue;
    const size_t description_end = line.find(']', close);
    // The description ends at the first "]" after the braces, and the last quote on the line
    // closes the argument.
    const size_t quote = line.rfind('\'');
    // No quote after the description means the argument isn't closed on this line, so the line is
    // skipped.
    if (description_end == std::string::npos || quote <= description_end) continue;
    lines.push_back({line.substr(open + 1, close - open - 1),
                     line.substr(description_end + 1, quote - description_end - 1)});
  }
  return lines;
}

TEST(Documentation, ZshCompletionOffersEveryOption) {
  const std::string script = source_file("completions/_gridspill");
  const std::vector<ZshOptionLine> lines = zsh_option_lines(script);
  std::set<std::string> expected;
  for (const OptionEntry& entry : option_table()) {
    if (entry.kind == ValueKind::positional) {
      // The trailing space ends the name, so a longer name with the same start doesn't match.
      const std::string file = "':" + std::string(entry.value_name) + " ";
      EXPECT_TRUE(contains(script, file)) << "no option line for " << entry.value_name;
      continue;
    }
    // Values attached or given next, so that "--trim=<TAB>" and "-t<TAB>" offer them as
    // "--trim <TAB>" does: "-s+" and "--separator=".
    const std::string names = entry.takes_value() ? short_spelling(entry) + "+," + long_spelling(entry) + "="
                                                  : short_spelling(entry) + "," + long_spelling(entry);
    expected.insert(names);
    auto found =
        std::find_if(lines.begin(), lines.end(), [&](const ZshOptionLine& s) { return s.names == names; });
    ASSERT_TRUE(found != lines.end()) << "no option line {" << names << "}";
    std::string argument;
    if (entry.takes_value()) {
      // Choices a and b give ":NAME:(a b)" and a free value ":NAME: ", while a flag keeps the
      // argument empty.
      argument = ":" + std::string(entry.value_name) + ":";
      argument += entry.kind == ValueKind::choice ? "(" + joined(entry.choices, " ") + ")" : " ";
    }
    EXPECT_EQ(found->argument, argument) << names;
  }
  // The other direction: a braced line whose names were not built from the table above fails.
  for (const ZshOptionLine& s : lines)
    EXPECT_TRUE(expected.contains(s.names)) << "not an option: {" << s.names << "}";
}

}  // namespace
}  // namespace gridspill
