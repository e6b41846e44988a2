// Element names read by meaning: a prefixed name counts as its local name when
// its prefix is bound, by an xmlns declaration in scope, to the namespace a
// part's reader expects. Unprefixed names always count as written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "workbook/xml.h"

namespace gridspill {

enum class Namespace : uint8_t {
  Other,
  SpreadsheetMain,       // transitional or Strict SpreadsheetML
  PackageRelationships,  // Relationship elements of .rels parts
  ContentTypes,          // [Content_Types].xml
  OfficeRelationships,   // the r:id attributes
  MarkupCompatibility,   // mc:AlternateContent and its branches
};

// Which namespace a URI names, of those the reader knows.
Namespace namespace_of(std::string_view uri);

class NameResolver {
 public:
  explicit NameResolver(Namespace expected) : expected_(expected) {}

  // Call for every StartTag and EmptyTag before resolving its names, and
  // leave() after its EndTag (right away for an EmptyTag).
  void enter(const XmlReader& reader) {
    ++depth_;
    for (const XmlAttribute& attribute : reader.attributes()) {
      if (attribute.name.size() >= 5 && attribute.name[0] == 'x' &&
          attribute.name.compare(0, 5, "xmlns") == 0 &&
          (attribute.name.size() == 5 || attribute.name[5] == ':'))
        declare(attribute);
    }
  }
  // enter() for an element read elsewhere and known to declare nothing.
  void enter_without_declarations() { ++depth_; }
  void leave() {
    if (innermost_binding_depth_ == depth_) pop_scope();
    --depth_;
  }

  // Open elements, counting the one just entered.
  size_t depth() const { return depth_; }

  // The element's local name when it counts as the expected namespace's,
  // else the name as written (which then matches no unprefixed name).
  std::string_view local(std::string_view name) const {
    if (expected_bound_ == 0) return name;
    return resolve(name, expected_);
  }

  // Whether `name` is `local` of namespace `space` (or `local` unprefixed).
  bool is(std::string_view name, Namespace space, std::string_view local) const {
    return resolve(name, space) == local;
  }

  // Whether an attribute name is r:id, or id under a prefix bound to the
  // office-document relationships namespace.
  bool is_relationship_id(std::string_view name) const;

 private:
  struct Binding {
    std::string prefix;
    Namespace space;
    size_t depth;
  };

  void declare(const XmlAttribute& attribute);
  void pop_scope();
  std::string_view resolve(std::string_view name, Namespace space) const;

  Namespace expected_;
  size_t depth_ = 0;
  size_t expected_bound_ = 0;           // bindings in scope to the expected namespace
  size_t innermost_binding_depth_ = 0;  // depth of the last declaration, 0 for none
  std::vector<Binding> bindings_;
  std::string scratch_;
};

}  // namespace gridspill
