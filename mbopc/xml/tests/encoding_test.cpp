/*
 * Checks how encoding names map to xml_encoding values and how read_xml_document turns CP1251,
 * CP866, KOI8-R and UTF-8 bytes into UTF-8 names, values and texts. Input without a declared
 * encoding is expected to come out the same whether its bytes are UTF-8 or Windows-1251. Invalid
 * UTF-8 becomes U+FFFD, and error messages quote names that were already converted.
 */
#include <gtest/gtest.h>

#include <string>

#include "mbopc/xml/document.h"
#include "mbopc/xml/encoding.h"

namespace kelm::mbopc {
namespace {

// Case is ignored, but only the listed spellings count: "UTF8", "KOI8R", an empty name and
// unsupported code pages all give none.
TEST(XmlEncoding, NamesWithoutRegardToCase) {
  const struct {
    const char* name;
    xml_encoding encoding;
  } cases[] = {
      {"UTF-8", xml_encoding::utf8},
      {"utf-8", xml_encoding::utf8},
      {"CP1251", xml_encoding::cp1251},
      {"cp1251", xml_encoding::cp1251},
      {"Windows-1251", xml_encoding::cp1251},
      {"CP866", xml_encoding::cp866},
      {"ibm866", xml_encoding::cp866},
      {"koi8-r", xml_encoding::koi8r},
      {"UTF8", xml_encoding::none},
      {"KOI8R", xml_encoding::none},
      {"", xml_encoding::none},
      {"ISO-8859-5", xml_encoding::none},
  };
  // Streaming the name shows which row failed.
  for (const auto& c : cases) EXPECT_EQ(xml_encoding_from_name(c.name), c.encoding) << c.name;
  EXPECT_EQ(xml_encoding_name(xml_encoding::cp1251), "CP1251");
  // none has an empty name, which the writer takes as the cue to leave the encoding out of its
  // declaration.
  EXPECT_EQ(xml_encoding_name(xml_encoding::none), "");
}

TEST(XmlEncoding, TextsAreReadIntoUtf8) {
  // An element named "имя" with the attribute value "Прибор", in the bytes
  // of each encoding.
  const struct {
    const char* what;
    std::string input;
  } cases[] = {
      {"declared CP1251",
       "<?xml version=\"1.0\" encoding=\"CP1251\"?><\xe8\xec\xff v='\xcf\xf0\xe8\xe1\xee\xf0'/>"},
      {"declared CP866",
       "<?xml version=\"1.0\" encoding=\"CP866\"?><\xa8\xac\xef v='\x8f\xe0\xa8\xa1\xae\xe0'/>"},
      {"declared KOI8-R",
       "<?xml version=\"1.0\" encoding=\"KOI8-R\"?><\xc9\xcd\xd1 v='\xf0\xd2\xc9\xc2\xcf\xd2'/>"},
      {"declared UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><имя v='Прибор'/>"},
      {"undeclared UTF-8", "<имя v='Прибор'/>"},
      {"undeclared Windows-1251", "<\xe8\xec\xff v='\xcf\xf0\xe8\xe1\xee\xf0'/>"},
      {"declaration without encoding, Windows-1251",
       "<?xml version=\"1.0\"?><\xe8\xec\xff v='\xcf\xf0\xe8\xe1\xee\xf0'/>"},
  };
  for (const auto& c : cases) {
    xml_document document;
    // A falsy xml_error means success, hence ASSERT_FALSE.
    ASSERT_FALSE(read_xml_document(c.input, document)) << c.what;
    ASSERT_EQ(document.elements.size(), 1u) << c.what;
    EXPECT_EQ(document.elements[0].name, "имя") << c.what;
    ASSERT_NE(document.elements[0].find_attribute("v"), nullptr) << c.what;
    EXPECT_EQ(*document.elements[0].find_attribute("v"), "Прибор") << c.what;
  }
}

// 0xFF can never occur in UTF-8, and 0xD0 at the end of the text starts a two-byte sequence that
// is never completed; each becomes one U+FFFD, and the characters around it stay.
TEST(XmlEncoding, BrokenUtf8BecomesReplacementCharacters) {
  xml_document document;
  ASSERT_FALSE(read_xml_document(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a v='x\xff y'>\xd0</a>", document));
  EXPECT_EQ(*document.elements.at(0).find_attribute("v"), "x\uFFFD y");
  EXPECT_EQ(document.elements.at(0).text, "\uFFFD");
}

TEST(XmlEncoding, ErrorMessagesAreUtf8) {
  xml_document document;
  // The end tag does not match the start tag, so reading stops with a mismatch.
  const xml_error error = read_xml_document(
      "<?xml version=\"1.0\" encoding=\"CP1251\"?><\xe8\xec\xff></\xcf\xf0\xe8\xe1\xee\xf0>",
      document);
  EXPECT_EQ(error.code, xml_error_mismatched_end_tag);
  // Both tag names appear in UTF-8 even though the input was CP1251.
  EXPECT_EQ(error.message, "'<имя> ... </Прибор>' is not wel-formed.");
}

}  // namespace
}  // namespace kelm::mbopc
