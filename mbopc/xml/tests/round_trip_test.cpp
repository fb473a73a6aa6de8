/*
 * Reads a hand-written device template, checks the parsed tree, and writes it back in a fixed
 * canonical form; rereading and rewriting that form must give the same tree and the same bytes. A
 * second test writes one tree in each encoding, reads it back, and expects an equal document,
 * declared encoding included, with nothing lost.
 */
#include <gtest/gtest.h>

#include <string>

#include "mbopc/xml/document.h"

namespace kelm::mbopc {
namespace {

// A device template as people write them by hand: comments, both quote
// kinds, unquoted numbers, attributes over several lines, CR LF endings,
// mixed case, references.
constexpr std::string_view hand_written_template =
    "<?xml version='1.0' encoding='utf-8'?>\r\n"
    "<!-- Счётчик импульсов -->\r\n"
    "<Modbus_Device name=\"counter\" description='Счётчик &quot;СИ-8&quot;'\r\n"
    "               iodelay=0x14 guid=\"{0F6A1C52-9D3E-4B7A-8C21-5E4D3B2A1F09}\">\r\n"
    "  <group name=\"General\" description=\"общие параметры\">\r\n"
    "    <variable name=\"timeout\" type=\"short\" signed=\"false\" byteorder=\"motorola\"\r\n"
    "              read_function=\"read-holding-registers\" read_offset=48\r\n"
    "              write_function=\"write-regs\" write_offset=48 length=0 />\r\n"
    "  </group>\r\n"
    "  <VARIABLE name='limit' description='x &lt; 10 &amp;&amp; y &gt; 2' type=float />\r\n"
    "</Modbus_Device>\r\n";

// The output write_xml_document must produce from the template above: a UTF-8 declaration, the
// comment dropped, every value double-quoted, each start tag on one line, LF endings, four spaces
// per level, the case of names kept, and '<', '>', '&' and '"' written as references.
constexpr std::string_view canonical_template =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Modbus_Device name=\"counter\" description=\"Счётчик &quot;СИ-8&quot;\" iodelay=\"0x14\" "
    "guid=\"{0F6A1C52-9D3E-4B7A-8C21-5E4D3B2A1F09}\">\n"
    "    <group name=\"General\" description=\"общие параметры\">\n"
    "        <variable name=\"timeout\" type=\"short\" signed=\"false\" byteorder=\"motorola\" "
    "read_function=\"read-holding-registers\" read_offset=\"48\" write_function=\"write-regs\" "
    "write_offset=\"48\" length=\"0\"/>\n"
    "    </group>\n"
    "    <VARIABLE name=\"limit\" description=\"x &lt; 10 &amp;&amp; y &gt; 2\" type=\"float\"/>\n"
    "</Modbus_Device>\n";

TEST(XmlRoundTrip, HandWrittenTemplateBecomesCanonical) {
  xml_document document;
  const xml_error error = read_xml_document(hand_written_template, document);
  ASSERT_FALSE(error) << error.message;
  ASSERT_EQ(document.elements.size(), 1u);
  const xml_element& device = document.elements[0];
  // is_named ignores case, while the written output keeps the name "Modbus_Device" exactly as it
  // was read.
  EXPECT_TRUE(device.is_named("modbus_device"));
  EXPECT_EQ(*device.find_attribute("description"), "Счётчик \"СИ-8\"");
  // An unquoted value is kept as text; 0x14 is not turned into a number.
  EXPECT_EQ(*device.find_attribute("iodelay"), "0x14");
  ASSERT_EQ(device.children.size(), 2u);
  EXPECT_TRUE(device.children[1].is_named("variable"));
  EXPECT_EQ(*device.children[1].find_attribute("description"), "x < 10 && y > 2");
  // The blank before "/>" and the line breaks inside the start tag do not end up in the unquoted
  // value.
  EXPECT_EQ(*device.children[0].children.at(0).find_attribute("length"), "0");

  const std::string written = write_xml_document(document);
  EXPECT_EQ(written, canonical_template);
  // The canonical bytes read back into an equal tree and rewrite byte for byte, so writing is a
  // fixed point after the first pass.
  xml_document again;
  ASSERT_FALSE(read_xml_document(written, again));
  EXPECT_EQ(again, document);
  EXPECT_EQ(write_xml_document(again), written);
}

TEST(XmlRoundTrip, EveryEncodingGivesBackTheTree) {
  // Values needing references, Cyrillic text, an empty description and nested children make every
  // encoding carry escapes, non-ASCII characters and empty values.
  const xml_element device{
      "modbus_device",
      "",
      {{"name", "ТРМ-1"}, {"description", "вход <1> & \"выход\" 'два'"}, {"iodelay", "20"}},
      {{"group",
        "текст группы",
        {{"name", "channel1"}},
        {{"variable", "", {{"name", "темп"}, {"type", "float"}}, {}}}},
       {"variable", "", {{"name", "dot"}, {"description", ""}}, {}}}};
  for (xml_encoding encoding : {xml_encoding::none, xml_encoding::utf8, xml_encoding::cp1251,
                                xml_encoding::cp866, xml_encoding::koi8r}) {
    // A second top-level element checks that several roots survive, and comparing whole documents
    // also checks that the declared encoding reads back, with none staying none.
    const xml_document document{encoding, {device, {"second", "", {}, {}}}};
    bool lossy = false;
    const std::string bytes = write_xml_document(document, &lossy);
    // Every character here is expected to exist in each code page, so none of them becomes '?'.
    EXPECT_FALSE(lossy);
    xml_document read_back;
    const xml_error error = read_xml_document(bytes, read_back);
    // The enum is cast to int so that a failing row prints its number.
    ASSERT_FALSE(error) << static_cast<int>(encoding) << ": " << error.message;
    EXPECT_EQ(read_back, document) << static_cast<int>(encoding);
  }
}

}  // namespace
}  // namespace kelm::mbopc
