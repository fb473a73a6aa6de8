/*
 * Checks the XML export and import of the driver configuration. It covers the exact text layout of
 * an export, round trips in memory and through a file, and how absent elements and absent slots
 * read. It also checks that out-of-range values are replaced with notes, and that bad documents
 * are refused with a reason while the target stays as it was. sampleConfig differs from the
 * defaults in a few lines and slots, so a lost field or an overwritten target shows in a
 * comparison. File tests work in a fresh folder made by tempFolder.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "rs485opc/config/oxw_file.h"

namespace kelm::rs485 {
namespace {

// Each search restarts one character past the last match, so overlapping matches count too: "aa"
// in "aaa" counts 2.
std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

_DriverCfg sampleConfig() {
  _DriverCfg cfg;
  cfg.showAllPorts = 1;
  cfg.lines[0].used = 1;
  cfg.lines[0].speed = 3;
  cfg.lines[0].period = 3600000;
  cfg.lines[0].devices[0] = {0, 16, 1};
  cfg.lines[0].devices[1] = {1, 2000, 27};
  cfg.lines[5].listen = 1;
  cfg.lines[5].addTimeout = 1500;
  return cfg;
}

// The head fixes element order and the default values of the first line and its first slot. The
// rest is checked by counts: 32 lines of 128 slots each, every default slot exporting dev_type -1,
// no two tags on one text line, and no data-bits element at all.
TEST(OxwExport, LayoutIsExact) {
  const std::string text = exportOxw(_DriverCfg{});
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<OPC_CONF>\n<show_all_ports>0</show_all_ports>\n"
      "<Lines>\n<one_line>\n<used>0</used>\n<speed>0</speed>\n<parity>0</parity>\n"
      "<stopbits>0</stopbits>\n<period>1000</period>\n<wait_time>10</wait_time>\n"
      "<restart_cnt>2</restart_cnt>\n<auto_485>0</auto_485>\n<listen_mode>0</listen_mode>\n"
      "<transm_ctrl>0</transm_ctrl>\n<old_mode>0</old_mode>\n<is_radio>0</is_radio>\n"
      "<add_timeout>0</add_timeout>\n<devices>\n<one_device>\n<adr_type>-1</adr_type>\n"
      "<adr>-1</adr>\n<dev_type>-1</dev_type>\n</one_device>\n<one_device>\n";
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_TRUE(text.ends_with("</one_device>\n</devices>\n</one_line>\n</Lines>\n</OPC_CONF>"));
  EXPECT_EQ(count(text, "<one_line>"), 32u);
  EXPECT_EQ(count(text, "<one_device>"), 32u * 128u);
  EXPECT_EQ(count(text, "<dev_type>-1</dev_type>"), 32u * 128u);
  EXPECT_EQ(text.find("><"), std::string::npos) << "every tag starts a line";
  EXPECT_EQ(text.find("DataBits"), std::string::npos);
}

TEST(OxwImport, RoundTripKeepsEverythingButDataBitsComesFromTheCurrentConfig) {
  const _DriverCfg exported = sampleConfig();
  _DriverCfg current;
  current.lines[0].dataBits = 1;
  current.lines[9].dataBits = 1;
  std::string reason;
  ASSERT_TRUE(importOxw(exportOxw(exported), current, reason)) << reason;
  _DriverCfg expected = exported;
  expected.lines[0].dataBits = 1;
  expected.lines[9].dataBits = 1;
  EXPECT_EQ(current, expected);
}

TEST(OxwImport, MissingElementsReadAsZeroAndMissingSlotsAsEmpty) {
  const std::string doc =
      "<?xml version=\"1.0\"?><OPC_CONF><Lines><one_line><used>1</used><devices>"
      "<one_device><dev_type>5</dev_type></one_device></devices></one_line></Lines></OPC_CONF>";
  _DriverCfg cfg = sampleConfig();
  std::string reason;
  ASSERT_TRUE(importOxw(doc, cfg, reason)) << reason;
  EXPECT_EQ(cfg.showAllPorts, 0);
  EXPECT_EQ(cfg.lines[0].used, 1);
  // A missing period reads as 0, below any period a line can run at.
  EXPECT_EQ(cfg.lines[0].period, 1000u);
  EXPECT_EQ(cfg.lines[0].restarts, 0);
  EXPECT_EQ(cfg.lines[0].devices[0], (OneDevCfg{0, 0, 5}));
  EXPECT_EQ(cfg.lines[0].devices[1], (OneDevCfg{0, 0, -1}));
  EXPECT_EQ(cfg.lines[5], _OneLineCfg{}) << "an absent line is unused with default settings";
}

// A bad slot is emptied whole rather than clamped. Notes come in the fixed order speed, restart
// count, period, then slots, not in the order the fields were changed here. 4000000000 fits the
// file's unsigned period but not its range, so 1000 is used.
TEST(OxwImport, ValuesOutOfRangeAreReplacedAndNamed) {
  _DriverCfg out = sampleConfig();
  out.lines[0].restarts = 0x7FFFFFFF;
  out.lines[0].speed = 9;
  out.lines[0].period = 4000000000u;       // unsigned in the file, beyond any int
  out.lines[1].devices[2] = {0, 300, 0};   // an 8-bit address above 255
  out.lines[1].devices[3] = {1, 300, 40};  // no such type
  _DriverCfg cfg;
  std::string reason;
  std::vector<std::string> notes;
  ASSERT_TRUE(importOxw(exportOxw(out), cfg, reason, &notes)) << reason;
  EXPECT_EQ(cfg.lines[0].restarts, 2);
  EXPECT_EQ(cfg.lines[0].speed, 0);
  EXPECT_EQ(cfg.lines[1].devices[2], (OneDevCfg{0, 0, -1}));
  EXPECT_EQ(cfg.lines[1].devices[3], (OneDevCfg{0, 0, -1}));
  const std::vector<std::string> expected = {
      "COM1: \"speed\" = 9 is outside 0..8, 0 is used",
      "COM1: \"restart_cnt\" = 2147483647 is outside 0..5, 2 is used",
      "COM1: \"period\" = 4000000000 is outside 10..3600000, 1000 is used",
      "COM2: slot 2: address 300 is not valid, the slot is left empty",
      "COM2: slot 3: type 40 is not valid, the slot is left empty",
  };
  EXPECT_EQ(notes, expected);
}

// Each case fails at a different stage: loading the XML, the root name, a word, a fraction, a
// negative unsigned value, and an int beyond 32 bits. The reason text must match exactly. The
// target must still equal the sample, even when the document failed after some elements had
// already been read.
TEST(OxwImport, BadFilesAreRefusedAndLeaveTheConfigurationAlone) {
  struct Case {
    std::string document;
    std::string reason;
  };
  const Case cases[] = {
      {"not xml at all <", "Msxml can't load xml file"},
      {"<?xml version=\"1.0\"?><OPC_CONFIG/>", "Incorrect type of xml documet"},
      {"<OPC_CONF><show_all_ports>yes</show_all_ports></OPC_CONF>", "Can't parse to int: yes"},
      {"<OPC_CONF><Lines><one_line><speed>1.5</speed></one_line></Lines></OPC_CONF>",
       "Can't parse to int: 1.5"},
      {"<OPC_CONF><Lines><one_line><period>-1</period></one_line></Lines></OPC_CONF>",
       "Can't parse to ulong: -1"},
      {"<OPC_CONF><Lines><one_line><devices><one_device><adr>99999999999</adr></one_device>"
       "</devices></one_line></Lines></OPC_CONF>",
       "Can't parse to int: 99999999999"},
  };
  for (const auto& c : cases) {
    _DriverCfg cfg = sampleConfig();
    std::string reason;
    EXPECT_FALSE(importOxw(c.document, cfg, reason)) << c.document;
    EXPECT_EQ(reason, c.reason) << c.document;
    EXPECT_EQ(cfg, sampleConfig()) << c.document;
  }
}

// Makes a unique folder under KELM_TEST_TMP, or under /tmp when that is unset or empty. mkdtemp
// fills in the XXXXXX in place, and an empty result means no folder was made.
std::string tempFolder() {
  const char* base = std::getenv("KELM_TEST_TMP");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/oxw-XXXXXX";
  return mkdtemp(pattern.data()) ? pattern : std::string();
}

// The file name has non-ASCII letters, so the path must pass unchanged through both export and
// import. A missing file gives the same reason as text that does not parse.
TEST(OxwFile, ExportThenImportThroughAFile) {
  const std::string dir = tempFolder();
  ASSERT_FALSE(dir.empty());
  const std::string path = dir + "/линии.oxw";
  std::string reason;
  ASSERT_TRUE(exportOxwFile(path, sampleConfig(), reason)) << reason;
  _DriverCfg cfg;
  ASSERT_TRUE(importOxwFile(path, cfg, reason)) << reason;
  EXPECT_EQ(cfg, sampleConfig());
  EXPECT_FALSE(importOxwFile(dir + "/missing.oxw", cfg, reason));
  EXPECT_EQ(reason, "Msxml can't load xml file");
}

// A path into a missing folder must fail with a reason. Then a good file is written, and a second
// export is cut short by lowering the file size limit to 4096 bytes, far below a full export.
// SIGXFSZ is ignored so that the overrun fails the write instead of ending the process. The limit
// is restored before any check, and the old file must still import as the sample.
TEST(OxwFile, FailedExportLeavesTheOldFileIntact) {
  const std::string dir = tempFolder();
  ASSERT_FALSE(dir.empty());
  std::string reason;
  EXPECT_FALSE(exportOxwFile(dir + "/no/such/folder/x.oxw", _DriverCfg{}, reason));
  EXPECT_FALSE(reason.empty());

  // A full disk: the file size limit stops the write half way.
  const std::string path = dir + "/keep.oxw";
  ASSERT_TRUE(exportOxwFile(path, sampleConfig(), reason));
  signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  small.rlim_cur = 4096;
  setrlimit(RLIMIT_FSIZE, &small);
  const bool refused = !exportOxwFile(path, _DriverCfg{}, reason);
  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_TRUE(refused);
  _DriverCfg cfg;
  ASSERT_TRUE(importOxwFile(path, cfg, reason)) << reason;
  EXPECT_EQ(cfg, sampleConfig());
}

// The suffix is appended to a name without it and is not doubled on a name that has it.
TEST(OxwFile, ExtensionIsAddedOnlyWhenMissing) {
  EXPECT_EQ(withOxwExtension("/home/u/config"), "/home/u/config.oxw");
  EXPECT_EQ(withOxwExtension("/home/u/config.oxw"), "/home/u/config.oxw");
}

}  // namespace
}  // namespace kelm::rs485
