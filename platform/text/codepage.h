#pragma once
// Text crosses files and wires in the instruments' and Windows' code pages;
// inside the programs it is UTF-8. These conversions never fail: a byte or
// character with no counterpart becomes a replacement (U+FFFD when decoding,
// '?' when encoding), and the caller can ask whether that happened.
#include <string>
#include <string_view>

namespace kelm::text {

enum class Codepage { Cp1251, Cp866, Koi8r };

// Decodes bytes in a Cyrillic single-byte code page to UTF-8.
std::string toUtf8(std::string_view bytes, Codepage cp, bool* lossy = nullptr);

// Encodes UTF-8 into a single-byte code page. Invalid UTF-8 sequences and
// characters the code page lacks become '?', one per character.
std::string fromUtf8(std::string_view utf8, Codepage cp, bool* lossy = nullptr);

// UTF-16 (host order code units) to and from UTF-8; unpaired surrogates and
// invalid UTF-8 become U+FFFD.
std::u16string utf8ToUtf16(std::string_view utf8);
std::string utf16ToUtf8(std::u16string_view utf16);

// Whether bytes are well-formed UTF-8.
bool isValidUtf8(std::string_view bytes);

}  // namespace kelm::text
