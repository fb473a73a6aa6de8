/*
 * Holds every user-visible text of the configuration window as narrow string constants, grouped by
 * the controls, grid, address checks, questions and about box that use them. Several are
 * printf-style formats whose placeholders the caller must fill in order. The item arrays are
 * listed in the index order that the combo boxes store in LineForm and GridRow, so reordering an
 * array changes the meaning of stored indexes.
 */
#pragma once
// The texts of rs485opc's configuration window, each written once.
namespace kelm::rs485::texts {

inline constexpr const char* kWindowTitle = "OPC драйвер для приборов КЕЛМ с интерфейсом RS485";
// Filled with the 1-based port number; an unavailable port gets kUnavailableSuffix appended, which
// gives titles such as "COM3:(нет)".
inline constexpr const char* kTabTitle = "COM%d:";
inline constexpr const char* kUnavailableSuffix = "(нет)";

// Controls.
inline constexpr const char* kUsed = "Включить направление";
inline constexpr const char* kSpeed = "Скорость";
inline constexpr const char* kDataBits = "Бит данных";
inline constexpr const char* kParity = "Четность";
inline constexpr const char* kStopBits = "Стоп-биты";
inline constexpr const char* kPeriod = "Период опроса,мс";
inline constexpr const char* kWaitTime = "Задержка при опросе,мс";
inline constexpr const char* kRestarts = "Перезапросов при сбое";
inline constexpr const char* kTransmCtrl = "Контроль передачи";
inline constexpr const char* kAuto485 = "Автоматический преобразователь RS232C->RS485";
inline constexpr const char* kListen = "Режим прослушивания линии";
inline constexpr const char* kIsRadio = "Оборудование с доп. таймаутом";
inline constexpr const char* kAddTimeout = "Доп. таймаут ответа,мс";
inline constexpr const char* kAdd = "Добавить...";
inline constexpr const char* kDelete = "Удалить...";
inline constexpr const char* kGridMenu = "Меню";
inline constexpr const char* kShowAllPorts =
    "Показывать все порты (COM1-COM32), включая занятые и несуществующие в системе";
inline constexpr const char* kExport = "Экспорт...";
inline constexpr const char* kImport = "Импорт...";
inline constexpr const char* kHelp = "Справка";
inline constexpr const char* kExit = "Выход";
inline constexpr const char* kAbout = "О программе...";

// The form keeps the item index in LineForm::speed, not the rate, so index 2 means "9600"; the
// entries are display text only.
inline constexpr const char* kSpeeds[] = {"2400",  "4800",  "9600",  "14400", "19200",
                                          "28800", "38400", "57600", "115200"};
// Index 0 is "7" and index 1 is "8", as LineForm::dataBits records them.
inline constexpr const char* kDataBitsItems[] = {"7", "8"};
inline constexpr const char* kParities[] = {"Отсутствует", "Чет", "Нечет"};
// Three items, so LineForm::stopBits ranges over 0..2, with 1 meaning "1.5".
inline constexpr const char* kStopBitsItems[] = {"1", "1.5", "2"};
// Index 0 selects the RTS line and index 1 the DTR line in LineForm::transmCtrl.
inline constexpr const char* kTransmCtrlItems[] = {"Линия RTS", "Линия DTR"};

// Grid.
inline constexpr const char* kAddressTypes[] = {"8 бит", "11 бит"};
inline constexpr const char* kAddressColumn = "Адрес";
inline constexpr const char* kNameColumn = "Название";
inline constexpr const char* kAddressTypeColumn = "Тип адреса";

// Address rules.
inline constexpr const char* kNotANumber = "Требуется число";
// The limits quoted in these texts (multiples of 8, below 256 or 2048, at most 128 instruments)
// exist here only as wording; nothing in this file enforces them.
inline constexpr const char* kNotMultipleOf8 = "Требуется число кратное 8";
inline constexpr const char* kNegative = "Требуется не отрицательное число";
inline constexpr const char* k8BitTooLarge = "Восьмибитный адрес должен быть меньше 256";
inline constexpr const char* k11BitTooLarge = "Одинадцатибитный адрес должен быть меньше 2048";
inline constexpr const char* kConflict = "Конфликт адресов";
inline constexpr const char* kTooManyInstruments = "Количество приборов на шлейфе - не более 128";
inline constexpr const char* kNoFreeAddress =
    "Нет свободного восьмибитного адреса для нового прибора";

// Questions and failures.
inline constexpr const char* kDeleteQuestion = "Удалить прибор?";
// The embedded "\n" pairs split the question into three lines in the message box.
inline constexpr const char* kIncompatibleQuestion =
    "Настройка одного или нескольких направлений несовместима с приборами,\n"
    "подключенными к данным направлениям.\n\nЗавершить работу?";
inline constexpr const char* kSaveQuestion = "Сохранить измененные параметры?";
// %d takes the 1-based port number, written the same way as in kTabTitle.
inline constexpr const char* kExcludeQuestion =
    "Ошибка открытия порта COM%d:, объявленного как актвный. Исключить этот порт из активных?";
inline constexpr const char* kRunFailureCaption = "Ошибка выполнения";
inline constexpr const char* kNoPorts =
    "Нет доступных для конфигурирования портов.\nПрограмма закончит свою работу";
// %s takes the reason text, such as the one save() fills in.
inline constexpr const char* kSaveFailed = "Не удалось сохранить параметры в реестре: %s";
inline constexpr const char* kOxwDialogCaption = "Файл конфигурации";

// About box.
inline constexpr const char* kAboutCaption = "О программе";
inline constexpr const char* kVersion = "Версия %s";
// Takes two %s arguments, filled in order.
inline constexpr const char* kBuilt = "Скомпилировано %s %s";

}  // namespace kelm::rs485::texts
