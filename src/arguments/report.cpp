// The help page by its layout rules, the three usage forms and the refusal
// reports: message, notes, tip, usage line and the closing hint, in that order.
#include "arguments/report.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "arguments/jaro.h"
#include "arguments/option_table.h"
#include "arguments/styled_text.h"
#include "text/utf8.h"

namespace gridspill {

namespace {

constexpr size_t kLineWidth = 100;      // fixed: the terminal is never asked
constexpr size_t kNextLineIndent = 10;  // help text below its entry

// Counts scalar values, not bytes, so that an accented letter of two bytes still pads as one
// column. Each scalar value is taken to be one column wide.
size_t display_width(std::string_view text) { return to_scalars(text).size(); }

std::string angle(std::string_view name) {
  std::string text;  // built by appends: GCC 12 warns falsely (-Wrestrict) on "<" + std::string
  text.reserve(name.size() + 2);
  text += '<';
  text.append(name);
  text += '>';
  return text;
}

// A default holding white space is shown quoted, with escapes, so that a line
// feed never breaks the page.
std::string shown_default(std::string_view text) {
  // Only white space brings on the quoting: a text holding a backslash or a quote but no blank is
  // shown as it is, and so is an empty one. A text of one line feed comes out as four characters:
  // quote, backslash, n, quote.
  bool blank = std::any_of(text.begin(), text.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  });
  if (!blank) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

std::string joined_names(std::span<const std::string_view> names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += names[i];
  }
  return out;
}

// The bracketed notes after an option's help text, joined by one blank.
std::string help_notes(const OptionEntry& entry) {
  std::string notes;
  // The positional never shows a default, and an option without one gets no default note. An
  // option with neither a default nor a fixed set of names yields an empty string, which
  // add_section tests before it writes the joining blank.
  if (entry.takes_value() && entry.kind != ValueKind::positional && entry.default_text) {
    notes += "[default: " + shown_default(*entry.default_text) + "]";
  }
  if (entry.kind == ValueKind::choice) {
    if (!notes.empty()) notes += " ";
    notes += "[possible values: " + joined_names(entry.choices) + "]";
  }
  return notes;
}

// The entry text without its indent: "-s, --separator <SEPARATOR>" or "<FILE>".
size_t entry_width(const OptionEntry& entry) {
  // The positional has no short-name column, so the four extra characters are not added. The
  // result must match what add_entry writes after its two leading blanks, or the help column goes
  // out of line. For the option above: 11 for "--separator", 1 blank, 11 for the bracketed name,
  // plus 4, makes 27.
  if (entry.kind == ValueKind::positional) return display_width(angle(entry.value_name));
  return display_width(option_spelling(entry)) + 4;  // "-s, " or four blanks
}

void add_entry(StyledText& out, const OptionEntry& entry) {
  out.add("  ");
  if (entry.kind == ValueKind::positional) {
    out.add(Role::placeholder, angle(entry.value_name));
    return;
  }
  if (entry.short_name != '\0') {
    out.add(Role::literal, std::string{'-', entry.short_name});
    out.add(", ");
  } else {
    // As wide as "-s, ", so that long names line up whether or not the option has a letter.
    out.add("    ");
  }
  out.add(Role::literal, "--" + std::string(entry.long_name));
  if (entry.takes_value()) {
    out.add(" ");
    out.add(Role::placeholder, angle(entry.value_name));
  }
}

// Works in passes: first the widest entry, then the choice of layout, then the writing. Both the
// column and the layout are settled per section, so the arguments and the options can differ.
void add_section(StyledText& out, std::string_view header, const std::vector<const OptionEntry*>& entries) {
  out.add(Role::header, header);
  out.add("\n");
  size_t widest = 2;
  for (const OptionEntry* entry : entries) widest = std::max(widest, entry_width(*entry));
  // The widest entry plus the two blanks before it and the two that part it from its help text.
  const size_t taken = widest + 4;
  bool next_line = false;
  for (const OptionEntry* entry : entries) {
    size_t rest = display_width(entry->help) + display_width(help_notes(*entry));
    // One entry is enough to move the help of the whole section below the entries. It must leave
    // too little room for its help and notes while the entry column takes more than 40 of the 100
    // columns. With a widest entry of 40, taken is 44 and a rest above 56 switches; with 36, taken
    // is exactly 40 and the help stays alongside, however long. The first test also keeps the
    // unsigned subtraction from wrapping once taken exceeds the line.
    if (taken <= kLineWidth && taken * 10 > kLineWidth * 4 && rest > kLineWidth - taken) next_line = true;
  }
  for (const OptionEntry* entry : entries) {
    add_entry(out, *entry);
    if (next_line) {
      out.add("\n");
      out.add(std::string(kNextLineIndent, ' '));
    } else {
      // Cannot wrap, since widest is the maximum over these same entries. With a widest of 27, an
      // entry of 10 gets 19 blanks.
      out.add(std::string(widest - entry_width(*entry) + 2, ' '));
    }
    out.add(entry->help);
    std::string notes = help_notes(*entry);
    if (!notes.empty()) {
      out.add(" ");
      out.add(Role::context, notes);
    }
    out.add("\n");
  }
}

// Usage forms, without the "Usage: " heading.
void add_full_usage(StyledText& out, std::string_view program) {
  out.add(Role::literal, program);
  out.add(" ");
  out.add(Role::placeholder, "[OPTIONS]");
  out.add(" ");
  out.add(Role::placeholder, angle(option_table()[kFile].value_name));
}

void add_option_usage(StyledText& out, const OptionEntry& entry) {
  out.add(Role::literal, "--" + std::string(entry.long_name));
  if (entry.takes_value()) {
    out.add(" ");
    out.add(Role::placeholder, angle(entry.value_name));
  }
}

// Lists the options in the order received and closes with the file, whether or not one was given;
// an empty list leaves just the program and the file. Entries must have a long name, as it is the
// only spelling written here.
void add_context_usage(StyledText& out, std::string_view program, std::span<const size_t> given) {
  out.add(Role::literal, program);
  for (size_t option : given) {
    out.add(" ");
    add_option_usage(out, option_table()[option]);
  }
  out.add(" ");
  out.add(Role::placeholder, angle(option_table()[kFile].value_name));
}

// All arguments of the record as one group: "<FILE|--list-worksheets|...>".
void add_group_usage(StyledText& out, std::string_view program) {
  out.add(Role::literal, program);
  out.add(" <");
  auto table = option_table();
  // Stops before the help flag, which fills no field of the record.
  for (size_t i = 0; i < kFieldCount; ++i) {
    if (i > 0) out.add("|");
    if (table[i].kind == ValueKind::positional) {
      // Written without its own angle brackets, because the group already stands in a pair.
      out.add(Role::placeholder, table[i].value_name);
    } else {
      add_option_usage(out, table[i]);
    }
  }
  out.add(">");
}

// The parts of a report, written in their fixed order.
void begin_report(StyledText& out) {
  out.add(Role::error, "error:");
  out.add(" ");
}

// Same wording as the note on the help page, but each name is styled on its own, so joined_names
// cannot serve here.
void add_possible_values_note(StyledText& out, const OptionEntry& entry) {
  out.add("\n  [possible values: ");
  for (size_t i = 0; i < entry.choices.size(); ++i) {
    if (i > 0) out.add(", ");
    out.add(Role::valid, entry.choices[i]);
  }
  out.add("]");
}

void begin_tip(StyledText& out) {
  // Opens with its own line feeds, so the part before it must not end in one. The usage part and
  // the closing hint follow the same rule.
  out.add("\n\n  ");
  out.add(Role::valid, "tip:");
  out.add(" ");
}

// "-- " passes the argument as the file; a waiting option takes it only attached.
void add_to_pass_tip(StyledText& out, std::string_view argument,
                     const std::optional<WaitingOption>& waiting) {
  begin_tip(out);
  out.add("to pass '");
  out.add(Role::invalid, waiting ? waiting->argument : argument);
  out.add("' as a value, use '");
  if (waiting) {
    // After "--trim --foo=1" the waiting option gives "--trim=--foo=1", with the whole argument
    // attached. Without a waiting option, "--foo" is offered as "-- --foo".
    out.add(Role::valid, "--" + std::string(option_table()[waiting->option].long_name) + "=" +
                             std::string(waiting->argument));
  } else {
    out.add(Role::valid, "-- " + std::string(argument));
  }
  out.add("'");
}

void begin_usage(StyledText& out) {
  out.add("\n\n");
  out.add(Role::usage_heading, "Usage:");
  out.add(" ");
}

// Must be the last call on the text, as it takes the finished string out of it.
std::string finish_report(StyledText& out) {
  out.add("\n\nFor more information, try '");
  out.add(Role::literal, "--help");
  out.add("'.\n");
  return out.take();
}

// "unexpected argument '" + argument + "' found"
void add_unexpected_argument(StyledText& out, std::string_view argument) {
  begin_report(out);
  out.add("unexpected argument '");
  out.add(Role::invalid, argument);
  out.add("' found");
}

// "invalid value '" + value + "' for '" + spelling + "'"
void add_invalid_value(StyledText& out, const OptionEntry& entry, std::string_view value) {
  begin_report(out);
  out.add("invalid value '");
  out.add(Role::invalid, value);
  out.add("' for '");
  out.add(Role::literal, option_spelling(entry));
  out.add("'");
}

}  // namespace

