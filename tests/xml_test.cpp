// Tests of the XML tokenizer (whole documents and chunked sources give the
// same tokens) and of the character-data helpers.
#include "workbook/xml.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "text/utf8.h"

namespace gridspill {
namespace {

// One line per token: "<name a=v>", "<name/>", "</name>", "T:text", "D:cdata",
// "END", or "BAD@offset:message".
std::vector<std::string> tokens(XmlReader& reader) {
  std::vector<std::string> out;
  for (;;) {
    XmlToken t = reader.next();
    std::string line;
    switch (t) {
      case XmlToken::StartTag:
      case XmlToken::EmptyTag:
        line.append("<").append(reader.name());
        for (const XmlAttribute& a : reader.attributes())
          line.append(" ").append(a.name).append("=").append(a.value);
        line += t == XmlToken::EmptyTag ? "/>" : ">";
        break;
      case XmlToken::EndTag:
        line = "</" + std::string(reader.name()) + ">";
        break;
      case XmlToken::Text:
        line = "T:" + std::string(reader.text());
        break;
      case XmlToken::CData:
        line = "D:" + std::string(reader.text());
        break;
      case XmlToken::End:
        out.push_back("END");
        return out;
      case XmlToken::Malformed:
        out.push_back("BAD@" + std::to_string(reader.error_offset()) + ":" + reader.error());
        EXPECT_EQ(reader.next(), XmlToken::Malformed);  // it stays failed
        return out;
    }
    out.push_back(line);
  }
}

std::vector<std::string> whole(std::string_view doc) {
  XmlReader reader(doc);
  return tokens(reader);
}

// A source handing out `doc` in pieces whose sizes come from `sizes` in turn.
ByteSource chunked(const std::string& doc, std::vector<size_t> sizes) {
  size_t at = 0, turn = 0;
  return [doc, sizes, at, turn](char* buffer, size_t capacity) mutable {
    size_t n = std::min({sizes[turn++ % sizes.size()], capacity, doc.size() - at});
    std::memcpy(buffer, doc.data() + at, n);
    at += n;
    return n;
  };
}

using Lines = std::vector<std::string>;

struct TokenCase {
  const char* doc;
  Lines expected;
};

const TokenCase kTokenCases[] = {
    {R"(<row r="1"><c r="A1" t="s"><v>12</v></c></row>)",
     {"<row r=1>", "<c r=A1 t=s>", "<v>", "T:12", "</v>", "</c>", "</row>", "END"}},
    // Self-closing versus start and end; prefixes kept.
    {R"(<x:sheet><c r="B2"/><c></c></x:sheet>)",
     {"<x:sheet>", "<c r=B2/>", "<c>", "</c>", "</x:sheet>", "END"}},
    // Values raw, single quotes, white space around '=' and before '>' or "/>".
    {"<a n = 'x &amp; &#65;\"' m=\"it's\" ><b k=\"\" /></a >",
     {"<a n=x &amp; &#65;\" m=it's>", "<b k=/>", "</a>", "END"}},
    // Repeated attribute: both given in order.
    {R"(<t a="1" a="2"/>)", {"<t a=1 a=2/>", "END"}},
    // Text given raw; white space inside the root is text; CDATA is its own token.
    {"<v> 1 &lt; 2 </v>", {"<v>", "T: 1 &lt; 2 ", "</v>", "END"}},
    {"<a>\n <b/>x<![CDATA[<no> &tags;]]>y</a>",
     {"<a>", "T:\n ", "<b/>", "T:x", "D:<no> &tags;", "T:y", "</a>", "END"}},
    // Declaration, processing instructions, comments, a DOCTYPE with a subset, a BOM and
    // anything outside the root are skipped.
    {"\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- c > -->\n"
     "<!DOCTYPE r [ <!ENTITY e \"]>\"> <!-- ] > --> <!ENTITY f 'x'> ]>\n"
     "<r><?pi x?>a<!---->b</r>\n<!-- tail -->text<![CDATA[x]]>",
     {"<r>", "T:a", "T:b", "</r>", "END"}},
    {R"(<!DOCTYPE r SYSTEM "a>b"><r/>)", {"<r/>", "END"}},
    // Processing instructions in the subset are stepped over whole, as comments are:
    // neither a quote nor "]>" inside them counts.
    {"<!DOCTYPE x [<?pi don't?>]><y/>", {"<y/>", "END"}},
    {"<!DOCTYPE x [ <?pi ]><y/> ?> ]><z/>", {"<z/>", "END"}},
    {"<!DOCTYPE x [<!-- ' --><?p \"?><!ENTITY e '<?'>]><y/>", {"<y/>", "END"}},
    // A terminator never borrows the bytes of its opening.
    {"<r><!-->--><?>?><![CDATA[>]]]]></r>", {"<r>", "D:>]]", "</r>", "END"}},
    {"<!DOCTYPE x [<!-->--><?>?>]><y/>", {"<y/>", "END"}},
    // Two roots one after another are read in turn.
    {"<a/><b></b>", {"<a/>", "<b>", "</b>", "END"}},
    // Names with digits, dots, hyphens and non-ASCII bytes.
    {"<a.b-c_1 \xC3\xA9=\"v\"/>", {"<a.b-c_1 \xC3\xA9=v/>", "END"}},
    {"", {"END"}},
    // Billion laughs: the entities are never expanded, so the text stays raw.
    {"<!DOCTYPE l [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]><l>&b;</l>",
     {"<l>", "T:&b;", "</l>", "END"}},
};

TEST(XmlReader, TokensOfWholeDocuments) {
  for (const TokenCase& c : kTokenCases) EXPECT_EQ(whole(c.doc), c.expected) << c.doc;
}

struct BadCase {
  const char* doc;
  uint64_t offset;
  const char* message;
};

const BadCase kBadCases[] = {
    {"<a><b", 3, "unterminated tag"},
    {"<a x=\"1>", 0, "unterminated tag"},
    {"<", 0, "unterminated tag"},
    {"<a></a", 3, "unterminated tag"},
    {"<a><!-- x", 3, "unterminated comment"},
    {"<a><![CDATA[x]]", 3, "unterminated CDATA section"},
    {"<?xml version", 0, "unterminated processing instruction"},
    {"<!DOCTYPE a [ <!ENTITY x '>'> ", 0, "unterminated DOCTYPE"},
    {"<a/><!DOCTYPE x [<?pi ]>", 4, "unterminated DOCTYPE"},
    {"<!DOCTYPE x [<!-- ]> -->", 0, "unterminated DOCTYPE"},
    {"<a><b></a>", 6, "expected </b>, found </a>"},
    {"<a></a></b>", 7, "unexpected end tag </b>"},
    {"</a>", 0, "unexpected end tag </a>"},
    {"<x:a></a>", 5, "expected </x:a>, found </a>"},
    {"<a b></a>", 4, "missing '=' after attribute name"},
    {"<a b=1>", 5, "attribute value not quoted"},
    {"<a b=\"x<y\">", 7, "'<' in attribute value"},
    {"<1a/>", 1, "bad element name"},
    {"< a/>", 1, "bad element name"},
    {"<a =\"1\"/>", 3, "bad attribute name"},
    {"<a b=\"1\"/ >", 9, "expected '>' after '/' in tag"},
    {"<a></ a>", 5, "bad element name in end tag"},
    {"<a></a b>", 7, "expected '>' in end tag"},
    {"<a><!ELEMENT a></a>", 3, "unknown markup after '<!'"},
};

TEST(XmlReader, MalformedDocumentsGiveOffsetAndDescription) {
  for (const BadCase& c : kBadCases) {
    Lines got = whole(c.doc);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), "BAD@" + std::to_string(c.offset) + ":" + c.message) << c.doc;
  }
}

