// The records of a sheet beside its cells: column records, merged areas and
// hyperlinks, with the check of the hyperlinks' relationships.
// Included by sheet_reader.cpp alone (see sheet_walk.h).
#pragma once

#include <string>
#include <unordered_set>

#include "text/decimal.h"
#include "workbook/cell_text.h"
#include "workbook/reference.h"
#include "workbook/sheet_walk.h"

namespace gridspill {

namespace {

// Checks the col, mergeCell and hyperlink elements the walk stands on and turns them into column
// records, merged areas and link positions. Each add method validates its attributes before it
// decides whether to keep anything, so a reading that keeps no records still fails on the same
// input. Column records are shared: hyperlinks add their own through cover_column, which consults
// a bitmap that add_column invalidates. Relationship ids gather in link_ids_ and are compared in
// check_links, which therefore has to run after the last hyperlink.
std::optional<ReaderError> SheetReader::add_column() {
  const XmlReader& xml = part_.xml();
  if (std::optional<ReaderError> failure = check_utf8()) return failure;
  const XmlAttribute* min = xml.attribute("min");
  const XmlAttribute* max = xml.attribute("max");
  if (!min || !max)
    return malformed(part_name_,
                     std::string("a col element lacks its ") + (!min ? "min" : "max") + " attribute");
  std::optional<uint32_t> first = parse_u32(min->value);
  std::optional<uint32_t> last = parse_u32(max->value);
  if (!first || !last)
    return malformed(part_name_, "col bound \"" + std::string(!first ? min->value : max->value) +
                                     "\" is not an unsigned 32-bit number");
  if (const XmlAttribute* style = xml.attribute("style"))
    if (std::optional<ReaderError> failure = check_style(style->value)) return failure;
  const XmlAttribute* hidden = xml.attribute("hidden");
  // Reversed bounds are no failure: min 5 with max 3 passes the checks above and leaves no record.
  if (*last >= *first && keep_records_) {
    sheet_.columns.push_back(ColumnInfo{*first, *last, hidden && is_flag_set(hidden->value)});
    // Without this, a hyperlink in column 3 read after a col of 2 to 4 could get a second record
    // for column 3.
    covered_valid_ = false;
  }
  return std::nullopt;
}

std::optional<ReaderError> SheetReader::add_merged_area() {
  if (std::optional<ReaderError> failure = check_utf8()) return failure;
  const XmlAttribute* ref = part_.xml().attribute("ref");
  if (!ref) return malformed(part_name_, "a mergeCell element lacks its ref attribute");
  std::optional<MergedArea> area = parse_range(ref->value);
  if (!area) return stop("Non-standard coordinate");
  if (keep_records_) sheet_.merged.push_back(*area);
  return std::nullopt;
}

// REQUIRES: column is at most kMaxLinkColumn, the last index of the bitmap.
void SheetReader::cover_column(uint32_t column) {
  if (!covered_valid_) {
    covered_.assign(kMaxLinkColumn + 1, false);
    // Stopping at kMaxLinkColumn keeps a col with max 4294967295 from writing past the bitmap.
    for (const ColumnInfo& info : sheet_.columns)
      for (uint64_t c = info.first; c <= info.last && c <= kMaxLinkColumn; ++c) covered_[c] = true;
    covered_valid_ = true;
  }
  if (covered_[column]) return;
  // Marked by hand, so the bitmap stays valid: two links in column 3 add one record, 3 to 3.
  covered_[column] = true;
  sheet_.columns.push_back(ColumnInfo{column, column, false});
}

std::optional<ReaderError> SheetReader::add_hyperlink() {
  const XmlReader& xml = part_.xml();
  if (std::optional<ReaderError> failure = check_utf8()) return failure;
  const XmlAttribute* ref = xml.attribute("ref");
  std::string_view text = ref ? ref->value : std::string_view();
  // Upper-cased as far as the coordinate rule reads: letters, "$" and digits.
  upper_.clear();
  for (size_t i = 0; i < text.size();) {
    char letters[3];
    size_t n = upper_case_ascii(text, i, letters);
    if (n == 0) {
      upper_.append(text.substr(i));
      break;
    }
    upper_.append(letters, n);
  }
  Coordinate coordinate = parse_coordinate(upper_);
  if (!coordinate.column || !coordinate.row)
    return malformed(part_name_, "hyperlink reference \"" + std::string(text) + "\" names no column and row");
  for (const XmlAttribute& attribute : xml.attributes()) {
    if (names_.is_relationship_id(attribute.name)) {
      link_ids_.emplace_back(attribute.value);
      break;
    }
  }
  // Placed after the id is collected, so check_links still sees the links of a sheet that is only
  // checked.
  if ((check_only_ && !measure_) || context_.again) {  // what it adds to the view is not kept
    ++links_.checked_cells;
    return std::nullopt;
  }
  links_.positions.push_back(position_key(*coordinate.row, *coordinate.column));
  cover_column(*coordinate.column);
  return std::nullopt;
}

// Every hyperlink's r:id must name a relationship of the part's own rels.
std::optional<ReaderError> SheetReader::check_links() {
  // Without ids the relationships part is not opened, so its state cannot fail the sheet.
  if (link_ids_.empty()) return std::nullopt;
  std::string rels = relationships_part_of(part_name_);
  std::vector<Relationship> relationships;
  // An absent part leaves the set empty, and the first id then fails below.
  if (context_.archive.contains(rels))
    if (std::optional<ReaderError> failure = read_relationships(context_.archive, rels, false, relationships))
      return failure;
  // Holds views into relationships, which must stay unchanged while the set is used.
  std::unordered_set<std::string_view> ids;
  for (const Relationship& relationship : relationships) ids.insert(relationship.id);
  for (const std::string& id : link_ids_)
    if (!ids.count(id))
      return malformed(part_name_, "hyperlink r:id \"" + id + "\" names no relationship in " + rels);
  return std::nullopt;
}

}  // namespace

}  // namespace gridspill
