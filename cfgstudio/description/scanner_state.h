#pragma once
// What the module description scanner keeps between tokens. The generated
// scanner fills it through the helpers below; the parser reads it through
// DescriptionScanner.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kelm::cfgstudio::description {

// Section kinds: 0 before the first header, then the header last seen.
enum SectionKind : int {
  kNoSection = 0,
  kGlobalSection = 1,
  kModuleSection = 2,
  kChannelSection = 3,
  kClassSection = 4,
  kParameterSection = 5
};

// Which reference the key ",Default=" belongs to: the last "Param0=" or
// "SubModul0=" of a module, or a parameter section's "Default=".
enum ReferenceContext : int {
  kNoReference = 0,
  kParamReference = 1,
  kSubmoduleReference = 2,
  kParameterDefault = 3
};

// Messages the scanner and parser show to the user, in order.
using MessageSink = std::function<void(std::string_view utf8)>;

struct ScannerState {
  int sectionKind = kNoSection;
  int referenceContext = kNoReference;
  int line = 1;
  std::int32_t intValue = 0;
  std::string stringValue;
  std::string lexeme;
  MessageSink messages;
};

// Spaces (not tabs) removed at both ends.
std::string_view trimSpaces(std::string_view text);
// The first run of decimal digits in `text`, as a number; values beyond the
// 32-bit range stay at its top.
std::int32_t leadingNumber(std::string_view digits);
std::int32_t firstDigitRun(std::string_view text);
// A text read as a decimal number the way C's atoi reads it: leading white
// space, an optional sign, then digits up to the first other character;
// 0 without digits, clamped to the 32-bit range.
std::int32_t decimalValue(std::string_view text);

}  // namespace kelm::cfgstudio::description
