// The scanner's token stream for short inputs, written compactly:
// code, then ":text" for texts, "=n" for numbers, "#n" for indexed keys.
#include "cfgstudio/description/scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cfgstudio/description/tokens.h"

namespace kelm::cfgstudio::description {
namespace {

// Renders one token as its number plus the scanner's current value, picked by token kind: text
// after ":" for strings, section names and class kinds, the raw lexeme for comments, an integer
// after "=" for number-like kinds, and an index after "#" for indexed keys. It reads the scanner's
// current values, so it must run right after the next() that returned `token`.
std::string describe(const DescriptionScanner& s, int token) {
  std::string out = std::to_string(token);
  switch (token) {
    case kString:
    case kSectionName:
      return out + ":" + s.stringValue();
    case kComment:
      return out + ":" + s.lexeme();
    case kNumber:
    case kBoolean:
    case kAccess:
    case kArea:
    case kDeviceKind:
    case kLock:
      return out + "=" + std::to_string(s.intValue());
    // The text is added only when the value is 2, as in "261=2:id/3/14"; otherwise only the number
    // shows, as in "261=0".
    case kAddressMode:
      return out + "=" + std::to_string(s.intValue()) +
             (s.intValue() == 2 ? ":" + s.stringValue() : "");
    case kClassKind:
      return out + ":" + s.stringValue();
    case kKeyChannelLine:
    case kKeySubModuleLine:
    case kKeyParamLine:
    case kKeySysvarLine:
    case kKeyClassMember:
    case kKeySymbol:
    case kKeyValue:
    case kKeyChannelParamLine:
      return out + "#" + std::to_string(s.intValue());
    default:
      return out;
  }
}

// Pulls tokens until next() returns 0 and joins their descriptions with single spaces. Input that
// yields no tokens gives an empty string.
std::string scanAll(DescriptionScanner& s, std::string_view input) {
  s.open(input);
  std::string out;
  for (int token = s.next(); token != 0; token = s.next()) {
    if (!out.empty()) out += ' ';
    out += describe(s, token);
  }
  return out;
}

// `what` is printed when a case fails, `input` goes to the scanner, and `tokens` is the expected
// stream in describe()'s notation.
struct Case {
  const char* what;
  const char* input;
  const char* tokens;
};

// Inputs open with a header, so the keys of that section are active.
const Case kCases[] = {
    {"module header and keys", "[Module.AI8]\nId=12\nName=Analog in\n",
     "273 258:AI8 275 377=12 274 376:Analog in"},
    {"two spaces after the bracket stay in the name, less the last character", "[Module.AI8]  \n",
     "273 258:AI8] "},
    {"spaces after the dot stay in the name", "[Module.  AI8]\n", "273 258:  AI8"},
    {"quotes around a number are white space", "[Module.M]\nId=\"42\"\n", "273 258:M 275 377=42"},
    {"the minus sign is dropped", "[Module.M]\nId=-7\n", "273 258:M 275 377=7"},
    {"a tab before the equals sign hides the key and its value", "[Module.M]\nId\t=5\nSize=3\n",
     "273 258:M 276 377=3"},
    {"a number is taken from the next digits, lines later", "[Global]\nStartInput=\n\nabc 42\n",
     "259 263 377=42"},
    {"a value that begins with a semicolon is a comment", "[Parameter.P]\nHelp=;not a value\n",
     "359 258:P 369 379:;not a value"},
    {"white space alone where a value is expected is skipped", "[Module.M]\nName=   \nfoo\n",
     "273 258:M 274 376:foo"},
    {"a header wins over a line value only alone on its line",
     "[Module.M]\nClass=\n[Module.N]\nClass=\n[Module.\n", "273 258:M 279 376:[Module.N] 279 273"},
    {"a recognised key inside an unknown one is found", "[Module.M]\nFoo=Name=x\n",
     "273 258:M 274 376:x"},
    {"channel line: item values end at commas, quoted values keep commas and quotes",
     "[Module.M]\nChannel12=Section=AI, Name=Foo Bar  ,Comment='a, b' ,Offset=7\n",
     "273 258:M 294#12 271 376:AI 272 376:Foo Bar 296 376:'a, b' 297 376:7"},
    {"line value keeps tabs and quotes, loses spaces", "[Module.M]\nHookDll=  a\t\"b\"  \n",
     "273 258:M 286 376:a\t\"b\""},
    {"parameter section words and indexed keys",
     "[Parameter.P]\nClass=Symbolic\nSymbol3=Off\nValue9=0\nAccess=R0\nVisible=yes\n",
     "359 258:P 362 366:0 367#3 376:Off 368#9 377=0 372 310=0 371 378=1"},
    {"truth words in any case; other letters are dropped", "[Channel.C]\nBasisPrmDlg=maybe False\n",
     "336 258:C 350 378=0"},
    {"global address modes", "[Global]\nAddressMode=id/3/14\nAddressMode=Flat\nAddressMode=ID\n",
     "259 260 261=2:id/3/14 260 261=0 260 261=1"},
    {"module words",
     "[Module.M]\nSymbolicNames=unlocked\nType=Var  ,Class=x\nType=Slot\nType=Fix\n",
     "273 258:M 277 278=0 300 303 279 376:x 300 305 300 304"},
    {"struct area and device type return to module keys",
     "[Module.M]\nStructArea=o\nDeviceType=DPSLAVE\nId=1\n",
     "273 258:M 284 285=3 292 293=5 275 377=1"},
    {",Default= after SubModul0= and after Param0=",
     "[Module.M]\nSubModul1=Type=Slot,Default=a\nParam2=Name=n,Section=s,Default=b\n",
     "273 258:M 299#1 300 305 306 376:a 307#2 274 376:n 295 376:s 375 376:b"},
    {"comma keys allow spaces after the comma", "[Module.M]\nChannel0=Section=A,   Name = x\n",
     "273 258:M 294#0 271 376:A 272 376:x"},
    {"class members", "[Class.K]\nModule0=AI8, AO4\n", "354 258:K 355#0 376:AI8, AO4"},
};

// Each case gets a fresh scanner. State carries over from one opened input to the next, so a
// shared scanner would let one case change the next.
TEST(DescriptionScanner, TokenStreams) {
  for (const Case& c : kCases) {
    DescriptionScanner scanner;
    EXPECT_EQ(scanAll(scanner, c.input), c.tokens) << c.what;
  }
}

// The callback records every message the scanner shows. A ",Default=" after a plain Id value gives
// exactly one message, and its value still arrives as a plain string token (376:abc).
TEST(DescriptionScanner, StrayDefaultShowsMessageAndYieldsPlainString) {
  std::vector<std::string> shown;
  DescriptionScanner scanner([&](std::string_view m) { shown.emplace_back(m); });
  EXPECT_EQ(scanAll(scanner, "[Module.M]\nId=1,Default=abc\n"), "273 258:M 275 377=1 376:abc");
  EXPECT_EQ(shown, std::vector<std::string>{"Каюк"});
}

// Only one message is expected. The parameter's "Default=" runs without complaint, and the later
// module ",Default=" is the one that finds no reference.
TEST(DescriptionScanner, ParameterDefaultSetsContextForLaterModuleLines) {
  std::vector<std::string> shown;
  DescriptionScanner scanner([&](std::string_view m) { shown.emplace_back(m); });
  // The context survives sections: after a parameter's "Default=", a
  // module's ",Default=" has no reference to belong to.
  scanAll(scanner,
          "[Module.A]\nParam0=Name=a,Section=s\n[Parameter.P]\nDefault=1\n"
          "[Module.B]\n,Default=x\n");
  EXPECT_EQ(shown, std::vector<std::string>{"Каюк"});
}

TEST(DescriptionScanner, StateCarriesOverFilesButLinesRestart) {
  DescriptionScanner scanner;
  scanner.open("[Module.M]\n\n\nId=");
  while (scanner.next() != 0) {
  }
  EXPECT_EQ(scanner.line(), 4);
  // finish() closes the first input, yet the scanner keeps its state for the next one.
  scanner.finish(false);
  // The second file continues in the number state left by "Id=".
  scanner.open("\nx 17\n");
  EXPECT_EQ(scanner.next(), kNumber);
  EXPECT_EQ(scanner.intValue(), 17);
  EXPECT_EQ(scanner.line(), 2);
  EXPECT_EQ(scanner.sectionKind(), 2);
}

TEST(DescriptionScanner, CyrillicBytesAndNulsPassThroughValues) {
  DescriptionScanner scanner;
  // The NUL is appended as a char, because a string built from the literal alone would stop at the
  // first zero byte.
  const std::string input = std::string("[Module.M]\nHookDll=\xCA\xD2\xD0") + '\0' + "x\n";
  EXPECT_EQ(scanAll(scanner, input), "273 258:M 286 376:\xCA\xD2\xD0" + std::string(1, '\0') + "x");
}

}  // namespace
}  // namespace kelm::cfgstudio::description
