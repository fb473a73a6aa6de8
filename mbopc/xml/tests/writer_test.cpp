/*
 * Checks the text xml_writer produces for sequences of begin_element, add_attribute, add_text and
 * end_element, the declaration and bytes it writes for each encoding, and that a character missing
 * from a code page becomes '?' and sets lossy. Each layout row runs its lambda on a fresh UTF-8
 * writer and compares finish() with the declaration line followed by the expected text.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "mbopc/xml/writer.h"

namespace kelm::mbopc {
namespace {

// Every UTF-8 writer starts with this line, so the layout rows give only what follows it.
constexpr std::string_view utf8_declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

TEST(XmlWriter, Layout) {
  const struct {
    const char* what;
    std::function<void(xml_writer&)> write;
    std::string_view expected;  // after the declaration line
  } cases[] = {
      {"two attributes, no children: one line ending in \"/>\"",
       [](xml_writer& w) {
         w.begin_element("a");
         w.add_attribute("x", "1");
         // The int overload writes the number through std::to_string and quotes it like any other
         // value.
         w.add_attribute("y", 2);
         w.end_element();
       },
       "<a x=\"1\" y=\"2\"/>\n"},
      {"a child: start tag, indented child, end tag",
       [](xml_writer& w) {
         w.begin_element("a");
         w.begin_element("b");
         w.end_element();
         w.end_element();
       },
       "<a>\n    <b/>\n</a>\n"},
      {"four spaces per level, attributes kept on the start tag",
       [](xml_writer& w) {
         // The group ends before the last variable, so that variable goes back to one level of
         // indent.
         w.begin_element("device");
         w.add_attribute("name", "d1");
         w.begin_element("group");
         w.begin_element("variable");
         // A negative number keeps its sign inside the quotes.
         w.add_attribute("read_offset", -5);
         w.end_element();
         w.begin_element("variable");
         w.end_element();
         w.end_element();
         w.begin_element("variable");
         w.end_element();
         w.end_element();
       },
       "<device name=\"d1\">\n"
       "    <group>\n"
       "        <variable read_offset=\"-5\"/>\n"
       "        <variable/>\n"
       "    </group>\n"
       "    <variable/>\n"
       "</device>\n"},
      {"top-level elements follow each other",
       [](xml_writer& w) {
         w.begin_element("a");
         w.end_element();
         w.begin_element("b");
         w.end_element();
       },
       "<a/>\n<b/>\n"},
      {"special characters become references in values and text",
       [](xml_writer& w) {
         w.begin_element("a");
         // '"', '<', '>' and '&' become references. The apostrophe stays as is, because values are
         // always written between double quotes.
         w.add_attribute("v", "say \"<a&b>\" it's");
         w.add_text("x < y & z");
         w.end_element();
       },
       "<a v=\"say &quot;&lt;a&amp;b&gt;&quot; it's\">x &lt; y &amp; z</a>\n"},
      {"text before children",
       [](xml_writer& w) {
         w.begin_element("a");
         // The text follows '>' on the start tag's line. The child then starts a new line, and the
         // end tag is indented because the element has a child.
         w.add_text("t");
         w.begin_element("b");
         w.end_element();
         w.end_element();
       },
       "<a>t\n    <b/>\n</a>\n"},
      {"attributes and text after a child are ignored",
       [](xml_writer& w) {
         w.begin_element("a");
         w.begin_element("b");
         w.end_element();
         // The start tag is already closed by the child, so the attribute is dropped, and children
         // > 0 drops the text.
         w.add_attribute("late", "1");
         w.add_text("late");
         w.end_element();
       },
       "<a>\n    <b/>\n</a>\n"},
      {"empty text writes nothing",
       [](xml_writer& w) {
         w.begin_element("a");
         // Empty text leaves the start tag open, so the attribute still lands in it and the
         // element ends with "/>".
         w.add_text("");
         w.add_attribute("x", "1");
         w.end_element();
       },
       "<a x=\"1\"/>\n"},
      {"finish ends what is open; extra end_element does nothing",
       [](xml_writer& w) {
         // end_element with nothing open does nothing. finish then closes b and a, which the
         // lambda never ended.
         w.end_element();
         w.begin_element("a");
         w.begin_element("b");
         w.add_attribute("c", "");
       },
       "<a>\n    <b c=\"\"/>\n</a>\n"},
  };
  for (const auto& c : cases) {
    xml_writer writer(xml_encoding::utf8);
    c.write(writer);
    EXPECT_EQ(writer.finish(), std::string(utf8_declaration) + std::string(c.expected)) << c.what;
  }
}

TEST(XmlWriter, DeclarationAndBytesPerEncoding) {
  // "Прибор" in each encoding.
  const struct {
    xml_encoding encoding;
    const char* declaration;
    const char* name;
  } cases[] = {
      {xml_encoding::utf8, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", "Прибор"},
      {xml_encoding::cp1251, "<?xml version=\"1.0\" encoding=\"CP1251\"?>\n",
       "\xcf\xf0\xe8\xe1\xee\xf0"},
      {xml_encoding::cp866, "<?xml version=\"1.0\" encoding=\"CP866\"?>\n",
       "\x8f\xe0\xa8\xa1\xae\xe0"},
      {xml_encoding::koi8r, "<?xml version=\"1.0\" encoding=\"KOI8-R\"?>\n",
       "\xf0\xd2\xc9\xc2\xcf\xd2"},
      {xml_encoding::none, "<?xml version=\"1.0\" ?>\n", "Прибор"},
  };
  // With none, the declaration has no encoding attribute and the UTF-8 bytes go out unchanged.
  for (const auto& c : cases) {
    xml_writer writer(c.encoding);
    writer.begin_element("d");
    writer.add_attribute("name", "Прибор");
    writer.end_element();
    EXPECT_EQ(writer.finish(), std::string(c.declaration) + "<d name=\"" + c.name + "\"/>\n")
        << static_cast<int>(c.encoding);
    // Each character of the value exists in every code page here, so nothing is lost.
    EXPECT_FALSE(writer.lossy());
  }
}

TEST(XmlWriter, CharactersOutsideTheCodePageAreMarkedLost) {
  xml_writer writer(xml_encoding::cp1251);
  writer.begin_element("d");
  // The middle character has no CP1251 counterpart. Only it becomes '?', the ASCII letters around
  // it stay, and lossy becomes true.
  writer.add_attribute("name", "a中b");
  writer.end_element();
  EXPECT_EQ(writer.finish(), "<?xml version=\"1.0\" encoding=\"CP1251\"?>\n<d name=\"a?b\"/>\n");
  EXPECT_TRUE(writer.lossy());
}

}  // namespace
}  // namespace kelm::mbopc