// Every token split at every possible place: one byte at a time into the smallest
// buffer, and random small chunks, must give what the whole document gives.
TEST(XmlReader, ChunkedSourcesGiveTheSameTokens) {
  std::vector<std::string> docs;
  for (const TokenCase& c : kTokenCases) docs.push_back(c.doc);
  for (const BadCase& c : kBadCases) docs.push_back(c.doc);
  std::string big = "<sheetData>";
  for (int r = 1; r <= 300; ++r)
    big += "<row r=\"" + std::to_string(r) + "\" spans=\"1:3\"><c r=\"A" + std::to_string(r) +
           "\" t=\"s\"><v>" + std::to_string(r * 7) + "</v></c><c r=\"B1\"/><!-- n --></row>";
  big += "<x>" + std::string(5000, 'q') + "</x></sheetData>";
  docs.push_back(big);
  // Deep nesting, so that open names outlive many refills, and an end tag
  // that must be told from the name it should match after them.
  std::string deep, closing;
  std::vector<std::string> names;
  for (int i = 0; i < 3000; ++i) {
    names.emplace_back("e");
    names.back().append(std::to_string(i % 13)).append(static_cast<size_t>(i % 5), 'n');
    deep.append("<").append(names.back()).append(i % 4 == 0 ? " a=\"1\">t" : ">");
    if (i % 9 == 0) deep += "<s/><p></p>";
  }
  for (auto name = names.rbegin(); name != names.rend(); ++name)
    closing.append("</").append(*name).append(">");
  docs.push_back(deep + closing);
  docs.push_back(deep + closing.substr(0, 20000) + "</e3>" + closing.substr(20000));

  std::mt19937 random(7);
  for (const std::string& doc : docs) {
    Lines expected = whole(doc);
    XmlReader bytewise(chunked(doc, {1}), 1);
    EXPECT_EQ(tokens(bytewise), expected) << doc;
    for (size_t buffer : {16, 100}) {
      std::vector<size_t> sizes;
      for (int i = 0; i < 50; ++i) sizes.push_back(1 + random() % 40);
      XmlReader reader(chunked(doc, sizes), buffer);
      EXPECT_EQ(tokens(reader), expected) << doc;
    }
  }
}

