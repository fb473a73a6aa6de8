/*
 * Tests filelink's command-line handling in two ways: through CfilelinkApp::Run, checking the exit
 * code and the exact text printed for refused lines, and through parseCommandLine directly,
 * checking the parsed fields of accepted lines. It also checks fixed parts of usageText and how
 * pcPath joins a folder and a file name. Cases that need real files, such as a folder that does
 * not exist or a file given instead of a folder, build their paths from tmp().
 */
#include "filelink/command_line.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "filelink/filelink_app.h"

namespace kelm::filelink {
namespace {

// Gives the directory for temporary test files: the KELM_TEST_TMP environment variable when it is
// set, otherwise "/tmp".
std::string tmp() {
  const char* t = std::getenv("KELM_TEST_TMP");
  return t ? t : "/tmp";
}

// A refused command line paired with the complete text Run must print for it, compared byte for
// byte.
struct RefusedCase {
  std::vector<std::string> args;
  std::string printed;
};

// The expected texts show two output forms: a single error prints "\nошибка: ...\n", while several
// errors print "\nошибки:\n" with each error on its own tab-indented line and a closing blank
// line. For example, "/COM0 /put" reports both the bad port number and the missing file list.
TEST(CommandLineTest, RefusedCommandLinesPrintAndExit200) {
  // Creates an ordinary file, so the "/FLDR" case that names it is refused as a file given in
  // place of a folder; its content does not matter.
  const std::string aFile = tmp() + "/plain.txt";
  std::ofstream(aFile) << "x";
  const RefusedCase cases[] = {
      {{}, usageText()},
      {{"/?"}, usageText()},
      {{"/COM1", "a.txt", "/get"}, "\nошибка: не задана операция\n"},
      {{"/TCP10.0.0.1", "/COM2", "/info"},
       "\nошибка: задано больше одного способа соединения с ПЛК\n"},
      {{"/DIALt123", "/COM1", "/dir"},
       "\nошибка: /DIAL используется только после параметра /COM\n"},
      {{"/COM1", "/DIALt123", "/INIT", "/dir"},
       "\nошибка: в опции /INIT не задана строка инициализации\n"},
      {{"/COM1", "/INITATZ", "/dir"},
       "\nошибка: /INIT используется только после параметра /DIAL\n"},
      {{"/COM0", "/put"},
       "\nошибки:\n\tнеправильный номер COM-порта: 0\n\tне задан список файлов\n\n"},
      {{"/COM1", "/Info"}, "\nошибка: неизвестная опция: /Info\n"},
      {{"/COM1", "/"}, "\nошибка: неизвестная опция: /\n"},
      {{"/COM1", "/info", "/dir"}, "\nошибка: нельзя задать больше одной операции\n"},
      {{"/COM1", "/dir", "/CMD:GetTime"}, "\nошибка: нельзя задать больше одной операции\n"},
      {{"/COM1", "/FLDR", "/get", "a"}, "\nошибка: в опции /FLDR не задана целевая папка\n"},
      {{"/TCP255.255.255.255", "/info"}, "\nошибка: неправильный ip адрес: 255.255.255.255\n"},
      {{"/TCP10.0.0.300", "/dir"}, "\nошибка: неправильный ip адрес: 10.0.0.300\n"},
      // A port after the address: 1 to 65535, digits only.
      {{"/TCP10.0.0.1:", "/dir"}, "\nошибка: неправильный ip адрес: 10.0.0.1:\n"},
      {{"/TCP10.0.0.1:0", "/dir"}, "\nошибка: неправильный ip адрес: 10.0.0.1:0\n"},
      {{"/TCP10.0.0.1:65536", "/dir"}, "\nошибка: неправильный ip адрес: 10.0.0.1:65536\n"},
      {{"/TCP10.0.0.1:012345", "/dir"}, "\nошибка: неправильный ip адрес: 10.0.0.1:012345\n"},
      {{"/TCP10.0.0.1:12a", "/dir"}, "\nошибка: неправильный ip адрес: 10.0.0.1:12a\n"},
      {{"/TCP10.0.0.1:+12", "/dir"}, "\nошибка: неправильный ip адрес: 10.0.0.1:+12\n"},
      {{"/TCP10.0.0.1:12:13", "/dir"}, "\nошибка: неправильный ip адрес: 10.0.0.1:12:13\n"},
      {{"/TCP:1300", "/dir"}, "\nошибка: неправильный ip адрес: :1300\n"},
      {{"/TCP10.0.0.300:1300", "/dir"}, "\nошибка: неправильный ip адрес: 10.0.0.300:1300\n"},
      {{"/COMx", "/dir"}, "\nошибка: неправильный номер COM-порта: x\n"},
      {{"/info"}, "\nошибка: не задан тип соединения\n"},
      {{"file.txt"}, "\nошибки:\n\tне задан тип соединения\n\tне задана операция\n\n"},
      {{"/COM2", "/get", "/FLDR" + tmp() + "/none", "a"},
       "\nошибка: целевая папка не существует: " + tmp() + "/none\n"},
      {{"/COM2", "/put", "/FLDR" + aFile, "a"},
       "\nошибка: вместо целевой папки задан файл: " + aFile + "\n"},
      {{"/COM2", "/del"}, "\nошибка: не задан список файлов\n"},
      {{"/COM2", "/put", "a\u4e2db.txt"},
       "\nошибка: имя файла содержит символы, которых нет в кодировке Windows-1251: "
       "a\u4e2db.txt\n"},
      {{"/COM2", "/get", "ok.txt", "\u20ac\U0001F600"},
       "\nошибка: имя файла содержит символы, которых нет в кодировке Windows-1251: "
       "\u20ac\U0001F600\n"},
      {{"/COM2", "/del", "a\u4e2db.txt", "\xff"},
       "\nошибки:\n\tимя файла содержит символы, которых нет в кодировке Windows-1251: "
       "a\u4e2db.txt\n\tимя файла содержит символы, которых нет в кодировке Windows-1251: "
       "\xff\n\n"},
  };
  // Each case gets a fresh app and a fresh stream, so one case's output never leaks into the next
  // comparison.
  for (const auto& c : cases) {
    std::ostringstream out;
    CfilelinkApp app(out);
    std::string joined;
    // The arguments joined with spaces are attached to each failure message, to show which case
    // failed.
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(app.Run(c.args), kExitUsage) << joined;
    EXPECT_EQ(out.str(), c.printed) << joined;
  }
}

TEST(CommandLineTest, AcceptedCommandLines) {
  std::string printed;
  // "/GUI" is accepted without error. A COM port without "/DIAL" gives connection 2, and the case
  // below with "/DIAL" gives 3.
  auto o = parseCommandLine({"/COM1", "/GUI", "/dir"}, printed);
  EXPECT_TRUE(o.valid);
  EXPECT_EQ(o.operation, kOpDir);
  EXPECT_EQ(o.connection, 2);
  EXPECT_EQ(o.portNumber, 1);

  // "/Y" before the operation is accepted. Every argument after "/del" becomes a file name as
  // written, including "a b" with its space and "/V", which is not read as an option.
  o = parseCommandLine({"/COM3", "/DIALp123", "/INITATZ0", "/Y", "/del", "a b", "/V"}, printed);
  EXPECT_TRUE(o.valid);
  EXPECT_EQ(o.connection, 3);
  EXPECT_EQ(o.portNumber, 3);
  EXPECT_EQ(o.dialText, "p123");
  EXPECT_EQ(o.initString, "ATZ0");
  EXPECT_EQ(o.files, (std::vector<std::string>{"a b", "/V"}));

  // Everything after "/CMD:" is kept as the command text, including its space and colons.
  o = parseCommandLine({"/TCP192.168.1.20", "/CMD:SetTime 12:00:00"}, printed);
  EXPECT_TRUE(o.valid);
  EXPECT_EQ(o.operation, kOpCmd);
  EXPECT_EQ(o.commandText, "SetTime 12:00:00");
  EXPECT_EQ(o.address, 0x1401A8C0u);  // network order on a little-endian host

  // The controller's service port unless another one follows the address.
  const std::pair<const char*, int> ports[] = {{"/TCP127.0.0.1", 1200},
                                               {"/TCP127.0.0.1:1300", 1300},
                                               {"/TCP127.0.0.1:1", 1},
                                               {"/TCP127.0.0.1:65535", 65535}};
  // Without a ":port" suffix the port is 1200. The accepted limits 1 and 65535 here match the
  // refused 0 and 65536 in the table above.
  for (const auto& [text, port] : ports) {
    o = parseCommandLine({text, "/dir"}, printed);
    EXPECT_TRUE(o.valid) << text;
    EXPECT_EQ(o.address, 0x0100007Fu) << text;
    EXPECT_EQ(o.tcpPort, port) << text;
  }

  // Characters after the port digits are ignored here ("/COM12x" gives 12), whereas "/COMx" with
  // no digits is refused. "/inf" is accepted, whereas "/Info" is refused above, and nothing is
  // printed.
  o = parseCommandLine({"/COM12x", "/inf"}, printed);
  EXPECT_TRUE(o.valid);
  EXPECT_EQ(o.portNumber, 12);
  EXPECT_EQ(printed, "");
}

// rfind with position 0 is a starts-with test. The checks pin the heading, two inner lines and the
// final blank line of the usage text.
TEST(CommandLineTest, UsageTextIsVerbatim) {
  const std::string usage = usageText();
  EXPECT_EQ(usage.rfind("\nУтилита для управления файлами в ПЛК КЕЛМ.\n\nfilelink [/TCP", 0), 0u);
  EXPECT_NE(usage.find("    /DIALtN\t\t- позвонить модемом в  тоновом  режиме  на номер N.\n"),
            std::string::npos);
  EXPECT_NE(usage.find("    \t\t\t  Пример:  \"file1.txt\" \"file2.txt\"\n\n"), std::string::npos);
  EXPECT_EQ(usage.substr(usage.size() - 2), "\n\n");
}

// An empty folder leaves the name alone. Several trailing slashes collapse to one separator, a
// relative folder gets one added, and the root folder "/" does not get a second one.
TEST(CommandLineTest, PcPaths) {
  EXPECT_EQ(pcPath("", "a.txt"), "a.txt");
  EXPECT_EQ(pcPath("/data/out/", "a.txt"), "/data/out/a.txt");
  EXPECT_EQ(pcPath("/data/out//", "a.txt"), "/data/out/a.txt");
  EXPECT_EQ(pcPath("rel", "a.txt"), "rel/a.txt");
  EXPECT_EQ(pcPath("/", "a.txt"), "/a.txt");
}

}  // namespace
}  // namespace kelm::filelink