std::string help_page(const ReportContext& context) {
  StyledText out(context.colour);
  // Written out here because begin_usage would put an empty line at the top of the page.
  out.add(Role::usage_heading, "Usage:");
  out.add(" ");
  add_full_usage(out, context.program);
  out.add("\n\n");
  std::vector<const OptionEntry*> arguments, options;
  // The pointers refer to entries of the shared table, which is built once, so they stay good
  // while the sections are written.
  for (const OptionEntry& entry : option_table()) {
    (entry.kind == ValueKind::positional ? arguments : options).push_back(&entry);
  }
  add_section(out, "Arguments:", arguments);
  out.add("\n");
  add_section(out, "Options:", options);
  // Trailing blanks and line feeds are cut so that the page ends in exactly one line feed,
  // whatever the last section wrote.
  std::string page = out.take();
  while (!page.empty() && (page.back() == ' ' || page.back() == '\n')) page.pop_back();
  return page + "\n";
}

std::string missing_file_report(const ReportContext& context, std::span<const size_t> given) {
  StyledText out(context.colour);
  begin_report(out);
  out.add("the following required arguments were not provided:\n  ");
  out.add(Role::valid, angle(option_table()[kFile].value_name));
  begin_usage(out);
  add_context_usage(out, context.program, given);
  return finish_report(out);
}

