#pragma once
// The module catalogue: what a target's module description files say about
// its I/O modules, channel types, module classes and parameters. Texts are
// UTF-8 (the files are Windows-1251). Lists keep the order of reading, file
// after file; lookups by id return the first entry, so a second load of the
// same target changes no answer.
#include <cstdint>
#include <string>
#include <vector>

namespace kelm::cfgstudio::description {

struct GlobalSettings {
  int addressMode = 0;  // 0 FLAT, 1 ID, 2 ID/a/b
  int addressA = 0;
  int addressB = 0;
  bool ignoreBitChannels = false;
  bool flatChannels = false;
  int startInput = 0;
  int startOutput = 0;
  int startDiagnosis = 0;
  bool autoAdrEnabled = false;
  bool autoAdrChecked = true;
  bool enableCheckAdrs = true;
  bool checkAdrs = true;
};

struct ModuleChannel {
  int index = 0;
  std::string section;
  std::string name;
  std::string comment;  // with its single quotes
  int offset = 0;
  std::string address;
  int addressOffset = 0;
};

enum class SlotKind { Variable = 1, Fixed = 2, Slot = 3 };

struct SubmoduleSlot {
  int index = 0;
  SlotKind kind = SlotKind::Variable;
  std::string section;
  std::string name;
  std::string className;
  std::string defaultValue;
  std::string slotAddress;
  std::string offset;
  std::string address;
  int addressOffset = 0;
  bool adrEditable = false;
};

struct ParameterReference {
  int index = 0;
  std::string name;
  std::string russianName;
  std::string section;
  std::string defaultValue;
  bool access = false;  // read and write
  bool visible = true;
};

struct SystemVariable {
  std::string name;
  std::string typeWord;
  std::string remainder;
};

struct ModuleDescription {
  std::string sectionName;
  std::string name;
  std::string russianName;
  std::string idEditable;
  std::string adrEditable;
  int id = -1;
  bool symbolicNames = false;
  int size = 0;
  std::vector<SubmoduleSlot> submodules;
  std::vector<std::string> classes;
  std::vector<ModuleChannel> channels;
  std::vector<ParameterReference> parameters;
  std::vector<SystemVariable> systemVariables;
  int nodeId = 0;
  bool nodeIdEditable = true;
  bool flatChannelGroup = false;
  std::string structName;
  std::int16_t structArea = 0;
  std::string hookDll;
  int subModuleSizeInput = 0;
  int subModuleSizeOutput = 0;
  bool consumeSpace = true;
  std::string deviceBmp;
  std::string icon;
  std::int16_t deviceType = 1;
  std::vector<std::string> possibleEntries;
  std::vector<std::string> excludeEntries;
  bool createBitChannels = false;
  std::string bitChannelIcon;
  int maxNum = 0;
  int inputSize = 0;
  int outputSize = 0;
  int diagnosisSize = 0;
  bool enableChannelEdit = false;
  bool basisPrmDlg = true;
  bool modulPrmDlg = true;
  bool useParentAddresses = false;
  std::string onlineMode;
  bool download = true;
  bool checkBoxDownload = false;
  int tasks = 0;
  std::int16_t moduleAlignment = 0;
  std::int16_t alignment = 0;
  int checkBoxAutoAdrMode = 0;
  std::string russianComment;

  // Position of the first parameter reference with index `n`, or -1.
  int findReference(int n) const;
};

struct ChannelDescription {
  std::string sectionName;
  int id = 0;
  std::string icon;
  std::string type;
  std::string adrType;
  std::string className;
  int inputSize = 0;
  int outputSize = 0;
  int size = 0;
  bool basisPrmDlg = true;
  bool modulPrmDlg = true;
};

struct ClassMember {
  int index = 0;
  std::string text;
};

struct ClassDescription {
  std::string sectionName;
  std::vector<ClassMember> members;
};

struct ParameterSymbol {
  int index = 0;
  std::string name;
  std::string russianName;
  int value = 0;
};

struct ParameterDescription {
  int id = 0;
  std::string sectionName;
  std::string type;
  bool download = false;
  bool simple = true;
  std::string min;
  std::string max;
  std::string defaultValue;
  std::vector<ParameterSymbol> symbols;
  std::string help;
  std::string ttHelp;
  bool visible = true;
  bool writable = true;
  std::string fileMask;
  std::string fileFilter;
  std::string russianComment;

  // Position of the first symbol with index `n`, or -1.
  int findSymbol(int n) const;
};

struct ModuleCatalogue {
  GlobalSettings global;
  std::vector<ModuleDescription> modules;
  std::vector<ChannelDescription> channelTypes;
  std::vector<ClassDescription> classes;
  std::vector<ParameterDescription> parameters;

  // Position of the first module / parameter with this id, or -1.
  int findModule(int id) const;
  int findParameter(int id) const;
};

}  // namespace kelm::cfgstudio::description
