// Namespace declarations in scope, and the names they make recognisable.
#include "workbook/names.h"

namespace gridspill {

// Matches the whole URI byte for byte; two spellings of a namespace can share one value, and
// anything unlisted is Other.
Namespace namespace_of(std::string_view uri) {
  if (uri == "http://schemas.openxmlformats.org/spreadsheetml/2006/main" ||
      uri == "http://purl.oclc.org/ooxml/spreadsheetml/main")
    return Namespace::SpreadsheetMain;
  if (uri == "http://schemas.openxmlformats.org/package/2006/relationships")
    return Namespace::PackageRelationships;
  if (uri == "http://schemas.openxmlformats.org/package/2006/content-types") return Namespace::ContentTypes;
  if (uri == "http://schemas.openxmlformats.org/officeDocument/2006/relationships" ||
      uri == "http://purl.oclc.org/ooxml/officeDocument/relationships")
    return Namespace::OfficeRelationships;
  if (uri == "http://schemas.openxmlformats.org/markup-compatibility/2006")
    return Namespace::MarkupCompatibility;
  return Namespace::Other;
}

void NameResolver::declare(const XmlAttribute& attribute) {
  if (attribute.name.size() == 5) return;  // the default namespace: unprefixed names count anyway
  std::string_view uri = attribute.value;
  if (!has_no_references(uri)) {
    // uri may now view scratch_, which the next declaration can overwrite, so the binding keeps
    // only the enum value. If decoding fails, the URI is compared as written.
    scratch_.clear();
    if (decode_references(uri, scratch_)) uri = scratch_;
  }
  Binding binding{std::string(attribute.name.substr(6)), namespace_of(uri), depth_};
  // Counts the bindings to expected_ now in scope; pop_scope takes each one off again.
  if (binding.space == expected_) ++expected_bound_;
  bindings_.push_back(std::move(binding));
  innermost_binding_depth_ = depth_;
}

// Drops the declarations of the element being left.
void NameResolver::pop_scope() {
  // Bindings are pushed in depth order, so those of the current element sit at the back. This has
  // to run while depth_ is still that element's.
  while (!bindings_.empty() && bindings_.back().depth == depth_) {
    if (bindings_.back().space == expected_) --expected_bound_;
    bindings_.pop_back();
  }
  innermost_binding_depth_ = bindings_.empty() ? 0 : bindings_.back().depth;
}

// Gives the local part when the prefix is bound to `space`, else the whole name, whose colon keeps
// it from equalling a plain local name. With x bound to SpreadsheetMain, x:row gives row for that
// space and x:row for others.
std::string_view NameResolver::resolve(std::string_view name, Namespace space) const {
  size_t colon = name.find(':');
  if (colon == std::string_view::npos) return name;
  std::string_view prefix = name.substr(0, colon);
  for (size_t i = bindings_.size(); i-- > 0;) {  // the innermost declaration of a prefix counts
    if (bindings_[i].prefix == prefix) return bindings_[i].space == space ? name.substr(colon + 1) : name;
  }
  return name;
}

bool NameResolver::is_relationship_id(std::string_view name) const {
  if (name == "r:id") return true;
  size_t colon = name.find(':');
  if (colon == std::string_view::npos || name.substr(colon + 1) != "id") return false;
  // Size 2 means the prefix was stripped, leaving id; an unresolved name keeps its colon and is
  // longer.
  return resolve(name, Namespace::OfficeRelationships).size() == 2;
}

}  // namespace gridspill
