#pragma once
// Character encodings an XML file may declare. Inside the program text is
// UTF-8; names, values and texts are converted where bytes enter or leave.
#include <string>
#include <string_view>

namespace kelm::mbopc {

// The numeric codes are shared with the files' readers and writers.
enum class xml_encoding : int { none = 0, utf8 = 1, cp1251 = 2, cp866 = 3, koi8r = 4 };

// Name written in the declaration ("UTF-8", "CP1251", "CP866", "KOI8-R");
// empty for none.
std::string_view xml_encoding_name(xml_encoding encoding);

// Encoding named by a declaration, without regard to case; none for a name
// it does not know.
xml_encoding xml_encoding_from_name(std::string_view name);

// The encoding a document's bytes are read in. A document that declares
// none is UTF-8 when its bytes are well-formed UTF-8 and Windows-1251
// otherwise (what Windows editors write without saying so).
xml_encoding xml_effective_encoding(xml_encoding declared, std::string_view document);

// File bytes to UTF-8. UTF-8 input keeps its valid sequences; broken ones
// become U+FFFD.
std::string xml_to_utf8(std::string_view bytes, xml_encoding encoding);

// UTF-8 to file bytes; none writes UTF-8. Characters the code page lacks
// become '?' and set *lossy.
std::string xml_from_utf8(std::string_view utf8, xml_encoding encoding, bool* lossy = nullptr);

}  // namespace kelm::mbopc