TEST(XmlReader, AttributeLookupTakesTheFirst) {
  XmlReader reader(std::string_view(R"(<t xml:space="preserve" a="1" a="2" b=""/>)"));
  ASSERT_EQ(reader.next(), XmlToken::EmptyTag);
  ASSERT_NE(reader.attribute("a"), nullptr);
  EXPECT_EQ(reader.attribute("a")->value, "1");
  EXPECT_EQ(reader.attribute("xml:space")->value, "preserve");
  EXPECT_EQ(reader.attribute("space"), nullptr);
  ASSERT_NE(reader.attribute("b"), nullptr);
  EXPECT_EQ(reader.attribute("b")->value, "");
  EXPECT_EQ(reader.attribute("c"), nullptr);
}

TEST(XmlReader, OffsetsOfTokens) {
  XmlReader reader(std::string_view("<?x?><a>hi<b/></a>"));
  std::vector<uint64_t> offsets;
  while (reader.next() != XmlToken::End) offsets.push_back(reader.offset());
  EXPECT_EQ(offsets, (std::vector<uint64_t>{5, 8, 10, 14}));
  EXPECT_EQ(reader.offset(), 18u);
}

TEST(XmlReader, UnclosedElementsAreNamedAtTheEnd) {
  // Streamed through a small buffer, so the names must outlive refills.
  std::string doc = "<worksheet><sheetData><row r=\"1\"><c r=\"A1\"><v>1";
  XmlReader reader(chunked(doc, {3}), 16);
  size_t depth_after_v = 0;
  XmlToken t;
  while ((t = reader.next()) != XmlToken::End) {
    ASSERT_NE(t, XmlToken::Malformed);
    if (t == XmlToken::StartTag && reader.name() == "v") depth_after_v = reader.depth();
  }
  EXPECT_EQ(depth_after_v, 5u);
  ASSERT_EQ(reader.depth(), 5u);
  EXPECT_EQ(reader.open_element(0), "worksheet");
  EXPECT_EQ(reader.open_element(2), "row");
  EXPECT_EQ(reader.innermost_open(), "v");
  EXPECT_TRUE(reader.is_open("c"));
  EXPECT_FALSE(reader.is_open("cols"));
  EXPECT_EQ(reader.next(), XmlToken::End);

  XmlReader closed(std::string_view("<a><b></b></a>"));
  while (closed.next() != XmlToken::End) {
  }
  EXPECT_EQ(closed.depth(), 0u);
  EXPECT_EQ(closed.innermost_open(), "");
}

