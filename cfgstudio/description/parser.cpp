/*
 * Parses the tokens the scanner makes from one description file into catalogue entries. parseFile
 * dispatches on section headers. Each section parser takes key/value tokens until a header or end
 * of input and leaves that token in token_ for parseFile's loop, and take and pushBack give one
 * token of look-ahead. Scanner text is converted from Windows-1251 to UTF-8 as it is stored. Line
 * errors say a message and end the section, while missing required parts of submodule,
 * parameter-reference and system-variable lines throw Aborted, which parseFile turns into
 * FileOutcome::Aborted.
 */
#include "cfgstudio/description/parser.h"

#include "cfgstudio/description/messages.h"
#include "cfgstudio/description/tokens.h"
#include "platform/text/codepage.h"

namespace kelm::cfgstudio::description {
namespace {

// All stored text goes through this conversion from Windows-1251 bytes to UTF-8.
std::string utf8(std::string_view bytes) {
  return text::toUtf8(bytes, text::Codepage::Cp1251);
}

// Splits at every comma; each element trimmed of spaces, empty ones kept.
void appendList(std::vector<std::string>& list, std::string_view value) {
  // Appends to what the list already holds, so a key given twice adds to the list. For example "A,
  // B,,C" adds "A", "B", "" and "C", and an empty value adds one empty string.
  for (;;) {
    const auto comma = value.find(',');
    list.push_back(utf8(trimSpaces(value.substr(0, comma))));
    if (comma == std::string_view::npos) return;
    value.remove_prefix(comma + 1);
  }
}

// The text after the first "=", trimmed; nothing when there is no "=".
bool textAfterEquals(std::string_view comment, std::string& out) {
  // out keeps its old value when there is no "=".
  const auto equals = comment.find('=');
  if (equals == std::string_view::npos) return false;
  out = utf8(trimSpaces(comment.substr(equals + 1)));
  return true;
}

// ";rus_name" and ";rus_coment": the key, spaces, one character (the "="),
// spaces, then the text.
std::string localisedText(std::string_view rest) {
  // The first character after the leading spaces is dropped without checking that it is "=". For
  // example " = Вход 1" becomes "Вход 1".
  rest = trimSpaces(rest);
  if (!rest.empty()) rest.remove_prefix(1);
  return utf8(trimSpaces(rest));
}

// The decimal digits at the start of `rest`, if any.
bool leadingIndex(std::string_view rest, int& index) {
  // Only the first character is checked. A text such as "3=..." gives index 3, while " 3=..."
  // gives none.
  if (rest.empty() || rest[0] < '0' || rest[0] > '9') return false;
  index = leadingNumber(rest);
  return true;
}

}  // namespace

DescriptionParser::DescriptionParser(DescriptionScanner& scanner, ModuleCatalogue& catalogue,
                                     MessageSink messages)
    : scanner_(scanner), catalogue_(catalogue), messages_(std::move(messages)) {}

// A pushed-back token is handed out again without advancing the scanner. The scanner's intValue
// and stringValue therefore still belong to that token.
int DescriptionParser::take() {
  if (pushedBack_) {
    pushedBack_ = false;
    return token_;
  }
  token_ = scanner_.next();
  return token_;
}

// The token is consumed even on a mismatch and stays in token_. Callers that return false leave it
// there for parseFile.
bool DescriptionParser::expect(int token) {
  return take() == token;
}

std::string DescriptionParser::text() const {
  return utf8(scanner_.stringValue());
}

void DescriptionParser::say(std::string_view message) const {
  if (messages_) messages_(message);
}

// A header or end of input closes the current section. It stays in token_, and parseFile's loop
// dispatches it without taking a new token.
bool DescriptionParser::isSectionEnd(int token) {
  return token == kEndOfInput || token == kGlobalHeader || token == kModuleHeader ||
         token == kChannelHeader || token == kClassHeader || token == kParameterHeader;
}

FileOutcome DescriptionParser::parseFile() {
  // The parser is reused across files, so a push-back left from an earlier file must not carry
  // over.
  pushedBack_ = false;
  try {
    // Primes token_. Every case below ends with token_ holding the next token the loop has to look
    // at.
    take();
    while (token_ != kEndOfInput) {
      switch (token_) {
        case kGlobalHeader:
          parseGlobal();
          break;
        case kModuleHeader: {
          ModuleDescription module;
          parseModule(module);
          // id keeps its default of -1 when the section had no id key. The user is told, but the
          // module is still stored.
          if (module.id == -1) {
            say(std::string(messages::kModuleWithoutIdBegin) + module.sectionName +
                std::string(messages::kModuleWithoutIdEnd));
          }
          // parseModule's result is not checked, so a module is stored even when its section ended
          // on an error. The offending token left in token_ then reaches the default case and
          // fails the file, unless it is a comment or a header.
          catalogue_.modules.push_back(std::move(module));
          break;
        }
        case kChannelHeader: {
          ChannelDescription channel;
          parseChannel(channel);
          catalogue_.channelTypes.push_back(std::move(channel));
          break;
        }
        case kClassHeader: {
          ClassDescription cls;
          parseClass(cls);
          catalogue_.classes.push_back(std::move(cls));
          break;
        }
        case kParameterHeader: {
          ParameterDescription parameter;
          // Only a parameter section fails the file directly; an unfinished parameter is not
          // stored.
          if (!parseParameter(parameter)) return FileOutcome::Failed;
          catalogue_.parameters.push_back(std::move(parameter));
          break;
        }
        case kComment:
          take();
          break;
        // Any other token at the top level, including a key left behind by a section that stopped
        // early, fails the file. The loader then reports the file name and line.
        default:
          return FileOutcome::Failed;
      }
    }
    return FileOutcome::Read;
  } catch (const Aborted&) {
    return FileOutcome::Aborted;
  }
}

// Returns nothing. On an unknown key or a value of the wrong kind, the offending token stays in
// token_ and the file then fails in parseFile unless it is a header.
void DescriptionParser::parseGlobal() {
  GlobalSettings& g = catalogue_.global;
  for (;;) {
    const int key = take();
    if (isSectionEnd(key)) return;
    if (key == kComment) continue;
    // Keys not listed in the switch below as needing another kind take a boolean value.
    int want = kBoolean;
    switch (key) {
      case kKeyAddressMode:
        want = kAddressMode;
        break;
      case kKeyStartInput:
      case kKeyStartOutput:
      case kKeyStartDiagnosis:
        want = kNumber;
        break;
      case kKeyIgnoreBitChannels:
      case kKeyFlatChannels:
      case kKeyAutoAdrEnabled:
      case kKeyAutoAdrChecked:
      case kKeyEnableCheckAdrs:
      case kKeyCheckAdrs:
        break;
      default:
        say(messages::kBadParameter);
        return;
    }
    if (!expect(want)) {
      say(messages::kBadModule);
      return;
    }
    // Read for every key. The address mode's text is taken from stringValue below.
    const int v = scanner_.intValue();
    switch (key) {
      case kKeyAddressMode:
        g.addressMode = v;
        // For mode 2, the first three characters of the value's text are skipped and the rest
        // split at "/". A text such as "ID/4/7" gives addressA 4 and addressB 7, and a text
        // without a slash sets addressB to 0.
        if (v == 2) {
          const std::string_view numbers = std::string_view(scanner_.stringValue()).substr(3);
          const auto slash = numbers.find('/');
          g.addressA = decimalValue(numbers.substr(0, slash));
          g.addressB =
              slash == std::string_view::npos ? 0 : decimalValue(numbers.substr(slash + 1));
        }
        break;
      case kKeyStartInput:
        g.startInput = v;
        break;
      case kKeyStartOutput:
        g.startOutput = v;
        break;
      case kKeyStartDiagnosis:
        g.startDiagnosis = v;
        break;
      case kKeyIgnoreBitChannels:
        g.ignoreBitChannels = v != 0;
        break;
      case kKeyFlatChannels:
        g.flatChannels = v != 0;
        break;
      case kKeyAutoAdrEnabled:
        g.autoAdrEnabled = v != 0;
        break;
      case kKeyAutoAdrChecked:
        g.autoAdrChecked = v != 0;
        break;
      case kKeyEnableCheckAdrs:
        g.enableCheckAdrs = v != 0;
        break;
      case kKeyCheckAdrs:
        g.checkAdrs = v != 0;
        break;
      default:
        break;
    }
  }
}

// The caller stores the module whatever this returns. false means a key or value did not fit, and
// the offending token is left in token_.
bool DescriptionParser::parseModule(ModuleDescription& module) {
  if (!expect(kSectionName)) {
    say(messages::kBadModule);
    return false;
  }
  module.sectionName = text();
  for (;;) {
    const int key = take();
    if (isSectionEnd(key)) return true;
    if (key == kComment) {
      // Comments of a module carry its localised names, so they are read rather than skipped.
      moduleComment(module);
      continue;
    }
    if (!moduleKey(module)) return false;
  }
}

// One key of a module section with its value; false ends the section.
bool DescriptionParser::moduleKey(ModuleDescription& m) {
  // Line keys come first because their token carries the line's index in the scanner's intValue.
  // Each line parser reads it before taking any further token.
  const int key = token_;
  switch (key) {
    case kKeyChannelLine:
      // A malformed channel or submodule line ends the whole module section.
      return channelLine(m);
    case kKeySubModuleLine:
      return submoduleLine(m);
    case kKeyParamLine:
      // The parameter-reference and system-variable parsers have no false result; their errors
      // throw Aborted instead.
      paramLine(m);
      return true;
    case kKeySysvarLine:
      sysvarLine(m);
      return true;
    default:
      break;
  }

  struct Field {
    int key;
    int value;
  };
  // Each plain key with the kind of value token it must be followed by. Each key appears once, so
  // the scan below finds at most one entry.
  static constexpr Field kFields[] = {
      {kKeyModuleName, kString},
      {kKeyIdEditable, kString},
      {kKeyAdrEditable, kString},
      {kKeyModuleId, kNumber},
      {kKeySymbolicNames, kLock},
      {kKeyModuleSize, kNumber},
      {kKeyModuleClass, kString},
      {kKeyNodeId, kNumber},
      {kKeyNodeIdEditable, kBoolean},
      {kKeyFlatChannelGroup, kBoolean},
      {kKeyStructName, kString},
      {kKeyStructArea, kArea},
      {kKeyHookDll, kString},
      {kKeySubModuleSizeInput, kNumber},
      {kKeySubModuleSizeOutput, kNumber},
      {kKeyConsumeSpace, kBoolean},
      {kKeyDeviceBmp, kString},
      {kKeyModuleIcon, kString},
      {kKeyDeviceType, kDeviceKind},
      {kKeyPossibleEntries, kString},
      {kKeyExcludeEntries, kString},
      {kKeyCreateBitChannels, kBoolean},
      {kKeyBitChannelIcon, kString},
      {kKeyMaxNum, kNumber},
      {kKeyModuleInputSize, kNumber},
      {kKeyModuleOutputSize, kNumber},
      {kKeyDiagnosisSize, kNumber},
      {kKeyEnableChannelEdit, kBoolean},
      {kKeyModuleBasisPrmDlg, kBoolean},
      {kKeyUseParentAddresses, kBoolean},
      {kKeyOnlineMode, kString},
      {kKeyModuleDownload, kBoolean},
      {kKeyCheckBoxDownload, kBoolean},
      {kKeyTasks, kNumber},
      {kKeyModuleAlignment, kNumber},
      {kKeyAlignment, kNumber},
      {kKeyCheckBoxAutoAdrMode, kNumber},
  };
  const Field* field = nullptr;
  for (const Field& f : kFields) {
    if (f.key == key) field = &f;
  }
  // A key that is neither a line key nor in the table ends the section with kBadParameter and
  // stays in token_.
  if (field == nullptr) {
    say(messages::kBadParameter);
    return false;
  }
  if (!expect(field->value)) {
    say(messages::kBadModule);
    return false;
  }
  // Computed for every kind. Keys with string values ignore them and use text() or stringValue.
  const int v = scanner_.intValue();
  const bool truth = v != 0;
  switch (key) {
    case kKeyModuleName:
      m.name = text();
      break;
    case kKeyIdEditable:
      m.idEditable = text();
      break;
    case kKeyAdrEditable:
      m.adrEditable = text();
      break;
    case kKeyModuleId:
      m.id = v;
      break;
    case kKeySymbolicNames:
      // Only the value 1 turns symbolic names on, whereas the other flags here are true for any
      // nonzero value.
      m.symbolicNames = v == 1;
      break;
    case kKeyModuleSize:
      m.size = v;
      break;
    case kKeyModuleClass:
      // Class, PossibleEntries and ExcludeEntries add to their lists each time the key appears.
      appendList(m.classes, scanner_.stringValue());
      break;
    case kKeyNodeId:
      m.nodeId = v;
      break;
    case kKeyNodeIdEditable:
      m.nodeIdEditable = truth;
      break;
    case kKeyFlatChannelGroup:
      m.flatChannelGroup = truth;
      break;
    case kKeyStructName:
      m.structName = text();
      break;
    case kKeyStructArea:
      // Area, DeviceType and the alignments are narrowed to 16 bits.
      m.structArea = static_cast<std::int16_t>(v);
      break;
    case kKeyHookDll:
      m.hookDll = text();
      break;
    case kKeySubModuleSizeInput:
      m.subModuleSizeInput = v;
      break;
    case kKeySubModuleSizeOutput:
      m.subModuleSizeOutput = v;
      break;
    case kKeyConsumeSpace:
      m.consumeSpace = truth;
      break;
    case kKeyDeviceBmp:
      m.deviceBmp = text();
      break;
    case kKeyModuleIcon:
      m.icon = text();
      break;
    case kKeyDeviceType:
      m.deviceType = static_cast<std::int16_t>(v);
      break;
    case kKeyPossibleEntries:
      appendList(m.possibleEntries, scanner_.stringValue());
      break;
    case kKeyExcludeEntries:
      appendList(m.excludeEntries, scanner_.stringValue());
      break;
    case kKeyCreateBitChannels:
      m.createBitChannels = truth;
      break;
    case kKeyBitChannelIcon:
      m.bitChannelIcon = text();
      break;
    case kKeyMaxNum:
      m.maxNum = v;
      break;
    case kKeyModuleInputSize:
      m.inputSize = v;
      break;
    case kKeyModuleOutputSize:
      m.outputSize = v;
      break;
    case kKeyDiagnosisSize:
      m.diagnosisSize = v;
      break;
    case kKeyEnableChannelEdit:
      m.enableChannelEdit = truth;
      break;
    case kKeyModuleBasisPrmDlg:
      m.basisPrmDlg = truth;
      break;
    case kKeyUseParentAddresses:
      m.useParentAddresses = truth;
      break;
    case kKeyOnlineMode:
      m.onlineMode = text();
      break;
    case kKeyModuleDownload:
      m.download = truth;
      break;
    case kKeyCheckBoxDownload:
      m.checkBoxDownload = truth;
      break;
    case kKeyTasks:
      m.tasks = v;
      break;
    case kKeyModuleAlignment:
      m.moduleAlignment = static_cast<std::int16_t>(v);
      break;
    case kKeyAlignment:
      m.alignment = static_cast<std::int16_t>(v);
      break;
    case kKeyCheckBoxAutoAdrMode:
      m.checkBoxAutoAdrMode = v;
      break;
    default:
      break;
  }
  return true;
}

// A channel line is its Section string followed by any of Name, Comment, Offset or Adr, in any
// order and as often as they come. The first other token ends the line. A failed line is not
// stored.
bool DescriptionParser::channelLine(ModuleDescription& module) {
  ModuleChannel channel;
  channel.index = scanner_.intValue();
  const auto fail = [this] {
    say(messages::kBadChannelLine);
    return false;
  };
  if (!expect(kKeySection) || !expect(kString)) return fail();
  channel.section = text();
  for (;;) {
    switch (take()) {
      case kKeyItemName:
        if (!expect(kString)) return fail();
        channel.name = text();
        break;
      case kKeyItemComment:
        if (!expect(kString)) return fail();
        channel.comment = text();
        break;
      case kKeyItemOffset:
        if (!expect(kString)) return fail();
        // Offsets are read as decimal from the raw text of the string.
        channel.offset = decimalValue(scanner_.stringValue());
        break;
      case kKeyItemAdr:
        if (!expect(kString)) return fail();
        channel.address = text();
        // Adr must be followed at once by its own Offset pair, which sets addressOffset, not
        // offset.
        if (!expect(kKeyItemOffset) || !expect(kString)) return fail();
        channel.addressOffset = decimalValue(scanner_.stringValue());
        break;
      default:
        // The token that ended the line goes back so that the module loop takes it next.
        pushBack();
        module.channels.push_back(std::move(channel));
        return true;
    }
  }
}

// A missing SubModuleType key throws Aborted, while a bad kind or a missing part after it only
// says kBadSubmoduleLine and ends the module section.
bool DescriptionParser::submoduleLine(ModuleDescription& module) {
  SubmoduleSlot slot;
  slot.index = scanner_.intValue();
  if (!expect(kKeySubModuleType)) throw Aborted{};
  const auto fail = [this] {
    say(messages::kBadSubmoduleLine);
    return false;
  };
  switch (take()) {
    case kVariableKind:
      slot.kind = SlotKind::Variable;
      if (!expect(kKeyModuleClass) || !expect(kString)) return fail();
      slot.className = text();
      break;
    case kFixKind:
      slot.kind = SlotKind::Fixed;
      if (!expect(kKeyItemSection) || !expect(kString)) return fail();
      slot.section = text();
      break;
    case kSlotKind:
      slot.kind = SlotKind::Slot;
      if (!expect(kKeyModuleClass) || !expect(kString)) return fail();
      slot.className = text();
      break;
    default:
      return fail();
  }
  for (;;) {
    const int key = take();
    // Name is accepted only for Fixed and Slot kinds, and SlotDefault only for Slot. For a
    // Variable slot a Name key falls to the last branch and ends the line.
    const bool named = slot.kind != SlotKind::Variable && key == kKeyItemName;
    const bool slotDefault = slot.kind == SlotKind::Slot && key == kKeySlotDefault;
    if (named || slotDefault) {
      if (!expect(kString)) return fail();
      (named ? slot.name : slot.defaultValue) = text();
    } else if (key == kKeyItemOffset) {
      if (!expect(kString)) return fail();
      slot.offset = text();
    } else if (key == kKeyItemAdr) {
      if (!expect(kString)) return fail();
      // A Slot keeps its address text alone. The other kinds need the Adr and Offset pair, whose
      // offset is read as a decimal number.
      if (slot.kind == SlotKind::Slot) {
        slot.slotAddress = text();
      } else {
        slot.address = text();
        if (!expect(kKeyItemOffset) || !expect(kString)) return fail();
        slot.addressOffset = decimalValue(scanner_.stringValue());
      }
    } else if (key == kKeyItemAdrEditable) {
      if (!expect(kBoolean)) return fail();
      slot.adrEditable = scanner_.intValue() != 0;
    } else {
      pushBack();
      module.submodules.push_back(std::move(slot));
      return true;
    }
  }
}

// A reference needs Name and then Section, in that order, or the file aborts. Access, Visible and
// Default may follow in any order; access is true for any value above 0.
void DescriptionParser::paramLine(ModuleDescription& module) {
  ParameterReference reference;
  reference.index = scanner_.intValue();
  if (!expect(kKeyModuleName) || !expect(kString)) throw Aborted{};
  reference.name = text();
  if (!expect(kKeyItemSection) || !expect(kString)) throw Aborted{};
  reference.section = text();
  for (;;) {
    switch (take()) {
      case kKeyItemAccess:
        if (!expect(kAccess)) throw Aborted{};
        reference.access = scanner_.intValue() > 0;
        break;
      case kKeyItemVisible:
        if (!expect(kBoolean)) throw Aborted{};
        reference.visible = scanner_.intValue() != 0;
        break;
      case kKeyParamDefault:
        if (!expect(kString)) throw Aborted{};
        reference.defaultValue = text();
        break;
      default:
        pushBack();
        module.parameters.push_back(std::move(reference));
        return;
    }
  }
}

// The value is split as "name: type rest". For example "Run : BOOL := TRUE" gives name "Run",
// typeWord "BOOL" and remainder ":= TRUE". Without a colon the name stays empty and the whole text
// is the type and remainder.
void DescriptionParser::sysvarLine(ModuleDescription& module) {
  if (!expect(kString)) throw Aborted{};
  std::string_view rest = scanner_.stringValue();
  SystemVariable variable;
  if (const auto colon = rest.find(':'); colon != std::string_view::npos) {
    variable.name = utf8(trimSpaces(rest.substr(0, colon)));
    rest.remove_prefix(colon + 1);
  }
  rest = trimSpaces(rest);
  const auto space = rest.find(' ');
  variable.typeWord = utf8(rest.substr(0, space));
  if (space != std::string_view::npos) variable.remainder = utf8(trimSpaces(rest.substr(space)));
  module.systemVariables.push_back(std::move(variable));
}

// The prefixes are matched with their exact case. A ;rus_Param comment can only name a reference
// already read, so it must come after its ParamLine, or it is ignored. Its text is what follows
// the first "=".
void DescriptionParser::moduleComment(ModuleDescription& module) const {
  const std::string_view comment = scanner_.lexeme();
  constexpr std::string_view kName = ";rus_name";
  constexpr std::string_view kParam = ";rus_Param";
  constexpr std::string_view kRemark = ";rus_coment";
  if (comment.starts_with(kName)) {
    module.russianName = localisedText(comment.substr(kName.size()));
  } else if (comment.starts_with(kRemark)) {
    module.russianComment = localisedText(comment.substr(kRemark.size()));
  } else if (comment.starts_with(kParam)) {
    int index = 0;
    if (!leadingIndex(comment.substr(kParam.size()), index)) return;
    const int position = module.findReference(index);
    if (position < 0) return;
    textAfterEquals(comment, module.parameters[static_cast<std::size_t>(position)].russianName);
  }
}

void DescriptionParser::parameterComment(ParameterDescription& parameter) const {
  const std::string_view comment = scanner_.lexeme();
  constexpr std::string_view kRemark = ";rus_coment";
  // Both spellings are 11 characters long, so the index starts at the same place. The symbol must
  // already be read for its name to be set.
  if (comment.starts_with(";rus_Symbol") || comment.starts_with(";rus_symbol")) {
    int index = 0;
    if (!leadingIndex(comment.substr(11), index)) return;
    const int position = parameter.findSymbol(index);
    if (position < 0) return;
    textAfterEquals(comment, parameter.symbols[static_cast<std::size_t>(position)].russianName);
  } else if (comment.starts_with(kRemark)) {
    parameter.russianComment = localisedText(comment.substr(kRemark.size()));
  }
}

// Id and the three sizes take numbers, the two dialog flags take booleans, and the other keys take
// strings. Comments are skipped, and a false result leaves the offending token in token_.
bool DescriptionParser::parseChannel(ChannelDescription& c) {
  if (!expect(kSectionName)) {
    say(messages::kBadChannel);
    return false;
  }
  c.sectionName = text();
  for (;;) {
    const int key = take();
    if (isSectionEnd(key)) return true;
    if (key == kComment) continue;
    int want = kString;
    switch (key) {
      case kKeyChannelId:
      case kKeyChannelInputSize:
      case kKeyChannelOutputSize:
      case kKeyChannelSize:
        want = kNumber;
        break;
      case kKeyChannelBasisPrmDlg:
      case kKeyChannelModulPrmDlg:
        want = kBoolean;
        break;
      case kKeyChannelIcon:
      case kKeyChannelType:
      case kKeyChannelAdrType:
      case kKeyChannelClass:
        break;
      default:
        say(messages::kBadParameter);
        return false;
    }
    if (!expect(want)) {
      say(messages::kBadModule);
      return false;
    }
    const int v = scanner_.intValue();
    switch (key) {
      case kKeyChannelId:
        c.id = v;
        break;
      case kKeyChannelInputSize:
        c.inputSize = v;
        break;
      case kKeyChannelOutputSize:
        c.outputSize = v;
        break;
      case kKeyChannelSize:
        c.size = v;
        break;
      case kKeyChannelBasisPrmDlg:
        c.basisPrmDlg = v != 0;
        break;
      case kKeyChannelModulPrmDlg:
        c.modulPrmDlg = v != 0;
        break;
      case kKeyChannelIcon:
        c.icon = text();
        break;
      case kKeyChannelType:
        c.type = text();
        break;
      case kKeyChannelAdrType:
        c.adrType = text();
        break;
      case kKeyChannelClass:
        c.className = text();
        break;
      default:
        break;
    }
  }
}

// Only member lines may appear. Any other key returns false with that key in token_, so parseFile
// then fails the file.
bool DescriptionParser::parseClass(ClassDescription& cls) {
  if (!expect(kSectionName)) {
    say(messages::kBadClass);
    return false;
  }
  cls.sectionName = text();
  for (;;) {
    const int key = take();
    if (isSectionEnd(key)) return true;
    if (key == kComment) continue;
    if (key != kKeyClassMember) return false;
    ClassMember member;
    // The member's index is carried by the key token and must be read before the value is taken.
    member.index = scanner_.intValue();
    if (!expect(kString)) return false;
    member.text = text();
    cls.members.push_back(std::move(member));
  }
}

// The caller fails the whole file on false, and the parameter is then not stored.
bool DescriptionParser::parseParameter(ParameterDescription& p) {
  const auto fail = [this] {
    say(messages::kBadParameter);
    return false;
  };
  if (!expect(kSectionName)) return fail();
  p.sectionName = text();
  for (;;) {
    const int key = take();
    if (isSectionEnd(key)) return true;
    if (key == kComment) {
      parameterComment(p);
      continue;
    }
    int want = kString;
    switch (key) {
      case kKeyParameterId:
        want = kNumber;
        break;
      case kKeyParameterDownload:
      case kKeyParameterVisible:
        want = kBoolean;
        break;
      case kKeyParameterClass:
        want = kClassKind;
        break;
      case kKeyParameterAccess:
        want = kAccess;
        break;
      case kKeySymbol:
      case kKeyParameterType:
      case kKeyMin:
      case kKeyMax:
      case kKeyDefault:
      case kKeyHelp:
      case kKeyTtHelp:
      case kKeyFileMask:
      case kKeyFileFilter:
        break;
      default:
        return fail();
    }
    // Read before the value token replaces the scanner's values. A Symbol key carries its index
    // this way.
    const int index = scanner_.intValue();
    if (!expect(want)) return fail();
    const int v = scanner_.intValue();
    switch (key) {
      case kKeyParameterId:
        p.id = v;
        break;
      case kKeyParameterDownload:
        p.download = v == 1;
        break;
      case kKeyParameterVisible:
        // Visible needs a value above 0 and Access a value of at least 1. Download is true only
        // for exactly 1.
        p.visible = v > 0;
        break;
      case kKeyParameterClass:
        // Simple only when the class value's text is exactly "1".
        p.simple = scanner_.stringValue() == "1";
        break;
      case kKeyParameterAccess:
        p.writable = v >= 1;
        break;
      case kKeyParameterType:
        p.type = text();
        break;
      case kKeyMin:
        p.min = text();
        break;
      case kKeyMax:
        p.max = text();
        break;
      case kKeyDefault:
        p.defaultValue = text();
        break;
      case kKeyHelp:
        p.help = text();
        break;
      case kKeyTtHelp:
        p.ttHelp = text();
        break;
      case kKeyFileMask:
        p.fileMask = text();
        break;
      case kKeyFileFilter:
        p.fileFilter = text();
        break;
      case kKeySymbol: {
        ParameterSymbol symbol;
        symbol.index = index;
        symbol.name = text();
        // A Symbol's text must be followed by a Value key and a number, which becomes the symbol's
        // value.
        if (!expect(kKeyValue) || !expect(kNumber)) return fail();
        symbol.value = scanner_.intValue();
        p.symbols.push_back(std::move(symbol));
        break;
      }
      default:
        break;
    }
  }
}

}  // namespace kelm::cfgstudio::description
