/*
 * Builds the RS-485 server's fixed description once, as a function-local static initialized by a
 * lambda on the first call; every later call returns the same object. main() reads it for the
 * vendor version, the switch syntax used to parse the command line, and the default port.
 */
#include "rs485opc/app/rs485_profile.h"

namespace kelm::rs485 {

const opcframe::ServerProfile& rs485Profile() {
  static const opcframe::ServerProfile profile = [] {
    opcframe::ServerProfile p;
    p.clsid = "{3A7E51C2-6D04-4B8F-9E21-5C0D7B4A9F13}";
    p.progId = "KELM.RS485";
    p.description = "KELM RS485 OPC server (exe)";
    // Major, minor and build give the version "3.2.1" that the configuration window shows.
    p.vendor = {3, 2, 1, "KELM RS485 OPC server"};
    p.programName = "rs485opc";
    p.settingsKey = "Software\\Kelm\\rs485opc";
    // The same 4841 that the help text names as the Port default.
    p.defaultPort = 4841;
    p.instanceName = "KELM.RS485.STARTED";
    p.instanceRetry = std::chrono::milliseconds(100);
    p.secondInstanceText =
        "Невозможно запустить второй экземпляр программы \n \"OPC драйверы для приборов фирмы "
        "КЕЛМ на RS485.\"";
    p.switches = opcframe::SwitchSyntax::Substrings;
    p.order = opcframe::StartOrder::ThreadsBeforeService;
    p.stopEvent = true;
    p.askToExcludeFailedLines = true;
    p.toolkitLogName = "UX5-OPC";
    p.logName = "UX5-OPC-exe";
    p.apartmentFailureText = "CoInitializeEx() ошибка. Выход...";
    p.driverInitFailureText = "Ошибка при вызове driver_init() . Выход...";
    p.threadFailureText = "Не проинициализирвана нитка опроса направления %d!";
    p.threadFailureLineBase = 1;
    // %d takes the port number.
    p.portExclusionQuestion = "Ошибка открытия порта COM%d:. Исключить этот порт из активных?";
    p.portExclusionCaption = "Ошибка выполнения";
    p.registerClassFailureText = "Ошибка при вызове CoRegisterClassObject(). Выход...";
    p.configurationModeText =
        "Окно настройки линий и приборов открывается только на экране (нужен дисплей). Сервер OPC "
        "запускается клиентом OPC UA (ключ -Embedding).";
    return p;
  }();
  return profile;
}

}  // namespace kelm::rs485
