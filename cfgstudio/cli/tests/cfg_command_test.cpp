// kelm-cfg on the fixture target and a generated DEFAULT.PRG.
#include "cfgstudio/cli/cfg_command.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "cfgstudio/model/config_file.h"
#include "cfgstudio/model/config_store.h"
#include "cfgstudio/testdata/prg_builder.h"
#include "platform/registry/registry.h"

namespace kelm::cfgstudio::cli {
namespace {

namespace fs = std::filesystem;

// The exit code plus everything one run wrote to each stream.
struct Outcome {
  int code;
  std::string out;
  std::string err;
};

// Runs the command in process, with string streams in place of stdout and stderr.
Outcome run(std::vector<std::string> args) {
  std::ostringstream out, err;
  const int code = runCfgCommand(args, out, err);
  return {code, out.str(), err.str()};
}

class CfgCommand : public ::testing::Test {
 protected:
  // Each test gets its own folder, named after the test under KELM_TEST_TMP or /tmp. The folder is
  // emptied and given a fresh fixture configuration, so no test sees another's edits.
  void SetUp() override {
    const char* tmp = std::getenv("KELM_TEST_TMP");
    dir_ = fs::path(tmp != nullptr ? tmp : "/tmp") /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    prg_ = (dir_ / "DEFAULT.PRG").string();
    std::ofstream(prg_, std::ios::binary) << testdata::fixturePrg();
  }
  std::string file(const std::string& name) {
    // An unreadable file gives "<missing>", so a comparison fails instead of throwing.
    return model::readWholeFile(dir_ / name).value_or("<missing>");
  }
  fs::path dir_;
  std::string prg_;
  const std::string target_ = testdata::fixtureTargetFolder();
};

// Spot-checks single lines of the text listing and one object of the JSON form, rather than the
// whole output.
TEST_F(CfgCommand, CatalogueListsModulesAndParameters) {
  const Outcome r = run({"catalogue", target_});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("module 100 CTR720 \"Контроллер КТР720\" [CTR720]\n"), std::string::npos);
  EXPECT_NE(r.out.find("  param 0 Cycle -> PCycle \"Время цикла, мс\" default 50 RW\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("parameter 2003 PMode type BYTE min  max  default 0 symbolic\n"
                       "  symbol 0 Stop \"Стоп\" = 0\n"),
            std::string::npos);
  const Outcome json = run({"catalogue", "--json", target_});
  EXPECT_EQ(json.code, 0);
  EXPECT_NE(json.out.find("{\"id\":200,\"section\":\"AI4\",\"name\":\"AI4\","), std::string::npos);
}

// The channel line on the third line of x.cfg is malformed. The expected message names the
// problem, the file and that line.
TEST_F(CfgCommand, CatalogueReportsTheFileAndLineOfAWrongDescription) {
  const fs::path bad = dir_ / "bad";
  fs::create_directories(bad / "IOModules");
  std::ofstream(bad / "IOModules" / "x.cfg")
      << "[Module.M]\nId=1\nChannel0=Section=A,Adr=1,Name=x\n";
  const Outcome r = run({"catalogue", bad.string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Ошибка в описании канала в модуле!\nОшибка в файле x.cfg\nстрока 3\n");
}

// The exact listing shows nesting by indent, the described ranges, symbol names, the read-only
// mark and the off mark on a disabled record.
TEST_F(CfgCommand, ShowPrintsTheFixtureConfiguration) {
  const Outcome r = run({"show", prg_, target_});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "[0] Контроллер КТР720 (id 100)\n"
            "    Время цикла, мс = 100  (default 50, min 10, max 1000)\n"
            "    Имя станции = PLC-1  (default PLC, min , max )\n"
            "    Режим работы = Работа  (default Стоп, min , max )\n"
            "    Смещение = -5  (default 0, min -100, max 100) read-only\n"
            "  [1] Аналоговый ввод (id 200)\n"
            "      Enable = Вкл  (default Вкл, min , max )\n"
            "      Фильтр = 8  (default 4, min 0, max 255)\n"
            "      Масштаб = 1.500000  (default 1.0, min 0.1, max 100)\n"
            "      Сигнализация = Выкл  (default Вкл, min , max )\n"
            "    [2] Фильтр аналогового ввода (id 210)\n"
            "        Фильтр = 3  (default 4, min 0, max 255)\n"
            "  [3] Релейный вывод (id 300) off\n"
            "      Enable = Выкл  (default Вкл, min , max )\n"
            "      Задержка = 1  (default 4, min 0, max 255)\n");
  // The JSON form carries the raw value type next to the formatted value.
  const Outcome json = run({"show", "--json", prg_, target_});
  EXPECT_NE(
      json.out.find("{\"id\":2011,\"name\":\"Масштаб\",\"valueType\":6,\"value\":\"1.500000\""),
      std::string::npos);
}

// The cases run in order on the same file, so later cases see earlier edits. A success must leave
// DEFAULT.CHK matching the new bytes. A failure must leave the file byte for byte as it was and
// print nothing on out.
TEST_F(CfgCommand, SetWritesTheValueAndTheCheckFile) {
  // Records are named by number or by module name, and parameters by display name or by id. The
  // failures are a value above the cycle-time maximum of 1000, a word that is no symbol, a
  // read-only parameter, a missing record and a missing parameter.
  struct Case {
    std::vector<std::string> args;  // record, parameter, value
    int code;
    const char* said;
  } const cases[] = {
      {{"0", "Время цикла, мс", "500"}, 0, "[0] Время цикла, мс = 500\n"},
      {{"CTR720", "2002", "Станция 2"}, 0, "[0] Имя станции = Станция 2\n"},
      {{"0", "Режим работы", "Стоп"}, 0, "[0] Режим работы = Стоп\n"},
      {{"Аналоговый ввод", "Сигнализация", "Вкл"}, 0, "[1] Сигнализация = Вкл\n"},
      {{"3", "Enable", "Вкл"}, 0, "[3] Enable = Вкл\n"},
      {{"0", "Время цикла, мс", "5000"}, 1, ""},
      {{"0", "Режим работы", "Outcome"}, 1, ""},
      {{"0", "Смещение", "1"}, 1, ""},
      {{"9", "Фильтр", "1"}, 1, ""},
      {{"1", "Нет такого", "1"}, 1, ""},
  };
  for (const Case& c : cases) {
    const std::string before = file("DEFAULT.PRG");
    std::vector<std::string> args = {"set", prg_, target_};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome r = run(args);
    EXPECT_EQ(r.code, c.code) << c.args[2] << " " << r.err;
    EXPECT_EQ(r.out, c.said) << c.args[2];
    const std::string after = file("DEFAULT.PRG");
    if (c.code == 0) {
      EXPECT_EQ(file("DEFAULT.CHK"), model::checkFileFor(after)) << c.args[2];
    } else {
      EXPECT_EQ(after, before) << c.args[2];
    }
  }
  // The out-of-range value must be reported with the bad-value message on err.
  EXPECT_NE(run({"set", prg_, target_, "0", "Время цикла, мс", "5000"})
                .err.find("Значение параметра не корректно!"),
            std::string::npos);
  // The edits show, and the prefix and tail are as they were.
  const std::string out = run({"show", prg_, target_}).out;
  EXPECT_NE(out.find("Имя станции = Станция 2"), std::string::npos);
  // The earlier Enable edit on record 3 must have removed its off mark.
  EXPECT_NE(out.find("[3] Релейный вывод (id 300)\n"), std::string::npos);
  const std::string bytes = file("DEFAULT.PRG");
  // The bytes before the CommConf block and the tail after it must survive every save.
  EXPECT_TRUE(bytes.starts_with(testdata::fixturePrefix() + "CommConf"));
  EXPECT_TRUE(bytes.ends_with(testdata::fixtureTail()));
}

TEST_F(CfgCommand, JournalWithFilters) {
  const std::string log = std::string(KELM_CFG_SOURCE_DIR) + "/testdata/journal_log.txt";
  // Both bounds are inclusive, since events stamped exactly at the from and to times are printed.
  // Types 9 and 25 keep two events.
  Outcome r = run({"journal", log, "--from", "2007.05.12 10:22:40", "--to", "2007.05.13 08:00:01",
                   "--types", "9,25"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "2007.05.12 10:22:40\t Модуль AI4: обрыв\n2007.05.13 08:00:01\t Новый код\n");
  // The code-25 event, whose code has no name, is expected to pass a --types 0 filter as well.
  r = run({"journal", log, "--json", "--types", "0"});
  EXPECT_EQ(r.out,
            "{\"complete\":true,\"events\":[{\"time\":\"2007.05.12 10:22:33\",\"code\":0,"
            "\"type\":\"Старт ПЛК\",\"text\":\" Старт ПЛК\"},{\"time\":\"2007.05.13 08:00:01\","
            "\"code\":25,\"type\":\"\",\"text\":\" Новый код\"}]}\n");
  // An unparsable time is a usage error.
  EXPECT_EQ(run({"journal", log, "--from", "yesterday"}).code, 2);
}

TEST_F(CfgCommand, TargetChoosesTheLocalFixtureFolder) {
  // Deletes one tree under SOFTWARE so each run starts from the same registry state; the copied
  // local folder is then expected to be chosen.
  registry::RegKey software;
  ASSERT_EQ(software.open(registry::Hive::LocalMachine, "SOFTWARE", registry::Access::Full,
                          registry::OpenMode::Create),
            registry::Status::Success);
  software.deleteTree("AutomationAlliance");
  // The fixture target is copied under Targets in the test folder, which is passed as --local.
  const fs::path b = dir_ / "Targets" / "КТР720" / "v2" / "ctr";
  fs::create_directories(b.parent_path());
  fs::copy(target_, b, fs::copy_options::recursive);
  // The info lines end in CR LF.
  std::ofstream(dir_ / "plcinfo.txt") << "KELM\r\nMODEL CTR 720\r\nNeed Target version 2.1.1\r\n";
  const std::string plcinfo = (dir_ / "plcinfo.txt").string();
  Outcome r =
      run({"target", "--plcinfo", plcinfo, "--type-code", "0x4B454C4D", "--local", dir_.string()});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("chosen: " + b.string() + "\n"), std::string::npos) << r.out;
  // Type code 7 fits no folder. The expected result is exit 1 with the not-found text on err and
  // the reason among the passed-over notes on out.
  r = run({"target", "--plcinfo", plcinfo, "--type-code", "7", "--local", dir_.string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Не найдет нужный таргет.\n");
  EXPECT_NE(r.out.find("does not fit the type code"), std::string::npos);
}

// Help exits 0. No command, too few words, an unknown command and an option missing its value are
// usage errors with exit 2. A missing file fails with 1, and a file without the CommConf block
// gets its own message.
TEST_F(CfgCommand, UsageErrorsAndHelp) {
  EXPECT_EQ(run({"--help"}).code, 0);
  EXPECT_NE(run({"--help"}).out.find("kelm-cfg COMMAND"), std::string::npos);
  EXPECT_EQ(run({}).code, 2);
  EXPECT_EQ(run({"show", prg_}).code, 2);
  EXPECT_EQ(run({"frobnicate"}).code, 2);
  EXPECT_EQ(run({"journal", "x", "--from"}).code, 2);
  const Outcome missing = run({"show", (dir_ / "none.prg").string(), target_});
  EXPECT_EQ(missing.code, 1);
  std::ofstream(dir_ / "empty.prg") << "nothing";
  EXPECT_EQ(run({"show", (dir_ / "empty.prg").string(), target_}).err,
            "В файле конфигурации нет блока CommConf: файл не изменён.\n");
}

}  // namespace
}  // namespace kelm::cfgstudio::cli
