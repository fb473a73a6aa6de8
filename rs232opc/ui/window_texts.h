/*
 * Keeps every Russian text of the RS-232 configuration window as a constant: labels, captions,
 * questions to the user, period refusals, and the About and Help texts. Several are printf-style
 * formats whose placeholders the caller fills.
 */
#pragma once
// The configuration window's own texts, each written once.
namespace kelm::rs232::text {

inline constexpr const char* kWindowCaption = "OPC Сервер для приборов KELM на интерфейсе RS232C";

inline constexpr const char* kUsedBox = "Включить направление";
inline constexpr const char* kRetriesLabel = "Перезапросы при ошибке обмена";
inline constexpr const char* kPeriodLabel = "Период опроса, мс";
// %d takes the channel number.
inline constexpr const char* kChannelLabel = "Канал %d";
inline constexpr const char* kSpeedLabel = "Скорость";
inline constexpr const char* kDividerLabel = "Делитель знач.";
inline constexpr const char* kExitButton = "Выход";
inline constexpr const char* kHelpButton = "&Справка";
inline constexpr const char* kAboutButton = "О программе...";

// %d takes the port number: port 3 gives "COM3:".
inline constexpr const char* kExcludeQuestion =
    "Ошибка открытия порта COM%d:, объявленного как активный. Исключить этот порт из активных?";
inline constexpr const char* kExcludeCaption = "Ошибка выполнения";
inline constexpr const char* kNoPorts =
    "Нет доступных для конфигурирования портов.\nПрограмма закончит свою работу";
inline constexpr const char* kSaveQuestion = "Сохранить параметры?";

// Refusals of the period field.
inline constexpr const char* kPeriodNotNumber = "Период опроса: введите целое число миллисекунд.";
// The bounds match what the period field accepts, 0 to 3600000 inclusive.
inline constexpr const char* kPeriodOutOfRange = "Период опроса: введите число от 0 до 3600000.";
// The registry refused to store the settings.
inline constexpr const char* kSaveFailed = "Не удалось сохранить параметры в реестре (ошибка %d).";

// The first %s is the version and the second is the kBuiltOn line.
inline constexpr const char* kAboutText =
    "OPC Сервер для приборов KELM на интерфейсе RS232C\nВерсия %s\n%s";
// Date, then time, for example "14 декабря 2026" and "10:22:05".
inline constexpr const char* kBuiltOn = "Скомпилировано %s %s";
inline constexpr const char* kHelpText =
    "Каждая вкладка — порт, на котором можно открыть адаптер UX-4.\n"
    "«Включить направление» отдаёт порт серверу OPC; для каждого из восьми каналов "
    "выберите тип прибора, для DV123 и DV117 — скорость, для DV117 — делитель значений.\n"
    "Период опроса задаётся в миллисекундах (не меньше 1000 используется сервером).\n"
    "Параметры записываются по кнопке «Выход» после подтверждения.";

}  // namespace kelm::rs232::text