std::string unknown_long_report(const ReportContext& context, std::string_view name,
                                std::span<const size_t> given, std::optional<WaitingOption> waiting) {
  auto table = option_table();
  std::vector<std::string_view> longs;
  std::vector<size_t> positions;
  // The positional has no long name and is skipped, so an index into the candidates is not a table
  // index. With the file at position 0 left out, candidate 0 is table position 1; positions maps
  // it back.
  for (size_t i = 0; i < table.size(); ++i) {
    if (table[i].long_name.empty()) continue;
    longs.push_back(table[i].long_name);
    positions.push_back(i);
  }
  std::optional<size_t> similar = closest_name(name, longs);
  // A copy, because the suggested option may be appended and the caller's list is only viewed.
  std::vector<size_t> usage(given.begin(), given.end());

  StyledText out(context.colour);
  // The parse passes the name cut at "=", so "--foo=1" is reported as "--foo".
  const std::string argument = "--" + std::string(name);
  add_unexpected_argument(out, argument);
  // At most one tip is given: a similar name displaces the advice on passing the argument as a
  // value, even when an option was waiting.
  if (similar) {
    size_t option = positions[*similar];
    begin_tip(out);
    out.add("a similar argument exists: '");
    out.add(Role::valid, "--" + std::string(table[option].long_name));
    out.add("'");
    // The suggested option counts as given for the usage line.
    if (std::find(usage.begin(), usage.end(), option) == usage.end()) usage.push_back(option);
  } else {
    add_to_pass_tip(out, argument, waiting);
  }
  begin_usage(out);
  add_context_usage(out, context.program, usage);
  return finish_report(out);
}

