#pragma once
// The texts of the update's pages and their messages, each written once.
namespace kelm::fwupdate::text {

inline constexpr const char* kNoPlcIni = "Невозможно открыть файл plc.ini";
inline constexpr const char* kTitlePrefix = "Программа смены прошивки ";
inline constexpr const char* kTitleVersion = " на версию ";
inline constexpr const char* kWelcome = "Вас приветствует программа обновления прошивки ";
inline constexpr const char* kStepsOneTwo =
    "1) Отключите питание контроллера и отсоедините все подключенные к нему провода\n2) Аккуратно "
    "снимите верхнюю крышку контроллера, поддев отверткой боковые защелки корпуса";
inline constexpr const char* kStepsThreeFour =
    "3) Вставьте в разъем верхней платы кабель для прошивки, второй конец кабеля присоедините к "
    "СОМ "
    "порту компьютера\n4)Подключите провода питания к соответствующим клеммам и включите питание "
    "контроллера";
inline constexpr const char* kChoosePort = "Выберите COM-порт соединения";
inline constexpr const char* kConnectionGroup = "Настройки соединения";
inline constexpr const char* kPortNote = "Программа попытается считать MAC-адрес и IP с прибора.";
inline constexpr const char* kPortWait =
    "( Подождите, пока программа установит связь с прибором и считает данные. )";
inline constexpr const char* kMacLabel = "MAC-адрес";
inline constexpr const char* kIpLabel = "IP:";
inline constexpr const char* kFormatBox = "Форматировать память.";
inline constexpr const char* kFormatWarning =
    "(Функция форматирования Flash-диска приведет к полной потере всех данных и программ. "
    "Рекомендуеться проводить форматирование только в случае сбоя в работе Flash-диска ПЛК, когда "
    "данные уже частично или полностью потеряны.) ";
inline constexpr const char* kPleaseWait = "Подождите...";
inline constexpr const char* kAddressRead = "\n\nMAC-адрес и IP, считанные с прибора:";
inline constexpr const char* kAddressNotRead =
    "Считать данные с ПЛК не удалось. Введите МАС-адрес и IP прошиваемого ПЛК (MAC-адрес указан на "
    "наклейке на корпусе контроллера)";
inline constexpr const char* kNoMac = "Не ввели MAC адрес!";
inline constexpr const char* kNoIp = "Не ввели IP!";
inline constexpr const char* kJumper =
    "Установите джампер на средней плате в положение программирования и нажмите кнопку Reset "
    "(низкая кнопка на верхней плате)";
inline constexpr const char* kFinalPrefix = "Прошивка контроллера ";
inline constexpr const char* kFinalRest =
    " успешно заменена. Нажмите кнопку Reset на контроллере, отключите питание контроллера, "
    "установите джампер средней платы в рабочее положение и закройте крышку корпуса.";
inline constexpr const char* kTargetPrefix =
    " Для работы с данной версией прошивки контроллера требуется target версии не ниже № ";
inline constexpr const char* kGoodLuck = "Желаем успешной работы!";

// Buttons of the page sequence.
inline constexpr const char* kHelp = "Справка";
inline constexpr const char* kBack = "< Назад";
inline constexpr const char* kNext = "Вперед >";
inline constexpr const char* kCancel = "Отмена";
inline constexpr const char* kFinish = "Готово";

}  // namespace kelm::fwupdate::text
