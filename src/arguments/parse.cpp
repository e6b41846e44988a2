// The command line read left to right against the option table: long and
// short spellings, attached and following values, then defaults and the guard.
#include "arguments/parse.h"

#include <utility>
#include <vector>

#include "arguments/arguments.h"
#include "arguments/report.h"
#include "arguments/value_rules.h"
#include "text/utf8.h"

namespace gridspill {

namespace {

constexpr std::string_view kFlagValues[] = {"false", "true"};

bool is_path_separator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

// The state of one reading. A method returning false has set `reply`.
struct Reading {
  std::string program;
  bool colour_out = false;  // standard output: the help page
  bool colour_err = false;  // standard error: reports

  Arguments record;
  std::array<bool, kFieldCount> filled{};
  std::array<bool, kOptionCount> given{};
  std::vector<size_t> given_order;  // for the context usage
  bool file_taken = false;
  bool trailing = false;  // after "--": positional values only

  // An option whose value is to come from the next argument, and that value
  // once taken. Its checks run when the argument after it is handled.
  std::optional<size_t> pending;
  std::optional<std::string_view> pending_value;

  std::optional<Reply> reply;

  ReportContext errors() const { return {program, colour_err}; }

  bool refuse(std::string text) {
    reply = Reply{std::move(text), Stream::standard_error, 2, colour_err};
    return false;
  }

  bool resolve() {
    if (!pending) return true;
    size_t option = *pending;
    std::optional<std::string_view> value = pending_value;
    pending.reset();
    pending_value.reset();
    return react(option, value);
  }

  // Before reporting an unknown argument: the pending option is recorded when
  // it can be, and its own refusal gives way to the unknown argument's. Gives
  // the option when the argument stood where it waited for its value.
  std::optional<size_t> settle_pending() {
    std::optional<size_t> waiting;
    if (pending && !pending_value) waiting = pending;
    if (!resolve()) reply.reset();
    return waiting;
  }

  // An option reached with its value, or without one: the checks in order.
  bool react(size_t option, std::optional<std::string_view> value) {
    if (!resolve()) return false;
    const OptionEntry& entry = option_table()[option];
    if (entry.takes_value() && !value) return refuse(missing_value_report(errors(), option));
    if (given[option]) return refuse(repeated_report(errors(), option));
    given[option] = true;
    given_order.push_back(option);
    if (entry.kind == ValueKind::help) {
      reply = Reply{help_page({program, colour_out}), Stream::standard_output, 0, colour_out};
      return false;
    }
    return take_value(option, entry.kind == ValueKind::flag ? kFlagValues[1] : *value);
  }

  // Reads `text` by the rule of the option's kind and stores it.
  bool take_value(size_t option, std::string_view text) {
    const OptionEntry& entry = option_table()[option];
    if (entry.kind != ValueKind::choice && !is_valid_utf8(text)) {
      return refuse(invalid_utf8_report(errors()));
    }
    switch (entry.kind) {
      case ValueKind::positional:
      case ValueKind::text:
        store_text(option, text);
        break;
      case ValueKind::character:
        if (auto refusal = read_character(text, &record.separator)) {
          return refuse(refused_value_report(errors(), option, text, *refusal));
        }
        break;
      case ValueKind::count:
        if (auto refusal = read_count(text, &record.skip_rows)) {
          return refuse(refused_value_report(errors(), option, text, *refusal));
        }
        break;
      case ValueKind::choice: {
        std::optional<uint8_t> value = read_choice(entry.choices, text);
        if (!value) return refuse(invalid_choice_report(errors(), option, lossy_utf8(text)));
        store_choice(option, *value);
        break;
      }
      case ValueKind::flag: {
        std::optional<uint8_t> value = read_choice(kFlagValues, text);
        if (!value) return refuse(invalid_choice_report(errors(), option, text));
        record.list_worksheets = *value == 1;
        break;
      }
      case ValueKind::help:
        return true;  // answered in react
    }
    filled[option] = true;
    return true;
  }

  void store_text(size_t option, std::string_view text) {
    switch (option) {
      case kFile:
        record.file = text;
        break;
      case kReplaceSeparatorBy:
        record.replace_separator_by = std::string(text);
        break;
      case kWorksheet:
        record.worksheet = text;
        break;
      case kEndOfLine:
        record.end_of_line = text;
        break;
      case kReplaceEndOfLineBy:
        record.replace_end_of_line_by = std::string(text);
        break;
      default:
        break;
    }
  }

  void store_choice(size_t option, uint8_t value) {
    switch (option) {
      case kIncludeHidden:
        record.include_hidden = static_cast<IncludeHidden>(value);
        break;
      case kFillMergedCells:
        record.fill_merged_cells = static_cast<FillMergedCells>(value);
        break;
      case kTrim:
        record.trim = static_cast<TrimSpaces>(value);
        break;
      case kNumberRows:
        record.number_rows = static_cast<NumberRows>(value);
        break;
      default:
        break;
    }
  }

