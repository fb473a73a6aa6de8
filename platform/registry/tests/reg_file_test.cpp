/*
 * Tests the .reg text reader and writer: parseRegFile turns a file's bytes into entries or into an
 * error with a line number, and formatRegFile turns keys and values back into bytes in one of two
 * formats. The helpers utf16leFile and cp1251 build input the way each format is stored: UTF-16LE
 * with a byte order mark for version 5, and Windows-1251 for REGEDIT4. Parsed entries are folded
 * back into keys by keysOf and compared in order by sameKeys, so a written file can be checked to
 * read back to the keys it came from.
 */
#include "platform/registry/reg_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/text/codepage.h"

namespace kelm::registry {
namespace {

using ::testing::ElementsAre;
using Kind = RegFileEntry::Kind;

// Builds a version 5 file's bytes: the FF FE byte order mark, then each UTF-16 code unit low byte
// first, so the code unit 0x041B becomes the bytes 1B 04.
std::string utf16leFile(std::string_view utf8) {
  std::string out = "\xFF\xFE";
  for (char16_t u : text::utf8ToUtf16(utf8)) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

// Encodes test text into Windows-1251, the single-byte encoding the tests expect for REGEDIT4
// files.
std::string cp1251(std::string_view utf8) {
  return text::fromUtf8(utf8, text::Codepage::Cp1251);
}

// "Линия" as UTF-16LE bytes, as regedit writes it inside hex(2) and hex(7).
constexpr const char* kLiniyaUtf16 = "1b,04,38,04,3d,04,38,04,4f,04";

// Entries come one per key header, value and deletion, in file order, while blank and comment
// lines yield none. The twelve are the first key, seven values and one deletion under it, the
// deleted key, then the last key and its value.
TEST(RegFile, ReadsEveryFormOfAVersion5File) {
  const std::string file = utf16leFile(
      "Windows Registry Editor Version 5.00\r\n"
      "\r\n"
      "; exported settings\r\n"
      "[HKEY_CURRENT_USER\\Software\\Kelm\\rs485opc\\Line0]\r\n"
      "@=\"по умолчанию\"\r\n"
      "\"Used\"=dword:00000001\r\n"
      "\"Path\"=\"C:\\\\Program Files\\\\\\\"KELM\\\"\"\r\n"
      "\"Blob\"=hex:00,ff,\\\r\n"
      "  10\r\n"
      "\"Expand\"=hex(2):" +
      std::string(kLiniyaUtf16) +
      ",00,00\r\n"
      "\"Multi\"=hex(7):41,00,00,00," +
      kLiniyaUtf16 +
      ",00,00,00,00\r\n"
      "\"Big\"=hex(b):ef,cd,ab,89,67,45,23,01\r\n"
      "\"Gone\"=-\r\n"
      "\r\n"
      "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\KELM\\Old]\r\n"
      "[HKLM\\SOFTWARE\\KELM\\CfgStudio]\n"
      "\"COM\"=\"COM3\"\n");
  RegFileParse p = parseRegFile(file);
  ASSERT_TRUE(p.ok()) << p.errorLine << ": " << p.error;
  EXPECT_EQ(p.format, RegFormat::Regedit5);
  ASSERT_EQ(p.entries.size(), 12u);
  const auto& e = p.entries;
  EXPECT_EQ(e[0].kind, Kind::Key);
  EXPECT_EQ(e[0].hive, Hive::CurrentUser);
  EXPECT_EQ(e[0].keyPath, "Software\\Kelm\\rs485opc\\Line0");
  EXPECT_EQ(e[0].line, 4);
  EXPECT_EQ(e[1].valueName, "");
  EXPECT_EQ(e[1].value, Value::string("по умолчанию"));
  EXPECT_EQ(e[2].valueName, "Used");
  EXPECT_EQ(e[2].value, Value::dword(1));
  EXPECT_EQ(e[3].value, Value::string("C:\\Program Files\\\"KELM\""));
  EXPECT_EQ(e[4].value, Value::binary(std::string("\x00\xff\x10", 3)));
  // An entry continued with a trailing backslash keeps the line it starts on, 8, not the line of
  // its last byte.
  EXPECT_EQ(e[4].line, 8);
  // hex(2) data is UTF-16LE text; its trailing 00,00 terminator is dropped, leaving an ExpandSz
  // string.
  EXPECT_EQ(e[5].value, Value::string("Линия", ValueType::ExpandSz));
  // hex(7) holds UTF-16LE strings, each ended by a zero code unit, with one more zero ending the
  // list; 41,00,00,00 is "A" and its terminator.
  EXPECT_THAT(*e[6].value.asMultiString(), ElementsAre("A", "Линия"));
  // hex(b) is eight bytes, lowest first, so ef is the lowest byte of 0x0123456789ABCDEF.
  EXPECT_EQ(e[7].value.asQword(), 0x0123456789ABCDEFull);
  EXPECT_EQ(e[8].kind, Kind::DeleteValue);
  EXPECT_EQ(e[8].valueName, "Gone");
  EXPECT_EQ(e[9].kind, Kind::DeleteKey);
  EXPECT_EQ(e[9].hive, Hive::LocalMachine);
  EXPECT_EQ(e[9].keyPath, "SOFTWARE\\KELM\\Old");
  // This key is written with the short hive name HKLM and a bare \n line end, and both are
  // accepted in the same file.
  EXPECT_EQ(e[10].hive, Hive::LocalMachine);
  EXPECT_EQ(e[11].value, Value::string("COM3"));
}

// A REGEDIT4 file is read as Windows-1251, and its names come back as UTF-8. Its hex(2) bytes are
// single-byte text ended by one 00 rather than UTF-16.
TEST(RegFile, ReadsARegedit4FileInWindows1251) {
  const std::string file = cp1251(
                               "REGEDIT4\r\n\r\n"
                               "[HKEY_CURRENT_USER\\Software\\Kelm\\Линия]\r\n"
                               "\"Имя\"=\"Прибор №1\"\r\n"
                               "\"Text\"=hex(2):") +
                           "cb,e8,ed,e8,ff,00\r\n";
  RegFileParse p = parseRegFile(file);
  ASSERT_TRUE(p.ok()) << p.errorLine << ": " << p.error;
  EXPECT_EQ(p.format, RegFormat::Regedit4);
  ASSERT_EQ(p.entries.size(), 3u);
  EXPECT_EQ(p.entries[0].keyPath, "Software\\Kelm\\Линия");
  EXPECT_EQ(p.entries[1].valueName, "Имя");
  EXPECT_EQ(p.entries[1].value, Value::string("Прибор №1"));
  EXPECT_EQ(p.entries[2].value, Value::string("Линия", ValueType::ExpandSz));
}

// A refused file yields no entries at all, not even those read before the fault, and a UTF-16 copy
// of it fails on the same line.
TEST(RegFile, AMalformedFileIsRefusedWithTheLineAndNoEntries) {
  struct Case {
    std::string body;  // after a valid header and key on lines 1 and 2
    int line;
  };
  const Case cases[] = {
      {"\"a\"=dword:1\n\"b\"=dword:123456789\n", 4},
      {"\"a\"=dword:12g\n", 3},
      {"\"a\"=dword:\n", 3},
      {"\"a\"=hex:00,1g\n", 3},
      {"\"a\"=hex:00,,01\n", 3},
      {"\"a\"=hex:100\n", 3},
      {"\"a\"=hex(z):00\n", 3},
      {"\"a\"=hex(2)00\n", 3},
      {"\"a\"=hex(1):41,00,42\n", 3},
      {"\"a\"=\"open\n", 3},
      {"\"a\"=\"bad \\n escape\"\n", 3},
      {"\"a\"=\"text\" trailing\n", 3},
      {"\"a\"\n", 3},
      {"\"a=\"x\"\n", 3},
      {"\"a\"=word:1\n", 3},
      {"\n\nstray text\n", 5},
      {"[HKEY_CURRENT_USER\\Software\n", 3},
      {"[HKEY_CLASSES_ROOT\\.txt]\n", 3},
      {"[-HKEY_CURRENT_USER]\n", 3},
      {"[-HKEY_CURRENT_USER\\Software\\X]\n\"a\"=dword:1\n", 4},
      {"\"a\"=hex:00,\\\n  01,\\\n  zz\n", 3},
      {"\"ok\"=hex:00,\\\n  01\n\"bad\"=\n", 5},
  };
  for (const auto& c : cases) {
    const std::string file =
        "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\Software\\Kelm]\n" + c.body;
    RegFileParse p = parseRegFile(file);
    EXPECT_EQ(p.errorLine, c.line) << c.body;
    EXPECT_FALSE(p.error.empty()) << c.body;
    EXPECT_TRUE(p.entries.empty()) << c.body;
    // The same in a UTF-16 file gives the same line.
    EXPECT_EQ(parseRegFile(utf16leFile(file)).errorLine, c.line) << c.body;
  }
  for (const char* file : {"", "REGEDIT5\n", "\n\nREGEDIT4\n", "[HKEY_CURRENT_USER\\X]\n"}) {
    EXPECT_EQ(parseRegFile(file).errorLine, 1) << file;
  }
  // A value before any key is refused on the value's own line.
  RegFileParse noKey = parseRegFile("REGEDIT4\r\n\"a\"=dword:1\r\n");
  EXPECT_EQ(noKey.errorLine, 2);
  // A byte order mark promises UTF-8.
  EXPECT_EQ(parseRegFile("\xEF\xBB\xBFREGEDIT4\r\n[HKCU\\\xC4]\r\n").errorLine, 1);
}

TEST(RegFile, KeyNamesAreMeasuredInCharactersNotBytes) {
  std::string cyrillic200;
  for (int i = 0; i < 200; ++i) cyrillic200 += "ж";
  const std::string ok = "REGEDIT4\n[HKCU\\" + cp1251(cyrillic200) + "]\n";
  RegFileParse p = parseRegFile(ok);
  ASSERT_TRUE(p.ok()) << p.error;
  EXPECT_EQ(p.entries[0].keyPath, cyrillic200);
  EXPECT_EQ(parseRegFile("REGEDIT4\n[HKCU\\" + std::string(256, 'k') + "]\n").errorLine, 2);
}

// Covers every value kind, plus cases that must survive both formats: the default value, quotes
// and backslashes, a CR LF inside a string, a dword type holding only two bytes, an empty binary
// and a None value.
std::vector<RegFileKey> sampleKeys() {
  return {
      {Hive::CurrentUser, "Software\\Kelm", {}},
      {Hive::CurrentUser,
       "Software\\Kelm\\Линия 1",
       {
           {"", Value::string("по умолчанию")},
           {"Used", Value::dword(0xDEADBEEF)},
           {"Путь", Value::string("C:\\KELM\\\"кавычки\"")},
           {"multi-line", Value::string("two\r\nlines")},
           {"Expand", Value::string("%ПУТЬ%", ValueType::ExpandSz)},
           {"Multi", Value::multiString({"COM1", "Порт", "x"})},
           {"Big", Value::qword(0x0123456789ABCDEFull)},
           {"Short dword", Value::binary("\x01\x02", ValueType::Dword)},
           {"Blob", Value::binary(std::string(100, '\xA5'))},
           {"Empty", Value::binary("")},
           {"None", Value::binary("\x07", ValueType::None)},
       }},
      {Hive::LocalMachine, "SOFTWARE\\KELM\\CfgStudio", {{"COM", Value::string("COM3")}}},
  };
}

// Adds each value to the most recent key and ignores deletions. It needs a successfully parsed
// file, where no value comes before a key.
std::vector<RegFileKey> keysOf(const RegFileParse& p) {
  std::vector<RegFileKey> keys;
  for (const auto& e : p.entries) {
    if (e.kind == Kind::Key) keys.push_back({e.hive, e.keyPath, {}});
    if (e.kind == Kind::SetValue) keys.back().values.push_back({e.valueName, e.value});
  }
  return keys;
}

// Compares keys and values position by position, so the same content in another order counts as
// different.
bool sameKeys(const std::vector<RegFileKey>& a, const std::vector<RegFileKey>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].hive != b[i].hive || a[i].path != b[i].path) return false;
    if (a[i].values.size() != b[i].values.size()) return false;
    for (std::size_t j = 0; j < a[i].values.size(); ++j) {
      if (a[i].values[j].name != b[i].values[j].name) return false;
      if (!(a[i].values[j].value == b[i].values[j].value)) return false;
    }
  }
  return true;
}

