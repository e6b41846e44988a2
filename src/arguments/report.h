// What the user sees from the parser: the help page, the usage lines and the
// refusal reports, all laid out from the option table.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace gridspill {

struct ReportContext {
  std::string_view program;  // the program name shown in usage lines
  bool colour;
};

std::string help_page(const ReportContext& context);

// Refusal reports. `given` lists the table positions of the options given so
// far, in the order first given; names and values are shown as passed here.
std::string missing_file_report(const ReportContext& context, std::span<const size_t> given);

// An unknown argument that stood where an option waited for its value: "-- "
// would not pass it to that option, so the tip gives the attached form.
struct WaitingOption {
  size_t option;
  std::string_view argument;  // the whole argument, as shown
};
std::string unknown_long_report(const ReportContext& context, std::string_view name,
                                std::span<const size_t> given, std::optional<WaitingOption> waiting = {});
std::string unknown_short_report(const ReportContext& context, std::string_view argument,
                                 std::optional<WaitingOption> waiting = {});
std::string second_positional_report(const ReportContext& context, std::string_view value);
std::string repeated_report(const ReportContext& context, size_t option);
std::string missing_value_report(const ReportContext& context, size_t option);
std::string invalid_choice_report(const ReportContext& context, size_t option, std::string_view value);
std::string refused_value_report(const ReportContext& context, size_t option, std::string_view value,
                                 std::string_view refusal);
// `group_usage`: some earlier option was already taken in full.
std::string unexpected_value_report(const ReportContext& context, size_t flag, std::string_view value,
                                    bool group_usage);
std::string invalid_utf8_report(const ReportContext& context);
// The guard for a field left without value; the usage shows the command name.
std::string missing_field_report(bool colour, size_t field);

}  // namespace gridspill