  bool read(std::string_view argument) {
    if (trailing) return positional(argument);
    const bool option_like = argument.size() > 1 && argument[0] == '-';
    if (pending && !pending_value && !option_like) {
      pending_value = argument;
      return true;
    }
    if (argument == "--") {
      if (!resolve()) return false;
      trailing = true;
      return true;
    }
    if (argument.starts_with("--")) return read_long(argument.substr(2));
    if (option_like) return read_shorts(argument.substr(1));
    return positional(argument);
  }

  bool read_long(std::string_view body) {
    size_t equals = body.find('=');
    std::string_view name = body.substr(0, equals);
    std::optional<std::string_view> value;
    if (equals != std::string_view::npos) value = body.substr(equals + 1);
    std::optional<size_t> option = find_long(name);
    if (!option) {
      const std::string whole = "--" + lossy_utf8(body);
      std::optional<WaitingOption> waiting;
      if (auto option_waiting = settle_pending()) waiting = WaitingOption{*option_waiting, whole};
      return refuse(unknown_long_report(errors(), lossy_utf8(name), given_order, waiting));
    }
    if (option_table()[*option].takes_value()) {
      if (value) return react(*option, value);
      if (!resolve()) return false;
      pending = option;
      return true;
    }
    if (value) {
      // The short usage stands when the flag comes first, or after nothing but
      // the file, or after nothing but one option whose value still waits;
      // any option taken in full, or the file with a waiting one, widens it.
      const bool group = !given_order.empty() || (file_taken && pending);
      return refuse(unexpected_value_report(errors(), *option, lossy_utf8(*value), group));
    }
    return react(*option, std::nullopt);
  }

  bool read_shorts(std::string_view letters) {
    size_t at = 0;
    while (at < letters.size()) {
      char32_t letter;
      size_t length = decode_scalar(letters.substr(at), &letter);
      std::optional<size_t> option;
      if (length > 0) option = find_short(letter);
      if (!option) {
        std::string argument = "-";
        if (length > 0) {
          append_utf8(argument, letter);
        } else {
          argument += lossy_utf8(letters.substr(at));
        }
        const std::string whole = "-" + lossy_utf8(letters);
        std::optional<WaitingOption> waiting;
        if (auto option_waiting = settle_pending()) waiting = WaitingOption{*option_waiting, whole};
        return refuse(unknown_short_report(errors(), argument, waiting));
      }
      at += length;
      if (!option_table()[*option].takes_value()) {
        if (!react(*option, std::nullopt)) return false;
        continue;
      }
      std::string_view rest = letters.substr(at);
      if (rest.empty()) {
        if (!resolve()) return false;
        pending = option;
        return true;
      }
      if (rest[0] == '=') rest.remove_prefix(1);
      return react(*option, rest);
    }
    return true;
  }

  bool positional(std::string_view value) {
    if (!resolve()) return false;
    if (file_taken) return refuse(second_positional_report(errors(), lossy_utf8(value)));
    file_taken = true;
    return take_value(kFile, value);
  }

  // After the last argument: the waiting option, the required file, the
  // defaults (read by the same rules) and the guard.
  bool finish() {
    if (!resolve()) return false;
    if (!file_taken) return refuse(missing_file_report(errors(), given_order));
    auto table = option_table();
    for (size_t i = 0; i < kFieldCount; ++i) {
      if (!filled[i] && table[i].default_text && !take_value(i, *table[i].default_text)) return false;
    }
    if (auto missing = first_missing_field(filled)) {
      return refuse(missing_field_report(colour_err, *missing));
    }
    return true;
  }
};

}  // namespace

std::string program_name(std::optional<std::string_view> path) {
  if (!path) return std::string(kCommandName);
  std::string_view rest = *path;
  std::string_view name;
  for (;;) {
    while (!rest.empty() && is_path_separator(rest.back())) rest.remove_suffix(1);
    size_t cut = rest.size();
    while (cut > 0 && !is_path_separator(rest[cut - 1])) --cut;
    name = rest.substr(cut);
    if (name != "." || cut == 0) break;
    rest = rest.substr(0, cut);  // "dir/." names dir
  }
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) return std::string(kCommandName);
  return std::string(name);
}

std::optional<size_t> first_missing_field(const std::array<bool, kFieldCount>& filled) {
  for (size_t i = 0; i < kFieldCount; ++i) {
    if (i == kReplaceSeparatorBy || i == kReplaceEndOfLineBy) continue;
    if (!filled[i]) return i;
  }
  return std::nullopt;
}

ParseOutcome parse_command_line(std::span<const std::string_view> argv, const Environment& environment) {
  Reading reading;
  reading.program = program_name(argv.empty() ? std::nullopt : std::optional(argv[0]));
  reading.colour_out = use_colour(environment, Stream::standard_output);
  reading.colour_err = use_colour(environment, Stream::standard_error);
  std::span<const std::string_view> arguments = argv.empty() ? argv : argv.subspan(1);
  for (std::string_view argument : arguments) {
    if (!reading.read(argument)) return std::move(*reading.reply);
  }
  if (!reading.finish()) return std::move(*reading.reply);
  return std::move(reading.record);
}

}  // namespace gridspill
