#pragma once
// What tells the three OPC servers' frames apart: their identifiers and the
// few rules in which their start-up, logging and class factory differ. Each
// server fills one ServerProfile; the frame (server_frame.h) does the rest.
#include <chrono>
#include <cstdint>
#include <string>

#include "opcframe/toolkit/client.h"

namespace kelm::opcframe {

// How switches are found on the command line: as case-sensitive substrings
// of the whole line, or as whole words (quotes and backslashes as a shell
// would) compared without regard to case.
enum class SwitchSyntax { Substrings, Words };

// When the poll threads start: before the service exists, created suspended
// and resumed before it (then a line whose port failed may be excluded), or
// only after the class object is registered, running at once.
enum class StartOrder { ThreadsBeforeService, ThreadsAfterRegistration };

// Which frame log lines a server writes.
struct FrameLogging {
  bool startLine = true;            // "WinMain(%s) invoked..."
  bool daemonLine = true;           // "Running as DAEMON" (and "/c" suppressing it)
  bool registrationSuccess = true;  // "Reg <%s> <%s> Ok", "UnReg <%s> <%s> Ok"
  bool registrationFailure = true;  // the failure lines
  bool registrationBoxes = true;    // the failure boxes
};

struct ServerProfile {
  // Identifiers.
  std::string clsid;                 // "{3A7E51C2-...}"
  std::string progId;                // "KELM.RS485"
  std::string description;           // "KELM RS485 OPC server (exe)"
  opc::Vendor vendor;                // version and text clients see
  std::string programName;           // "rs485opc": systemd unit names
  std::string settingsKey;           // HKEY_CURRENT_USER path of the settings root
  std::uint16_t defaultPort = 4841;  // OPC UA port unless a setting names another

  // Single instance. A server-mode name differing from the configuration
  // one lets a configuration window and a server run side by side.
  std::string instanceName;        // "KELM.RS485.STARTED"
  std::string serverInstanceName;  // empty: the same as instanceName
  std::chrono::milliseconds instanceRetry{100};
  std::string secondInstanceText;  // the whole box text
  int secondInstanceExitCode = 0;

  SwitchSyntax switches = SwitchSyntax::Substrings;
  bool registerBeforeInstanceCheck = false;  // "/r" and "/u" work beside a running instance
  StartOrder order = StartOrder::ThreadsBeforeService;
  bool stopEvent = true;                // removing the last reference also sets it
  bool askToExcludeFailedLines = true;  // the question after a port failed to open
  FrameLogging logging;

  // Class factory.
  bool numberClients = false;            // "USER:#%ld <%ls>" and "#%ld %ls" per client
  HRESULT clientCreateFailure = E_FAIL;  // what CreateInstance returns then

  // Logs: the toolkit's log and the program's own.
  std::string toolkitLogName;  // "UX5-OPC"; empty: none
  std::string logName;         // "UX5-OPC-exe"

  // Texts of the start-up failures.
  std::string apartmentFailureText;  // "CoInitializeEx() ошибка. Выход..."
  std::string driverInitFailureText;  // "Ошибка при вызове driver_init() . Выход..."
  std::string threadFailureText;      // with one %d: the line number
  int threadFailureLineBase = 1;      // line number shown = index + base
  std::string portExclusionQuestion;  // with one %d: the COM number
  std::string portExclusionCaption;   // "Ошибка выполнения"
  std::string registerClassFailureText;  // "Ошибка при вызове CoRegisterClassObject(). Выход..."
  std::string configurationModeText;  // shown once when there is no window yet

  std::size_t fixedTagCapacity = 0;  // 0: as the server's hooks count
};

// Texts shared by the three servers.
inline constexpr const char* kRegisterFailedBox = "Ошибка регистрации сервера";
inline constexpr const char* kUnregisterFailedBox = "Ошибка разрегистрации сервера";
inline constexpr const char* kClientReason = "Finished by client";
inline constexpr const char* kStatusActiveItem = "Status/active";

}  // namespace kelm::opcframe