TEST(XmlReader, TokenLargerThanTheBufferComesWhole) {
  std::string value(100000, 'v');
  std::string doc = "<a k=\"" + value + "\">" + value + "</a>";
  XmlReader reader(chunked(doc, {4096}), 16);
  ASSERT_EQ(reader.next(), XmlToken::StartTag);
  EXPECT_EQ(reader.attribute("k")->value, value);
  ASSERT_EQ(reader.next(), XmlToken::Text);
  EXPECT_EQ(reader.text(), value);
  EXPECT_EQ(reader.next(), XmlToken::EndTag);
  EXPECT_EQ(reader.next(), XmlToken::End);
}

TEST(XmlReader, AttributesNeverOutliveARefill) {
  // Each text is longer than the buffer, so refills come before its token
  // ends: the tag's attributes before it are gone by then, not left viewing
  // moved bytes.
  const std::string text(300, 't');
  const std::string doc = "<a k=\"v\" m=\"w\">" + text + "<b x=\"1\"/>" + text + "</a>";
  XmlReader reader(chunked(doc, {5}), 16);
  ASSERT_EQ(reader.next(), XmlToken::StartTag);
  ASSERT_EQ(reader.attributes().size(), 2u);
  EXPECT_EQ(reader.attributes()[1].value, "w");
  ASSERT_EQ(reader.next(), XmlToken::Text);
  EXPECT_TRUE(reader.attributes().empty());
  ASSERT_EQ(reader.next(), XmlToken::EmptyTag);
  ASSERT_NE(reader.attribute("x"), nullptr);
  EXPECT_EQ(reader.attribute("x")->value, "1");
  ASSERT_EQ(reader.next(), XmlToken::Text);
  EXPECT_TRUE(reader.attributes().empty());
  EXPECT_EQ(reader.attribute("x"), nullptr);
  EXPECT_EQ(reader.next(), XmlToken::EndTag);
  EXPECT_EQ(reader.next(), XmlToken::End);
}

// A source that hands out `doc` in `piece`-byte pieces and notes the most room
// it was ever offered: what the reader's buffer grew to.
struct WatchedSource {
  std::string doc;
  size_t piece;
  size_t at = 0;
  size_t most_room = 0;
  ByteSource source() {
    return [this](char* buffer, size_t capacity) {
      most_room = std::max(most_room, capacity);
      size_t n = std::min({piece, capacity, doc.size() - at});
      std::memcpy(buffer, doc.data() + at, n);
      at += n;
      return n;
    };
  }
};

