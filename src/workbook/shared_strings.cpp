// The shared string table (xl/sharedStrings.xml, or the part the workbook's
// relationships name): one text arena, an entry per si with its plain text or
// its runs, phonetic readings left out.
#include <string>

#include "workbook/names.h"
#include "workbook/parts.h"

namespace gridspill {

namespace {

struct RunSpan {
  uint64_t offset;
  uint64_t length;
};

enum class Collect : uint8_t { None, Plain, Run };

}  // namespace

std::optional<ReaderError> read_shared_strings(const Archive& archive, std::string_view part_name,
                                               SharedStrings& strings) {
  PartStream part;
  if (std::optional<ReaderError> failure = part.open(archive, part_name)) return failure;
  XmlReader& xml = part.xml();
  NameResolver names(Namespace::SpreadsheetMain);

  std::string& text = strings.text;
  std::vector<RunSpan> spans;
  std::string raw, scratch, plain;
  bool root_is_sst = false;
  size_t si_depth = 0, run_depth = 0;  // 0: not inside one
  uint64_t entry_start = 0;
  uint32_t first_run = 0;
  bool has_plain = false;
  Collect collect = Collect::None;

  auto add_entry = [&](uint64_t offset, uint64_t length, uint32_t run_count) -> bool {
    if (length > UINT32_MAX || spans.size() > UINT32_MAX) return false;
    strings.entries.push_back(
        SharedString{offset, static_cast<uint32_t>(length), first_run, run_count, has_plain});
    return true;
  };
  const char* too_long = "a shared string longer than 4 GiB";

  for (;;) {
    XmlToken token = xml.next();
    switch (token) {
      case XmlToken::StartTag:
      case XmlToken::EmptyTag: {
        bool empty = token == XmlToken::EmptyTag;
        names.enter(xml);
        std::string_view name = names.local(xml.name());
        size_t depth = names.depth();
        if (depth == 1) {
          root_is_sst = name == "sst";
        } else if (depth == 2 && root_is_sst && name == "si") {
          first_run = static_cast<uint32_t>(spans.size());
          has_plain = false;
          if (empty) {
            if (!add_entry(text.size(), 0, 0)) return malformed(part_name, too_long);
          } else {
            si_depth = depth;
            entry_start = text.size();
          }
        } else if (si_depth != 0 && depth == si_depth + 1 && name == "r") {
          if (!empty) run_depth = depth;
          spans.push_back(RunSpan{text.size(), 0});
        } else if (si_depth != 0 && depth == si_depth + 1 && name == "t" && !empty) {
          collect = Collect::Plain;
          raw.clear();
        } else if (run_depth != 0 && depth == run_depth + 1 && name == "t") {
          text.resize(spans.back().offset);  // the last t of a run counts
          if (!empty) {
            collect = Collect::Run;
            raw.clear();
          }
        } else if (si_depth != 0 && depth == si_depth + 1 && name == "t") {
          plain.clear();  // a self-closing t: an empty plain text
          has_plain = true;
        }
        if (empty) names.leave();
        break;
      }
      case XmlToken::Text:
        if (collect != Collect::None) raw.append(xml.text());
        break;
      case XmlToken::CData:
        break;
      case XmlToken::EndTag: {
        std::string_view name = names.local(xml.name());
        size_t depth = names.depth();
        if (collect != Collect::None && name == "t") {
          const char* defect = nullptr;
          std::optional<std::string_view> value = character_data(raw, true, scratch, defect);
          if (!value) return malformed(part_name, defect);
          if (collect == Collect::Plain) {
            plain.assign(*value);
            has_plain = true;
          } else {
            text.append(*value);
          }
          collect = Collect::None;
        } else if (depth == run_depth && name == "r") {
          spans.back().length = text.size() - spans.back().offset;
          run_depth = 0;
        } else if (depth == si_depth && name == "si") {
          uint32_t run_count = static_cast<uint32_t>(spans.size() - first_run);
          bool fits = true;
          if (run_count > 0) {
            fits = add_entry(entry_start, text.size() - entry_start, run_count);
          } else {
            uint64_t offset = text.size();
            if (has_plain) text.append(plain);
            fits = add_entry(offset, text.size() - offset, 0);
          }
          if (!fits) return malformed(part_name, too_long);
          si_depth = 0;
        }
        names.leave();
        break;
      }
      case XmlToken::Malformed:
        return part.malformed_failure();
      case XmlToken::End: {
        if (std::optional<ReaderError> failure = part.entry_failure()) return failure;
        if (xml.depth() > 0) return unclosed(xml.innermost_open());
        // The arena stopped growing: the runs may view it now.
        strings.runs.reserve(spans.size());
        for (const RunSpan& span : spans)
          strings.runs.push_back(TextRun{std::string_view(text).substr(span.offset, span.length)});
        return std::nullopt;
      }
    }
  }
}

std::vector<StoredKind> shared_string_kinds(const SharedStrings& strings) {
  std::vector<StoredKind> kinds;
  kinds.reserve(strings.entries.size());
  for (const SharedString& entry : strings.entries)
    kinds.push_back(entry.run_count > 0 ? StoredKind::SharedRuns
                    : entry.has_plain   ? StoredKind::SharedPlain
                                        : StoredKind::Blank);
  return kinds;
}

}  // namespace gridspill
