/*
 * Builds the one ServerProfile shared by main, Rs232Server and the tests. It holds the class
 * identity and vendor version, the settings key and the default OPC UA port. It also holds the
 * single-instance name and retry, the log names, and the texts the frame shows on each failure and
 * in configuration mode without a display.
 */
#include "rs232opc/app/rs232_profile.h"

#include "rs232opc/settings/port_settings.h"

namespace kelm::rs232 {

const opcframe::ServerProfile& rs232Profile() {
  // A function-local static is initialised once, even with concurrent first callers, and every
  // call returns a reference to that same object.
  static const opcframe::ServerProfile profile = [] {
    opcframe::ServerProfile p;
    p.clsid = "{7C19A3E4-5B2D-4F60-8D7E-94A1C3B2E6F8}";
    p.progId = "KELM.RS232";
    p.description = "RS232 OPC server (exe)";
    p.vendor = {3, 2, 1, "KELM RS232 OPC server"};
    p.programName = "rs232opc";
    // The tests write each port's values under this key followed by "\\ComN", so settings and
    // tests share one location.
    p.settingsKey = kSettingsKey;
    p.defaultPort = 4843;
    p.instanceName = "KELM.RS232.STARTED";
    p.instanceRetry = std::chrono::milliseconds(1000);
    p.secondInstanceText =
        "Невозможно запустить второй экземпляр программы \n \"OPC драйверы для приборов фирмы "
        "КЕЛМ на RS232.\"";
    p.switches = opcframe::SwitchSyntax::Substrings;
    p.order = opcframe::StartOrder::ThreadsAfterRegistration;
    p.stopEvent = false;
    p.askToExcludeFailedLines = false;
    // Only a failed registration is logged (and shown); "/c" has no effect.
    p.logging = {false, false, false, true, true};
    p.toolkitLogName = "UX4-OPC";
    p.logName = "UX4-OPC-exe";
    p.apartmentFailureText = "CoInitializeEx() failed. Exiting...";
    p.driverInitFailureText = "driver_init() failed. Exiting...";
    p.threadFailureText = "Не проинициализирвана нитка опроса порта %d";
    p.threadFailureLineBase = 0;
    p.registerClassFailureText = "Ошибка при вызове CoRegisterClassObject(). Выход...";
    // Configuration mode without a display (or with "--headless").
    p.configurationModeText =
        "Окно настройки портов открывается только на экране (без ключа --headless). Параметры "
        "портов хранятся в HKCU\\Software\\Kelm\\rs232opc\\Com1 ... Com32 (kelmreg). Сервер "
        "OPC запускается клиентом OPC UA (ключ -Embedding).";
    p.fixedTagCapacity = 12288;
    return p;
  }();
  return profile;
}

}  // namespace kelm::rs232