// lossy starts true, so the check shows formatRegFile clearing it when nothing is lost.
TEST(RegFile, WrittenFilesReadBackTheSameInBothFormats) {
  for (RegFormat format : {RegFormat::Regedit5, RegFormat::Regedit4}) {
    bool lossy = true;
    const std::string file = formatRegFile(sampleKeys(), format, &lossy);
    EXPECT_FALSE(lossy);
    RegFileParse p = parseRegFile(file);
    ASSERT_TRUE(p.ok()) << p.errorLine << ": " << p.error;
    EXPECT_EQ(p.format, format);
    EXPECT_TRUE(sameKeys(keysOf(p), sampleKeys()));
  }
}

// The expected bytes follow regedit's layout: values in the given order, the default value as @, a
// blank line after each key and CR LF endings.
TEST(RegFile, WritesWhatRegeditWrites) {
  const std::vector<RegFileKey> keys = {
      {Hive::CurrentUser,
       "Software\\Kelm\\Линия",
       {{"Used", Value::dword(1)}, {"Имя", Value::string("Прибор")}, {"", Value::string("x")}}}};
  const std::string text =
      "[HKEY_CURRENT_USER\\Software\\Kelm\\Линия]\r\n"
      "\"Used\"=dword:00000001\r\n"
      "\"Имя\"=\"Прибор\"\r\n"
      "@=\"x\"\r\n"
      "\r\n";
  EXPECT_EQ(formatRegFile(keys, RegFormat::Regedit4), cp1251("REGEDIT4\r\n\r\n" + text));
  EXPECT_EQ(formatRegFile(keys, RegFormat::Regedit5),
            utf16leFile("Windows Registry Editor Version 5.00\r\n\r\n" + text));

  // Long hex data wraps with a backslash, no line over 80 columns.
  const std::string wrapped =
      formatRegFile({{Hive::CurrentUser, "S", {{"Blob", Value::binary(std::string(64, 'A'))}}}},
                    RegFormat::Regedit4);
  // 64 bytes do not fit on one line, so a wrapped line ends in a comma and backslash, and the next
  // starts with two spaces.
  EXPECT_NE(wrapped.find(",\\\r\n  41,"), std::string::npos) << wrapped;
  std::size_t start = 0;
  while (start < wrapped.size()) {
    const std::size_t end = wrapped.find("\r\n", start);
    EXPECT_LE(end - start, 80u);
    start = end + 2;
  }
}

// Text that Windows-1251 cannot hold is written as one ? per character and flagged lossy. The
// second call starts with lossy still true, so it shows that Regedit5 clears the flag.
TEST(RegFile, Regedit4ReportsTextThatWindows1251CannotHold) {
  bool lossy = false;
  const std::string file = formatRegFile(
      {{Hive::CurrentUser, "S", {{"name", Value::string("日本")}}}}, RegFormat::Regedit4, &lossy);
  EXPECT_TRUE(lossy);
  EXPECT_NE(file.find("\"name\"=\"??\""), std::string::npos);
  formatRegFile({{Hive::CurrentUser, "S", {{"name", Value::string("日本")}}}}, RegFormat::Regedit5,
                &lossy);
  EXPECT_FALSE(lossy);
}

}  // namespace
}  // namespace kelm::registry
