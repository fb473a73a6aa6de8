// What the parser makes of description texts: records, messages, outcomes.
#include "cfgstudio/description/parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cfgstudio/description/catalogue_loader.h"

namespace kelm::cfgstudio::description {
namespace {

struct Loaded {
  ModuleCatalogue catalogue;
  std::vector<std::string> messages;
  LoadResult result = LoadResult::Loaded;
};

// Every message the sink receives is kept as its own string, in the order it was shown.
Loaded load(std::vector<DescriptionFile> files) {
  Loaded out;
  out.result = loadDescriptions(files, out.catalogue,
                                [&](std::string_view m) { out.messages.emplace_back(m); });
  return out;
}

Loaded load(std::string text) {
  // The single file is called io.cfg, which is the name the failure messages below quote.
  return load({{"io.cfg", std::move(text)}});
}

// Windows-1251 for "Вход 1" and "Выкл".
const std::string kInput1 = "\xC2\xF5\xEE\xE4 1";
// The expectations compare with the same words written as UTF-8, so they pass only if these bytes
// are converted on the way in.
const std::string kOff = "\xC2\xFB\xEA\xEB";

// One file holds every section kind and most keys. No message is expected, so each line here must
// be taken as written.
TEST(DescriptionParser, ReadsEverySectionKind) {
  const Loaded l = load(
      "; a target's modules\r\n"
      "[Global]\r\nAddressMode=ID/2/8\r\nFlatChannels=TRUE\r\nStartInput=100\r\nCheckAdrs=NO\r\n"
      "[Module.AI4]\r\n"
      "Id=1200\r\nName=AI4\r\n;rus_name = " +
      kInput1 +
      "\r\n"
      "Class=Analog, In ,Slow\r\nSymbolicNames=locked\r\nDeviceType=CANSLAVE\r\n"
      "Channel0=Section=AI,Name=In0,Comment='first, left',Offset=2,Adr=%IW0,Offset=7\r\n"
      "SubModul1=Type=Fix,Section=DI,Name=Sub,Adr=%QB1,Offset=3,AdrEditable=TRUE\r\n"
      "SubModul2=Type=Slot,Class=Ext,Adr=%IB9,Default=none\r\n"
      "Param4=Name=Mode,Section=PMode,Access=RW,Visible=FALSE,Default=2\r\n"
      "Param4=Name=Copy,Section=PMode\r\n"
      ";rus_Param4 = " +
      kInput1 +
      "\r\n"
      "Sysvar0= state : BYTE  at start \r\n"
      "Sysvar1=WORD\r\n"
      ",MaxNum=8\r\n"
      ";rus_coment=  note\r\n"
      "[Channel.AI]\r\nId=5\r\nType=INT\r\nSize=16\r\nModulPrmDlg=NO\r\n"
      "[Class.Ext]\r\nModule0=AI4\r\nModule3=AO2\r\n"
      "[Parameter.PMode]\r\nId=1009\r\nType=BYTE\r\nClass=Symbolic\r\nDefault=1\r\n"
      "Symbol0=Off\r\nValue0=0\r\nSymbol1=On\r\nValue1=1\r\n;rus_Symbol1=" +
      kOff +
      "\r\n"
      "Access=RO\r\nDownload=TRUE\r\nMin=0\r\nMax=1\r\n");
  ASSERT_EQ(l.result, LoadResult::Loaded);
  EXPECT_TRUE(l.messages.empty());
  const ModuleCatalogue& c = l.catalogue;
  EXPECT_EQ(c.global.addressMode, 2);
  EXPECT_EQ(c.global.addressA, 2);
  EXPECT_EQ(c.global.addressB, 8);
  EXPECT_TRUE(c.global.flatChannels);
  EXPECT_EQ(c.global.startInput, 100);
  EXPECT_FALSE(c.global.checkAdrs);

  ASSERT_EQ(c.modules.size(), 1u);
  const ModuleDescription& m = c.modules[0];
  EXPECT_EQ(m.id, 1200);
  EXPECT_EQ(m.name, "AI4");
  EXPECT_EQ(m.russianName, "Вход 1");
  // "Analog, In ,Slow" splits at the commas, with the spaces around each name trimmed.
  EXPECT_EQ(m.classes, (std::vector<std::string>{"Analog", "In", "Slow"}));
  EXPECT_TRUE(m.symbolicNames);
  EXPECT_EQ(m.deviceType, 3);
  // MaxNum comes from the ",MaxNum=8" line that follows Sysvar1, and the rus_coment value loses
  // its leading spaces.
  EXPECT_EQ(m.maxNum, 8);
  EXPECT_EQ(m.russianComment, "note");
  ASSERT_EQ(m.channels.size(), 1u);
  EXPECT_EQ(m.channels[0].section, "AI");
  EXPECT_EQ(m.channels[0].comment, "'first, left'");
  // Offset appears twice in Channel0: the one before Adr= gives offset 2, and the one after it
  // gives addressOffset 7. The quoted comment keeps its comma and its quotes.
  EXPECT_EQ(m.channels[0].offset, 2);
  EXPECT_EQ(m.channels[0].address, "%IW0");
  EXPECT_EQ(m.channels[0].addressOffset, 7);
  ASSERT_EQ(m.submodules.size(), 2u);
  // Type=Fix gives a fixed submodule whose Adr= is its address. For Type=Slot, Adr= lands in
  // slotAddress, and the trailing Default= belongs to that submodule.
  EXPECT_EQ(m.submodules[0].kind, SlotKind::Fixed);
  EXPECT_EQ(m.submodules[0].name, "Sub");
  EXPECT_EQ(m.submodules[0].address, "%QB1");
  EXPECT_EQ(m.submodules[0].addressOffset, 3);
  EXPECT_TRUE(m.submodules[0].adrEditable);
  EXPECT_EQ(m.submodules[1].kind, SlotKind::Slot);
  EXPECT_EQ(m.submodules[1].slotAddress, "%IB9");
  EXPECT_EQ(m.submodules[1].defaultValue, "none");
  // Both Param4 lines stay as two parameters, so a repeated index replaces nothing.
  ASSERT_EQ(m.parameters.size(), 2u);
  EXPECT_EQ(m.parameters[0].russianName, "Вход 1");  // the first with index 4
  EXPECT_EQ(m.parameters[1].russianName, "");
  // Access=RW reads as true and Visible=FALSE as false. The second parameter has no Visible=, so
  // it stays visible.
  EXPECT_TRUE(m.parameters[0].access);
  EXPECT_FALSE(m.parameters[0].visible);
  EXPECT_EQ(m.parameters[0].defaultValue, "2");
  EXPECT_TRUE(m.parameters[1].visible);
  ASSERT_EQ(m.systemVariables.size(), 2u);
  // " state : BYTE  at start " splits at the colon into a name and a type word, with the rest
  // trimmed. Sysvar1 has no colon, so its name stays empty.
  EXPECT_EQ(m.systemVariables[0].name, "state");
  EXPECT_EQ(m.systemVariables[0].typeWord, "BYTE");
  EXPECT_EQ(m.systemVariables[0].remainder, "at start");
  EXPECT_EQ(m.systemVariables[1].name, "");
  EXPECT_EQ(m.systemVariables[1].typeWord, "WORD");

  ASSERT_EQ(c.channelTypes.size(), 1u);
  EXPECT_EQ(c.channelTypes[0].id, 5);
  EXPECT_EQ(c.channelTypes[0].size, 16);
  EXPECT_FALSE(c.channelTypes[0].modulPrmDlg);
  ASSERT_EQ(c.classes.size(), 1u);
  EXPECT_EQ(c.classes[0].members.size(), 2u);
  // Module3 keeps its index 3 even though it is the second member.
  EXPECT_EQ(c.classes[0].members[1].index, 3);

  ASSERT_EQ(c.parameters.size(), 1u);
  const ParameterDescription& p = c.parameters[0];
  EXPECT_EQ(p.id, 1009);
  // Class=Symbolic makes the parameter not simple, and Access=RO makes it not writable.
  EXPECT_FALSE(p.simple);
  EXPECT_FALSE(p.writable);
  EXPECT_TRUE(p.download);
  ASSERT_EQ(p.symbols.size(), 2u);
  EXPECT_EQ(p.symbols[0].russianName, "");
  // The rus_ line after Symbol1 and Value1 names symbol 1, so symbol 0 gets nothing.
  EXPECT_EQ(p.symbols[1].russianName, "Выкл");
  EXPECT_EQ(p.symbols[1].value, 1);
  EXPECT_EQ(c.findModule(1200), 0);
  EXPECT_EQ(c.findParameter(1009), 0);
  // An id that no parameter has gives -1.
  EXPECT_EQ(c.findParameter(1), -1);
}

// One expected run: the text loaded as io.cfg, its result, every message in order, and how many
// modules are left.
struct FailureCase {
  const char* what;
  const char* text;
  LoadResult result;
  std::vector<std::string> messages;
  std::size_t modules;
};

// Aborted runs show no message and keep no module, not even one read earlier in the file. Failed
// runs keep what was read before the stop and end with a message naming the file and line. In the
// symbol case the text has three lines, yet the line given is 4, since the end of input comes
// after the last line feed.
const FailureCase kFailures[] = {
    {"channel address without its offset",
     "[Module.M]\nId=1\nChannel0=Section=A,Adr=%I0,Name=x\n",
     LoadResult::Failed,
     {"Ошибка в описании канала в модуле!", "Ошибка в файле io.cfg\nстрока 3"},
     1},
    {"symbol without value at the end of the file",
     "[Parameter.P]\nId=3\nSymbol0=Off\n",
     LoadResult::Failed,
     {"Неверное описание параметра!", "Ошибка в файле io.cfg\nстрока 4"},
     0},
    {"help value that begins with a semicolon",
     "[Parameter.P]\nHelp=;x\nId=1\n",
     LoadResult::Failed,
     {"Неверное описание параметра!", "Ошибка в файле io.cfg\nстрока 2"},
     0},
    {"module without an id",
     "[Module.M]\nName=x\n",
     LoadResult::Loaded,
     {"модуль M не имет id,\nвозможны ошибки при построении конфигурации"},
     1},
    {"a key the module section does not take stops the file",
     "[Module.M]\nId=1\nHideTabs=1\nName=x\n",
     LoadResult::Failed,
     {"Неверное описание параметра!", "Ошибка в файле io.cfg\nстрока 3"},
     1},
    {"a value of the wrong kind that is a header: loading goes on with that section",
     "[Module.M]\nSize=\n[Module.N]\nId=2\n",
     LoadResult::Loaded,
     {"Неверное описание модуля!",
      "модуль M не имет id,\nвозможны ошибки при построении конфигурации"},
     2},
    {"module header without a name",
     "[Module.",
     LoadResult::Loaded,
     {"Неверное описание модуля!",
      "модуль  не имет id,\nвозможны ошибки при построении конфигурации"},
     1},
    {"unknown submodule kind",
     "[Module.M]\nId=1\nSubModul0=Type=Name=x\n",
     LoadResult::Failed,
     {"Ошибка в описании субмодуля в модуле!", "Ошибка в файле io.cfg\nстрока 3"},
     1},
    {"submodule without Type= aborts the load",
     "[Module.M]\nId=1\nSubModul0=Name=x\n",
     LoadResult::Aborted,
     {},
     0},
    {"parameter reference without a section aborts the load",
     "[Module.M]\nId=1\nParam0=Name=x\n[Module.N]\n",
     LoadResult::Aborted,
     {},
     0},
    {"channel section key with a value of the wrong kind",
     "[Channel.C]\nId=\n[Module.M]\nId=1\n",
     LoadResult::Loaded,
     {"Неверное описание модуля!"},
     1},
    {"class member without text ends the class quietly; the header on the next line then "
     "arrives as the missing text and stops the file",
     "[Class.K]\nModule0=;x\n[Module.M]\nId=1\n",
     LoadResult::Failed,
     {"Ошибка в файле io.cfg\nстрока 3"},
     0},
    {"a stray value at the top of a file", "Id=5\n[Module.M]\nId=1\n", LoadResult::Loaded, {}, 1},
};

TEST(DescriptionParser, FailuresTheirMessagesAndWhatSurvives) {
  // EXPECT rather than ASSERT lets every case run, and each failure is reported by its what text.
  for (const FailureCase& f : kFailures) {
    const Loaded l = load(f.text);
    EXPECT_EQ(l.result, f.result) << f.what;
    EXPECT_EQ(l.messages, f.messages) << f.what;
    EXPECT_EQ(l.catalogue.modules.size(), f.modules) << f.what;
  }
}

TEST(DescriptionParser, LaterFilesAreNotReadAfterAFailure) {
  const Loaded l = load({{"a.cfg", "[Module.A]\nId=1\n"},
                         {"b.cfg", "[Module.B]\nId=2\n,Name=x\n"},
                         {"c.cfg", "[Module.C]\nId=3\n"}});
  EXPECT_EQ(l.result, LoadResult::Failed);
  ASSERT_EQ(l.catalogue.modules.size(), 2u);
  EXPECT_EQ(l.messages.back(), "Ошибка в файле b.cfg\nстрока 3");
}

TEST(DescriptionParser, SecondLoadDoublesListsAndLookupsKeepTheFirst) {
  ModuleCatalogue catalogue;
  const std::vector<DescriptionFile> files = {
      {"a.cfg", "[Module.A]\nId=7\nName=first\n[Parameter.P]\nId=9\nType=BYTE\n"}};
  ASSERT_EQ(loadDescriptions(files, catalogue, {}), LoadResult::Loaded);
  catalogue.modules[0].name = "changed";
  // The second load appends a copy instead of replacing the first.
  ASSERT_EQ(loadDescriptions(files, catalogue, {}), LoadResult::Loaded);
  ASSERT_EQ(catalogue.modules.size(), 2u);
  EXPECT_EQ(catalogue.parameters.size(), 2u);
  // Lookups return the first match, index 0, and its edited name shows it is the record from the
  // first load.
  EXPECT_EQ(catalogue.findModule(7), 0);
  EXPECT_EQ(catalogue.modules[static_cast<std::size_t>(catalogue.findModule(7))].name, "changed");
  EXPECT_EQ(catalogue.findParameter(9), 0);
}

TEST(DescriptionParser, NoFilesIsSuccess) {
  // An empty file list reads nothing and still succeeds.
  const Loaded l = load(std::vector<DescriptionFile>{});
  EXPECT_EQ(l.result, LoadResult::Loaded);
  EXPECT_TRUE(l.catalogue.modules.empty());
}

}  // namespace
}  // namespace kelm::cfgstudio::description
