/*
 * Collects the texts of the firmware update pages and their help screens as constants, together
 * with the help context numbers. PageFlow joins some of them with controller data into titles and
 * the final text, returns others as statuses or error messages, and maps each help context number
 * to its help text.
 */
#pragma once
// The texts of the update's pages and their messages, each written once.
namespace kelm::fwupdate::text {

// The message for when plc.ini cannot be opened.
inline constexpr const char* kNoPlcIni = "Невозможно открыть файл plc.ini";
// windowTitle() places the controller name between this and kTitleVersion, then the version. The
// spaces at the ends of both pieces are the only separators.
inline constexpr const char* kTitlePrefix = "Программа смены прошивки ";
inline constexpr const char* kTitleVersion = " на версию ";
// welcomeTitle() appends the controller name directly, so the trailing space is needed.
inline constexpr const char* kWelcome = "Вас приветствует программа обновления прошивки ";
// Two instruction steps separated by a line feed.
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
// The address page status set by enter(kAddressPage) while the read is running.
inline constexpr const char* kPleaseWait = "Подождите...";
// The status after a successful read. It starts with two line feeds.
inline constexpr const char* kAddressRead = "\n\nMAC-адрес и IP, считанные с прибора:";
// The status after a failed read, asking the user to type the MAC and IP.
inline constexpr const char* kAddressNotRead =
    "Считать данные с ПЛК не удалось. Введите МАС-адрес и IP прошиваемого ПЛК (MAC-адрес указан на "
    "наклейке на корпусе контроллера)";
// Returned by next() on the address page when any MAC field is empty. It is checked before kNoIp.
inline constexpr const char* kNoMac = "Не ввели MAC адрес!";
inline constexpr const char* kNoIp = "Не ввели IP!";
inline constexpr const char* kJumper =
    "Установите джампер на средней плате в положение программирования и нажмите кнопку Reset "
    "(низкая кнопка на верхней плате)";
// finalText() builds prefix + controller name + kFinalRest, then kTargetPrefix, the version and
// "." when a target version is known.
inline constexpr const char* kFinalPrefix = "Прошивка контроллера ";
inline constexpr const char* kFinalRest =
    " успешно заменена. Нажмите кнопку Reset на контроллере, отключите питание контроллера, "
    "установите джампер средней платы в рабочее положение и закройте крышку корпуса.";
// The leading space separates this sentence from the end of kFinalRest.
inline constexpr const char* kTargetPrefix =
    " Для работы с данной версией прошивки контроллера требуется target версии не ниже № ";
inline constexpr const char* kGoodLuck = "Желаем успешной работы!";

// What "Справка" shows, by the help context of the page: 2002 the first
// page, 2003 the port, 2000 the address and the jumper, 2001 the flashing.
inline constexpr int kHelpContextAddress = 2000;
// The four context numbers are distinct, which helpText()'s switch needs in order to tell them
// apart.
inline constexpr int kHelpContextFlashing = 2001;
inline constexpr int kHelpContextWelcome = 2002;
inline constexpr int kHelpContextPort = 2003;
// Help for the welcome page, context 2002.
inline constexpr const char* kHelpWelcome =
    "Программа заменяет загрузчик и ядро контроллера и затем записывает в него файлы из папки "
    "data. Перед началом отключите питание контроллера, снимите крышку, соедините верхнюю плату "
    "кабелем для прошивки с COM-портом компьютера и включите питание. Нажмите \"Вперед >\".";
// Help for the port page, context 2003.
inline constexpr const char* kHelpPort =
    "Выберите COM-порт, к которому подключен кабель для прошивки. После нажатия \"Вперед >\" "
    "программа считает с контроллера его MAC-адрес и IP; это может занять до десяти секунд.";
// Help shared by the address page and the jumper page, context 2000.
inline constexpr const char* kHelpAddress =
    "MAC-адрес: шесть пар шестнадцатеричных цифр (0-9, A-F), он указан на наклейке на корпусе "
    "контроллера. IP: четыре числа от 0 до 255. Если адреса не удалось считать, память "
    "контроллера будет отформатирована. Перед прошивкой установите джампер на средней плате в "
    "положение программирования и нажмите кнопку Reset.";
// Help for the flashing page, context 2001. It states that Cancel returns to the first page, as
// flashingFinished() does.
inline constexpr const char* kHelpFlashing =
    "Идет замена прошивки: не отключайте питание и кабель. Выполняйте указания, которые "
    "программа покажет в окнах сообщений. Кнопка \"Отмена\" прерывает прошивку и возвращает к "
    "первой странице.";

// Buttons of the page sequence.
inline constexpr const char* kHelp = "Справка";
// The captions of the page buttons.
inline constexpr const char* kBack = "< Назад";
inline constexpr const char* kNext = "Вперед >";
inline constexpr const char* kCancel = "Отмена";
inline constexpr const char* kFinish = "Готово";

}  // namespace kelm::fwupdate::text
