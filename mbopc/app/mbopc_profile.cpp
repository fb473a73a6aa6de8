/*
 * Builds mbopc's ServerProfile once, on the first call, in a function-local static whose
 * initialisation C++ makes thread-safe, and returns the same object on every later call. It fills
 * the identifiers, the default endpoint port, the instance names and retry time, the message texts
 * and the frame's start rules. The settings key is the one the engineer-mode settings use.
 */
#include "mbopc/app/mbopc_profile.h"

namespace kelm::mbopc {

const opcframe::ServerProfile& mbopcProfile() {
  static const opcframe::ServerProfile profile = [] {
    opcframe::ServerProfile p;
    p.clsid = "{B4D2E8F1-0C3A-4E57-A691-2F8C6D1E7B05}";
    p.progId = "KELM.MODBUS";
    p.description = "KELM MODBUS OPC server (exe)";
    p.vendor = {3, 2, 1, "KELM MODBUS OPC server"};
    p.programName = "mbopc";
    p.settingsKey = kSettingsKey;
    p.defaultPort = 4842;
    p.instanceName = "KELM.MODBUS.STARTED";
    p.serverInstanceName = "KELM.MODBUS.SERVER.STARTED";
    p.instanceRetry = std::chrono::milliseconds(2000);
    p.secondInstanceText =
        "Невозможно запустить второй экземпляр программы\n\"OPC-сервер для MODBUS фирмы КЕЛМ.\"";
    p.secondInstanceExitCode = 1;
    p.switches = opcframe::SwitchSyntax::Words;
    p.registerBeforeInstanceCheck = true;
    p.order = opcframe::StartOrder::ThreadsAfterRegistration;
    p.stopEvent = false;
    p.askToExcludeFailedLines = false;
    // Registration is silent, and the frame's start lines are not written.
    p.logging = {false, false, false, false, false};
    p.numberClients = true;
    p.clientCreateFailure = opc::E_OUTOFMEMORY;
    p.logName = "mbopc";
    p.apartmentFailureText = "CoInitializeEx() failed. Exiting...";
    p.driverInitFailureText = "driver_init() failed. Exiting...";
    p.registerClassFailureText = "Ошибка при вызове CoRegisterClassObject(). Выход...";
    p.configurationModeText =
        "Окно настройки портов и приборов пока не готово в этой версии. Сервер OPC запускается "
        "клиентом OPC UA (ключ -Embedding).";
    return p;
  }();
  return profile;
}

}  // namespace kelm::mbopc
