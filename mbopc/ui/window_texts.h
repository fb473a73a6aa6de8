/*
 * Every constant is a plain const char* pointer to static storage, so it can be stored or passed
 * anywhere without ownership concerns. Callers convert it to a QString or a std::string as needed.
 */
#pragma once
// The configuration window's texts, each written once.
namespace kelm::mbopc::ui_text {

inline constexpr const char* kTitle = "OPC-сервер для приборов MODBUS";
inline constexpr const char* kTitleEngineer = "OPC-сервер для приборов MODBUS (инженерный режим)";
inline constexpr const char* kDevicesLabel = "Устройства";
// An '&' in a button or menu text marks the next letter as the keyboard mnemonic in Qt, and it is
// not displayed. Changing a text can therefore change its shortcut key, and two items in the same
// menu should not share one.
inline constexpr const char* kLoad = "&Загрузить конфигурацию";
inline constexpr const char* kSave = "&Сохранить конфигурацию";
inline constexpr const char* kExit = "&Выход";
inline constexpr const char* kHelp = "&Справка";
inline constexpr const char* kAbout = "&О программе...";

// Add and delete buttons, page titles.
inline constexpr const char* kAddPort = "&Добавить порт";
inline constexpr const char* kAddDevice = "&Добавить прибор";
inline constexpr const char* kAddVariable = "&Добавить переменную";
inline constexpr const char* kAddPlain = "&Добавить";
inline constexpr const char* kDeletePlain = "&Удалить";
inline constexpr const char* kDeletePort = "&Удалить порт";
inline constexpr const char* kDeleteDevice = "&Удалить прибор";
inline constexpr const char* kDeleteGroup = "&Удалить группу";
inline constexpr const char* kDeleteVariable = "&Удалить переменную";
inline constexpr const char* kPageNone = "Настройки";
inline constexpr const char* kPagePort = "Настройки порта";
// This page title is used in place of kPagePort when the selected port's COM number is absent from
// the port table.
inline constexpr const char* kPagePortAbsent = "Настройки порта (порт отключен)";
inline constexpr const char* kPageDevice = "Настройки прибора";
inline constexpr const char* kPageGroup = "Настройки группы переменных";
inline constexpr const char* kPageVariable = "Настройки переменной";

// Context menu.
inline constexpr const char* kMenuAddTemplate = "Добавить &стандартный прибор";
inline constexpr const char* kMenuPaste = "&Вставить из буфера обмена";
inline constexpr const char* kMenuAddGroup = "Добавить &группу переменных";
inline constexpr const char* kMenuCopy = "Копировать в &буфер обмена";
inline constexpr const char* kMenuCut = "Вы&резать в буфер обмена";
inline constexpr const char* kMenuDeleteGroup = "&Удалить группу переменных";
inline constexpr const char* kMenuDuplicate = "Создать дубликаты пе&ременной";
inline constexpr const char* kMenuExportXml = "Сохранить конфигурацию в XML-файл";

// Questions.
inline constexpr const char* kAskDeletePort = "Вы хотите удалить порт \"%s\", продолжить?";
// Each of these questions holds one printf-style %s slot, so it must be formatted with exactly one
// C string argument. A text with a missing or extra conversion would misread its arguments.
inline constexpr const char* kAskDeleteDevice = "Вы хотите удалить прибор \"%s\", продолжить?";
inline constexpr const char* kAskDeleteVariable =
    "Вы хотите удалить переменную \"%s\", продолжить?";
inline constexpr const char* kAskDeleteGroup = "Вы хотите удалить группу \"%s\", продолжить?";
inline constexpr const char* kAskSaveOnExit = "Конфигурация изменилась, сохранить?";
inline constexpr const char* kExitCaption = "Завершение работы";
inline constexpr const char* kRegistrySaveFailed = "Ошибка сохранения конфигурации.";

// File dialogs.
inline constexpr const char* kMbcFilter = "Файлы конфигурации (*.mbc);;Все файлы (*.*)";
// The extension has no leading dot, the form QFileDialog::setDefaultSuffix takes.
inline constexpr const char* kMbcExtension = "mbc";
inline constexpr const char* kXmlFilter = "XML-файлы (*.xml);;Все файлы (*.*)";
inline constexpr const char* kXmlExtension = "xml";

// Duplicate dialog.
inline constexpr const char* kDuplicateTitle = "Дублирование переменной";
inline constexpr const char* kDuplicateCreate = "&Создать";
inline constexpr const char* kDuplicateCancel = "&Отмена";
// Start addresses are typed in hexadecimal, as the label says; the step fields below carry no such
// note.
inline constexpr const char* kDuplicateReadStart = "Начальный адрес чтения (16-ричный)";
inline constexpr const char* kDuplicateReadStep = "Приращение адреса чтения";
inline constexpr const char* kDuplicateWriteStart = "Начальный адрес записи (16-ричный)";
inline constexpr const char* kDuplicateWriteStep = "Приращение адреса записи";
inline constexpr const char* kDuplicateName = "Начальное имя";
inline constexpr const char* kDuplicateNameStep = "Приращение имени";
inline constexpr const char* kDuplicateCount = "Количество копий";
// These four texts pair with the four numeric fields of the duplicate dialog: read start, write
// start, read step and write step, in that order of checks.
inline constexpr const char* kBadReadStart =
    "Адрес чтения выходит за пределы допустимого диаппазона.";
inline constexpr const char* kBadWriteStart =
    "Адрес записи выходит за пределы допустимого диаппазона.";
inline constexpr const char* kBadReadStep =
    "Приращение адреса чтения выходит за пределы допустимого диаппазона.";
inline constexpr const char* kBadWriteStep =
    "Приращение адреса записи выходит за пределы допустимого диаппазона.";
// An empty start name is reported separately from kBadName, which covers names with disallowed
// characters.
inline constexpr const char* kEmptyName = "Начальное имя переменной не может быть пустым.";
// A start name with characters a variable name may not hold would never
// give a usable name.
inline constexpr const char* kBadName =
    "Начальное имя переменной может содержать только латинские буквы, цифры, '-' и '_'.";

// About box.
inline constexpr const char* kAboutTitle = "OPC Сервер для приборов ModBus ASCII/RTU";

}  // namespace kelm::mbopc::ui_text
