// The shared string table (xl/sharedStrings.xml, or the part the workbook's
// relationships name): one text arena, an entry per si with its plain text and
// its runs, phonetic readings left out.
#include "workbook/shared_strings.h"

#include <string>

#include "workbook/common_shape.h"
#include "workbook/names.h"
#include "workbook/parts.h"
#include "workbook/rich_text.h"

namespace gridspill {

namespace {

// The kind of a cell naming an entry: its runs first, then its plain text.
StoredKind entry_kind(bool has_runs, bool has_plain) {
  return has_runs ? StoredKind::SharedRuns : has_plain ? StoredKind::SharedPlain : StoredKind::Blank;
}

}  // namespace

std::optional<ReaderError> read_shared_strings(const Archive& archive, std::string_view part_name,
                                               SharedStrings& strings, bool common_shapes,
                                               std::vector<StoredKind>* checked_only) {
  PartStream part;
  if (std::optional<ReaderError> failure = part.open(archive, part_name)) return failure;
  XmlReader& xml = part.xml();
  NameResolver names(Namespace::SpreadsheetMain);
  const char* too_long = "a shared string longer than 4 GiB";
  RichTextCollector collector(RichTextCollector::Space::Exact, too_long);
  bool root_is_sst = false;

  uint64_t runs_checked = 0;  // with checked_only: the runs the table would hold
  auto add_entry = [&](const RichString& string) -> bool {
    if ((checked_only ? runs_checked : strings.runs.size()) + string.runs.size() > UINT32_MAX) return false;
    if (checked_only) {
      checked_only->push_back(entry_kind(!string.runs.empty(), string.has_plain));
      runs_checked += string.runs.size();
      strings.text.resize(string.offset);  // one entry's text at a time
      return true;
    }
    strings.entries.push_back(SharedString{string.offset, string.has_plain, string.length,
                                           static_cast<uint32_t>(strings.runs.size())});
    if (!string.runs.empty())
      strings.runs.append(string.runs.data(), string.runs.data() + string.runs.size());
    return true;
  };

  for (;;) {
    // Between the entries of the sst, those of the usual shape read in place,
    // as the tokenizer's events would have the collector gather them.
    if (common_shapes && root_is_sst && names.depth() == 1) {
      std::string_view raw;
      size_t length;
      while (scan_common_shared_string(xml.buffered(), raw, length)) {
        xml.skip(length);
        collector.begin(strings.text, 2, UINT64_MAX);
        collector.start_tag("t", 3, false, false);
        collector.text(raw);
        if (const char* defect = collector.end_tag("t", 3)) return malformed(part_name, defect);
        if (!add_entry(collector.finish())) return malformed(part_name, too_long);
      }
    }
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
          collector.begin(strings.text, depth, UINT64_MAX);
          if (empty && !add_entry(collector.finish())) return malformed(part_name, too_long);
        } else if (collector.active()) {
          collector.start_tag(name, depth, empty, false);
        }
        if (empty) names.leave();
        break;
      }
      case XmlToken::Text:
        if (collector.gathering()) collector.text(xml.text());
        break;
      case XmlToken::CData:
        break;
      case XmlToken::EndTag: {
        std::string_view name = names.local(xml.name());
        size_t depth = names.depth();
        if (collector.active() && depth == collector.depth()) {
          if (!add_entry(collector.finish())) return malformed(part_name, too_long);
        } else if (collector.active()) {
          if (const char* defect = collector.end_tag(name, depth)) return malformed(part_name, defect);
        }
        names.leave();
        break;
      }
      case XmlToken::Malformed:
        return part.malformed_failure();
      case XmlToken::End: {
        if (std::optional<ReaderError> failure = part.entry_failure()) return failure;
        if (xml.depth() > 0) return unclosed(xml.innermost_open());
        return std::nullopt;
      }
    }
  }
}

std::vector<StoredKind> shared_string_kinds(const SharedStrings& strings) {
  std::vector<StoredKind> kinds;
  kinds.reserve(strings.entries.size());
  for (size_t i = 0; i < strings.entries.size(); ++i)
    kinds.push_back(entry_kind(!entry_runs(strings, i).empty(), strings.entries[i].has_plain));
  return kinds;
}

}  // namespace gridspill