// The argument is the dash with the one letter that failed, while the waiting option carries the
// whole cluster as typed. No similar name is looked up, so the tip is always the one on passing a
// value.
std::string unknown_short_report(const ReportContext& context, std::string_view argument,
                                 std::optional<WaitingOption> waiting) {
  StyledText out(context.colour);
  add_unexpected_argument(out, argument);
  add_to_pass_tip(out, argument, waiting);
  begin_usage(out);
  add_full_usage(out, context.program);
  return finish_report(out);
}

std::string second_positional_report(const ReportContext& context, std::string_view value) {
  StyledText out(context.colour);
  add_unexpected_argument(out, value);
  begin_usage(out);
  add_full_usage(out, context.program);
  return finish_report(out);
}

// Names the option by its long spelling, even when it was repeated by its letter.
std::string repeated_report(const ReportContext& context, size_t option) {
  StyledText out(context.colour);
  begin_report(out);
  out.add("the argument '");
  out.add(Role::invalid, option_spelling(option_table()[option]));
  out.add("' cannot be used multiple times");
  begin_usage(out);
  add_full_usage(out, context.program);
  return finish_report(out);
}

std::string missing_value_report(const ReportContext& context, size_t option) {
  const OptionEntry& entry = option_table()[option];
  StyledText out(context.colour);
  begin_report(out);
  out.add("a value is required for '");
  out.add(Role::literal, option_spelling(entry));
  out.add("' but none was supplied");
  if (entry.kind == ValueKind::choice) add_possible_values_note(out, entry);
  return finish_report(out);
}

std::string invalid_choice_report(const ReportContext& context, size_t option, std::string_view value) {
  const OptionEntry& entry = option_table()[option];
  StyledText out(context.colour);
  add_invalid_value(out, entry, value);
  add_possible_values_note(out, entry);
  // The names are searched as the table holds them, so the index found applies to the choices
  // directly.
  if (auto similar = closest_name(value, entry.choices)) {
    begin_tip(out);
    out.add("a similar value exists: '");
    out.add(Role::valid, entry.choices[*similar]);
    out.add("'");
  }
  return finish_report(out);
}

// Serves the character and count kinds, whose reading rules supply the refusal text that follows
// the colon.
std::string refused_value_report(const ReportContext& context, size_t option, std::string_view value,
                                 std::string_view refusal) {
  StyledText out(context.colour);
  add_invalid_value(out, option_table()[option], value);
  out.add(": ");
  out.add(refusal);
  return finish_report(out);
}

std::string unexpected_value_report(const ReportContext& context, size_t flag, std::string_view value,
                                    bool group_usage) {
  const OptionEntry& entry = option_table()[flag];
  StyledText out(context.colour);
  begin_report(out);
  out.add("unexpected value '");
  out.add(Role::invalid, value);
  out.add("' for '");
  out.add(Role::literal, option_spelling(entry));
  out.add("' found; no more were expected");
  begin_usage(out);
  if (group_usage) {
    add_group_usage(out, context.program);
  } else {
    // A list of one gives the short form: the program, this flag and the file, without anything
    // else that was given.
    const size_t only[] = {flag};
    add_context_usage(out, context.program, only);
  }
  return finish_report(out);
}

std::string invalid_utf8_report(const ReportContext& context) {
  StyledText out(context.colour);
  begin_report(out);
  out.add("invalid UTF-8 was detected in one or more arguments");
  begin_usage(out);
  add_full_usage(out, context.program);
  return finish_report(out);
}

// Has no program name to work with, so the usage line shows the command name. The field is named
// by its id in the record, not by its command-line spelling.
std::string missing_field_report(bool colour, size_t field) {
  StyledText out(colour);
  begin_report(out);
  out.add("the following required argument was not provided: ");
  out.add(Role::valid, option_table()[field].id);
  begin_usage(out);
  add_full_usage(out, kCommandName);
  return finish_report(out);
}

}  // namespace gridspill