// Markup that carries nothing is let go as it is read, however long: the
// buffer stays at its starting size, terminators split by refills included.
TEST(XmlReader, LongMarkupIsPassedOverInPieces) {
  const std::string filler(200000, 'f');
  const std::string blanks(200000, ' ');
  struct Case {
    const char* what;
    std::string doc;
    Lines expected;
  };
  const Case cases[] = {
      {"comment", "<r><!--" + filler + "- -- ->-->x</r>", {"<r>", "T:x", "</r>", "END"}},
      {"processing instruction", "<?pi " + filler + "? >?>\n<r/>", {"<r/>", "END"}},
      {"DOCTYPE", "<!DOCTYPE r " + blanks + "SYSTEM 'x'" + blanks + "><r/>", {"<r/>", "END"}},
      {"DOCTYPE literal", "<!DOCTYPE r [<!ENTITY e '" + filler + "]>'>]><r/>", {"<r/>", "END"}},
      {"DOCTYPE comment", "<!DOCTYPE r [<!--" + filler + "]> -->" + blanks + "]><r/>", {"<r/>", "END"}},
      {"DOCTYPE processing instruction", "<!DOCTYPE r [<?pi " + filler + "]> ?>]><r/>", {"<r/>", "END"}},
      {"blanks before the root", blanks + "<r/>" + blanks, {"<r/>", "END"}},
      {"text after the root", "<r/>" + filler, {"<r/>", "END"}},
      {"unterminated comment", "<r><!--" + filler, {"<r>", "BAD@3:unterminated comment"}},
      {"unterminated processing instruction",
       "<r/><?pi" + filler,
       {"<r/>", "BAD@4:unterminated processing instruction"}},
      {"unterminated DOCTYPE", "<!DOCTYPE r [<!--" + filler + "-->", {"BAD@0:unterminated DOCTYPE"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(whole(c.doc), c.expected);
    for (size_t piece : {1, 3, 7, 64}) {
      WatchedSource source{c.doc, piece};
      XmlReader reader(source.source(), 16);
      EXPECT_EQ(tokens(reader), c.expected) << piece;
      EXPECT_LE(source.most_room, 16u) << piece;
    }
  }
}

// Character data and CDATA longer than a piece come as several tokens, cut at
// fixed distances from their start: the same wherever the refills fall.
TEST(XmlReader, LongTextComesInPieces) {
  const size_t k = XmlReader::kTextPiece;
  const std::string a(k, 'a'), b(k, 'b'), c(k / 2, 'c');
  struct Case {
    std::string doc;
    Lines expected;
  };
  const Case cases[] = {
      {"<v>" + a + b + c + "</v>", {"<v>", "T:" + a, "T:" + b, "T:" + c, "</v>", "END"}},
      {"<v>" + a + "</v>", {"<v>", "T:" + a, "</v>", "END"}},
      {"<v>" + a + "x</v>", {"<v>", "T:" + a, "T:x", "</v>", "END"}},
      {"<v>" + a + b, {"<v>", "T:" + a, "T:" + b, "END"}},
      {"<v><![CDATA[" + a + b + c + "]]></v>", {"<v>", "D:" + a, "D:" + b, "D:" + c, "</v>", "END"}},
      {"<v><![CDATA[" + a + "]]></v>", {"<v>", "D:" + a, "</v>", "END"}},
      {"<v><![CDATA[" + a + "]]]></v>", {"<v>", "D:" + a, "D:]", "</v>", "END"}},
      {"<v><![CDATA[" + a.substr(1) + "]]]></v>", {"<v>", "D:" + a.substr(1) + "]", "</v>", "END"}},
      {"<v><![CDATA[]]></v>", {"<v>", "D:", "</v>", "END"}},
      {"<v><![CDATA[" + a + b, {"<v>", "D:" + a, "BAD@3:unterminated CDATA section"}},
      {"<![CDATA[" + a + b + "]]><r/>", {"<r/>", "END"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc.substr(0, 20));
    EXPECT_EQ(whole(c.doc), c.expected);
    for (size_t piece : {4093, 65536, 300000}) {
      WatchedSource source{c.doc, piece};
      XmlReader reader(source.source());
      EXPECT_EQ(tokens(reader), c.expected) << piece;
      EXPECT_LE(source.most_room, 2 * k + 3) << piece;
    }
  }
}

TEST(XmlReader, NothingIsBufferedInsideACDataSection) {
  // What follows a piece of CDATA is content, though it may look like markup.
  const std::string doc =
      "<r><![CDATA[" + std::string(XmlReader::kTextPiece, 'x') + "<row r=\"5\"/>]]><c/></r>";
  XmlReader reader{std::string_view(doc)};
  ASSERT_EQ(reader.next(), XmlToken::StartTag);
  EXPECT_TRUE(reader.buffered().starts_with("<![CDATA["));
  ASSERT_EQ(reader.next(), XmlToken::CData);
  EXPECT_EQ(reader.buffered(), "");
  ASSERT_EQ(reader.next(), XmlToken::CData);
  EXPECT_EQ(reader.text(), "<row r=\"5\"/>");
  EXPECT_EQ(reader.buffered(), "<c/></r>");
}

TEST(DecodeReferences, Table) {
  struct Case {
    const char* raw;
    bool ok;
    const char* decoded;
  };
  const Case cases[] = {
      {"plain", true, "plain"},
      {"", true, ""},
      {"&lt;&gt;&amp;&quot;&apos;", true, "<>&\"'"},
      {"a&#10;b", true, "a\nb"},
      {"&#x41;&#x6a;&#x6A;", true, "Ajj"},
      {"&#x1F600;", true, "\xF0\x9F\x98\x80"},
      {"&#233;&#x20AC;", true, "\xC3\xA9\xE2\x82\xAC"},
      {"&#x10FFFF;", true, "\xF4\x8F\xBF\xBF"},
      {"&amp;lt;", true, "&lt;"},
      {"&nbsp;", false, ""},
      {"&AMP;", false, ""},
      {"&;", false, ""},
      {"a & b", false, ""},
      {"&amp", false, ""},
      {"&#;", false, ""},
      {"&#x;", false, ""},
      {"&#xZZ;", false, ""},
      {"&#X41;", false, ""},
      {"&#12a;", false, ""},
      {"&#0;", false, ""},
      {"&#x0;", false, ""},
      {"&#xD800;", false, ""},
      {"&#57343;", false, ""},
      {"&#x110000;", false, ""},
      {"&#99999999999999999999;", false, ""},
  };
  for (const Case& c : cases) {
    std::string out = "pre:";
    EXPECT_EQ(decode_references(c.raw, out), c.ok) << c.raw;
    if (c.ok) {
      EXPECT_EQ(out, std::string("pre:") + c.decoded) << c.raw;
    }
  }
  EXPECT_TRUE(has_no_references("a;b"));
  EXPECT_FALSE(has_no_references("a&b"));
}

TEST(TrimXmlSpace, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"  x y \t", "x y"}, {"\r\n x\n", "x"},
      {" \t\r\n", ""},     {"", ""},
      {"x", "x"},          {"\xC2\xA0x\v", "\xC2\xA0x\v"},  // only the four XML spaces
  };
  for (const auto& [raw, trimmed] : cases) EXPECT_EQ(trim_xml_space(raw), trimmed) << raw;
}

TEST(IsValidUtf8, Table) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"plain ascii text longer than eight bytes", true},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 and more ascii after", true},
      {"\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF", true},
      {"\x80", false},              // lone continuation
      {"abcdefgh\xBF", false},      // after the fast path
      {"\xC0\xAF", false},          // overlong '/'
      {"\xC1\xBF", false},          // overlong
      {"\xE0\x9F\xBF", false},      // overlong three-byte
      {"\xF0\x8F\xBF\xBF", false},  // overlong four-byte
      {"\xED\xA0\x80", false},      // surrogate D800
      {"\xED\xBF\xBF", false},      // surrogate DFFF
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xF5\x80\x80\x80", false},  // bad lead
      {"\xFF", false},
      {"x\xC3", false},  // truncated at the end
      {"\xE2\x82", false},
      {"\xF0\x9F\x98", false},
      {"\xE2\x82x", false},  // continuation missing
      {"\xF0\x9F\x98x12345678", false},
  };
  for (const auto& [text, valid] : cases)
    EXPECT_EQ(is_valid_utf8(text), valid) << testing::PrintToString(text);
}

}  // namespace
}  // namespace gridspill
