#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mbopc/xml/document.h"
#include "mbopc/xml/reader.h"

namespace kelm::mbopc {
namespace {

std::vector<xml_element> read_all(std::string_view input, xml_parse_options options = {}) {
  xml_document document;
  const xml_error error = read_xml_document(input, document, options);
  EXPECT_FALSE(error) << input << ": " << error.message;
  return document.elements;
}

TEST(XmlReader, ElementsAttributesAndText) {
  const struct {
    const char* input;
    std::vector<xml_element> expected;
  } cases[] = {
      // empty-element tag with a double-quoted attribute
      {R"(<a b="1"/>)", {{"a", "", {{"b", "1"}}, {}}}},
      // the reference for '<' is decoded; numeric references are not
      {"<a>x &lt; y</a>", {{"a", "x < y", {}, {}}}},
      {"<a>x &#60; y &#x3C;</a>", {{"a", "x &#60; y &#x3C;", {}, {}}}},
      {"<a>&amp;&quot;&apos;&gt;&lt;</a>", {{"a", "&\"'><", {}, {}}}},
      {"<a>AT&T &nbsp; &AMP; &amp</a>", {{"a", "AT&T &nbsp; &AMP; &amp", {}, {}}}},
      {"<a b='&lt;&amp;lt;'/>", {{"a", "", {{"b", "<&lt;"}}, {}}}},
      // an attribute without '=' has an empty value
      {R"(<a c d="1"/>)", {{"a", "", {{"c", ""}, {"d", "1"}}, {}}}},
      {"<a c/>", {{"a", "", {{"c", ""}}, {}}}},
      {"<a c>t</a>", {{"a", "t", {{"c", ""}}, {}}}},
      // unquoted and single-quoted values
      {"<a b=1 c='x y'/>", {{"a", "", {{"b", "1"}, {"c", "x y"}}, {}}}},
      {"<a b = 1 >t</a>", {{"a", "t", {{"b", "1"}}, {}}}},
      {"<a b=1>t</a>", {{"a", "t", {{"b", "1"}}, {}}}},
      // a quote of the other kind and a backslash do not end a value
      {R"(<a b='say "hi"' c="it's"/>)", {{"a", "", {{"b", "say \"hi\""}, {"c", "it's"}}, {}}}},
      {R"(<a b="x\" c/>)", {{"a", "", {{"b", "x\\"}, {"c", ""}}, {}}}},
      // values and texts are trimmed, inner white space stays
      {"<a b='  x  y \t'>\n  one\n  two  \n</a>", {{"a", "one\n  two", {{"b", "x  y"}}, {}}}},
      // a name may repeat
      {R"(<a b="1" b="2"/>)", {{"a", "", {{"b", "1"}, {"b", "2"}}, {}}}},
      // attributes on separate lines, tab and CR LF separated
      {"<a\r\n\tb=\"1\"\r\n\tc='2'\r\n/>", {{"a", "", {{"b", "1"}, {"c", "2"}}, {}}}},
      {"<a\n>t</a\n>", {{"a", "t", {}, {}}}},
      // children in order; text before the first child, or after a child
      // while the element has none yet
      {"<a>head<b/>tail<c>x</c></a>", {{"a", "head", {}, {{"b", "", {}, {}}, {"c", "x", {}, {}}}}}},
      {"<a>\n  <b/>\n  tail\n  <c/>\n  more\n</a>",
       {{"a", "tail", {}, {{"b", "", {}, {}}, {"c", "", {}, {}}}}}},
      {"<a><b><c/></b></a>", {{"a", "", {}, {{"b", "", {}, {{"c", "", {}, {}}}}}}}},
      // an end tag may carry blanks and anything up to its '>'
      {"<a>t</ a x>", {{"a", "t", {}, {}}}},
      // several top-level elements; bytes outside elements are ignored
      {"junk <a/> more <b/> end", {{"a", "", {}, {}}, {"b", "", {}, {}}}},
      // elements with an empty name are dropped
      {"<a>< x='1'/><b/></a>", {{"a", "", {}, {{"b", "", {}, {}}}}}},
      {"< /><a/>", {{"a", "", {}, {}}}},
      // comments are skipped wherever an element may start
      {"<!-- header <a/> --><a><!-- one --><b/><!--two-->t<!----></a><!-- end",
       {{"a", "t", {}, {{"b", "", {}, {}}}}}},
      // names end at a blank, line feed, carriage return, tab, '/' or '>'
      {"<a:b-c.d\tx='1'/>", {{"a:b-c.d", "", {{"x", "1"}}, {}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_all(c.input), c.expected) << c.input;
}

TEST(XmlReader, Declaration) {
  const struct {
    const char* input;
    xml_encoding declared;
    std::vector<xml_element> expected;
  } cases[] = {
      {"<?xml version=\"1.0\" encoding=\"CP1251\"?>\n<a/>",
       xml_encoding::cp1251,
       {{"a", "", {}, {}}}},
      {"<?xml version=\"1.0\" encoding='utf-8' ?><a/>", xml_encoding::utf8, {{"a", "", {}, {}}}},
      {"<?xml version=\"1.0\" ?>\n<a/>", xml_encoding::none, {{"a", "", {}, {}}}},
      {"\xef\xbb\xbf<?xml version=\"1.0\" encoding=\"KOI8-R\"?><a/>",
       xml_encoding::koi8r,
       {{"a", "", {}, {}}}},
      {"<?xml encoding=\"ISO-8859-1\"?><a/>", xml_encoding::none, {{"a", "", {}, {}}}},
      {"<!-- first --><?xml version=\"1.0\" encoding=\"CP866\"?><a/>",
       xml_encoding::cp866,
       {{"a", "", {}, {}}}},
      // without a declaration a first "<?" is an ordinary name
      {"<a/>", xml_encoding::none, {{"a", "", {}, {}}}},
  };
  for (const auto& c : cases) {
    xml_document document;
    ASSERT_FALSE(read_xml_document(c.input, document)) << c.input;
    EXPECT_EQ(document.encoding, c.declared) << c.input;
    EXPECT_EQ(document.elements, c.expected) << c.input;
  }
}

TEST(XmlReader, ErrorsNameTheElements) {
  const struct {
    std::string input;
    int code;
    const char* message;
    std::size_t position;
    std::size_t line;
  } cases[] = {
      {"<a", xml_error_not_closed, "Element must be closed.", 2, 1},
      {"<a b=\"1\"", xml_error_not_closed, "Element must be closed.", 8, 1},
      {"<a /x>", xml_error_not_closed, "Element must be closed.", 3, 1},
      {"<a/", xml_error_not_closed, "Element must be closed.", 2, 1},
      {"<a>text", xml_error_missing_end_tag, "a must be closed with </a>", 3, 1},
      {"<a><b/>", xml_error_missing_end_tag, "it must be closed with </a>", 7, 1},
      {"<a><b/>tail", xml_error_missing_end_tag, "it must be closed with </a>", 7, 1},
      {"<a></a", xml_error_missing_end_tag, "it must be closed with </a>", 3, 1},
      {"<a></a x", xml_error_missing_end_tag, "it must be closed with </a>", 3, 1},
      {"<a><!-- x</a>", xml_error_missing_end_tag, "it must be closed with </a>", 3, 1},
      {"<b></c>", xml_error_mismatched_end_tag, "'<b> ... </c>' is not wel-formed.", 3, 1},
      {"<a></A>", xml_error_mismatched_end_tag, "'<a> ... </A>' is not wel-formed.", 3, 1},
      {"<a>\n  <b>\n  </c>\n</a>", xml_error_mismatched_end_tag,
       "'<b> ... </c>' is not wel-formed.", 12, 3},
      {"<a/>\n</b>", xml_error_mismatched_end_tag, "'<> ... </b>' is not wel-formed.", 5, 2},
      {"<a b=\"1/>", xml_error_attribute, "<a> attribute has error ", 5, 1},
      {"<a b='1\"/>", xml_error_attribute, "<a> attribute has error ", 5, 1},
      {"<a bcd", xml_error_attribute, "<a> attribute has error ", 3, 1},
      // a declaration is accepted only first; later "<?xml" is an element
      // that is never closed
      {"<a/><?xml version=\"1.0\"?>", xml_error_missing_end_tag, "?xml must be closed with </?xml>",
       25, 1},
      // one error stops the reading: later ones are not reported
      {"<a><b></c><d></e></a>", xml_error_mismatched_end_tag, "'<b> ... </c>' is not wel-formed.",
       6, 1},
  };
  for (const auto& c : cases) {
    xml_document document;
    document.elements.push_back({"kept", "", {}, {}});
    const xml_error error = read_xml_document(c.input, document);
    EXPECT_EQ(error.code, c.code) << c.input;
    EXPECT_EQ(error.message, c.message) << c.input;
    EXPECT_EQ(error.position, c.position) << c.input;
    EXPECT_EQ(error.line, c.line) << c.input;
    ASSERT_EQ(document.elements.size(), 1u) << c.input;  // untouched on failure
  }
}

TEST(XmlReader, DeepNestingIsRefused) {
  std::string deep;
  for (std::size_t i = 0; i < xml_max_depth; ++i) deep += "<e>";
  std::string closing;
  for (std::size_t i = 0; i < xml_max_depth; ++i) closing += "</e>";

  xml_document document;
  EXPECT_FALSE(read_xml_document(deep + closing, document));

  const std::string too_deep = "<e>" + deep + closing + "</e>";
  const xml_error error = read_xml_document(too_deep, document);
  EXPECT_EQ(error.code, xml_error_too_deep);
  EXPECT_EQ(error.message, "<e> is nested too deeply.");
  EXPECT_EQ(error.position, 3 * xml_max_depth);
}

TEST(XmlReader, OptionsTurnOffTrimmingAndEntities) {
  const char* input = "<a b=' &lt; '> x &amp; y </a>";
  xml_parse_options raw;
  raw.trim = false;
  raw.decode_entities = false;
  EXPECT_EQ(read_all(input, raw),
            (std::vector<xml_element>{{"a", " x &amp; y ", {{"b", " &lt; "}}, {}}}));
  xml_parse_options untrimmed;
  untrimmed.trim = false;
  EXPECT_EQ(read_all(input, untrimmed),
            (std::vector<xml_element>{{"a", " x & y ", {{"b", " < "}}, {}}}));
}

TEST(XmlReader, ReaderStopsWhereTheCallerWants) {
  // Elements come one at a time: an error after the wanted element does not
  // take it back.
  xml_reader reader("<?xml version=\"1.0\"?><skip/><modbus_device name='d'/><broken");
  auto first = reader.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->name, "skip");
  auto second = reader.next();
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->is_named("MODBUS_DEVICE"));
  EXPECT_FALSE(reader.error());
  EXPECT_FALSE(reader.next());
  EXPECT_EQ(reader.error().code, xml_error_not_closed);
  EXPECT_FALSE(reader.next());  // stays finished
}

TEST(XmlReader, FindAttributeIsExactAndFirst) {
  const xml_element element{
      "a", "", {{"Name", "upper"}, {"name", "first"}, {"name", "second"}}, {}};
  ASSERT_NE(element.find_attribute("name"), nullptr);
  EXPECT_EQ(*element.find_attribute("name"), "first");
  EXPECT_EQ(*element.find_attribute("Name"), "upper");
  EXPECT_EQ(element.find_attribute("NAME"), nullptr);
  EXPECT_EQ(element.find_attribute(""), nullptr);
}

TEST(XmlReader, EmptyInputHasNoElements) {
  for (const char* input : {"", "   \n", "no markup at all", "<!-- only a comment -->"}) {
    xml_document document;
    EXPECT_FALSE(read_xml_document(input, document)) << input;
    EXPECT_TRUE(document.elements.empty()) << input;
  }
}

}  // namespace
}  // namespace kelm::mbopc
