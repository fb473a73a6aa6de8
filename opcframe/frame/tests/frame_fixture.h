/*
 * Tests build a profile with testProfile and pass RecordingHooks to a ServerFrame. They run the
 * frame directly or through RunningFrame on another thread. Afterwards they inspect what the hooks
 * noted and what logText reads back from the log. Folding the test name into the profile keeps the
 * logs and names of separate tests apart.
 */
#pragma once
// A test server: a profile with the shapes of the real ones and hooks that
// record what the frame asked of them.
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "opcframe/frame/server_frame.h"
#include "opcframe/frame/server_profile.h"
#include "platform/registry/registry.h"

namespace kelm::opcframe::testing {

// The name goes into the ProgID, program name, instance name and log name. Two tests with
// different names share only the fixed clsid.
inline ServerProfile testProfile(const std::string& name) {
  ServerProfile p;
  p.clsid = "{3A7E51C2-6D04-4B8F-9E21-5C0D7B4A9F13}";
  p.progId = "KELM.TEST." + name;
  p.description = "KELM test OPC server (exe)";
  p.vendor = {3, 2, 1, "KELM test OPC server"};
  p.programName = "kelmtest-" + name;
  p.instanceName = "KELM.TEST." + name + ".STARTED";
  p.secondInstanceText =
      "Невозможно запустить второй экземпляр программы \n \"OPC драйверы для приборов фирмы КЕЛМ "
      "на "
      "RS485.\"";
  p.logName = "TEST-" + name;
  p.apartmentFailureText = "CoInitializeEx() ошибка. Выход...";
  p.driverInitFailureText = "Ошибка при вызове driver_init() . Выход...";
  p.threadFailureText = "Не проинициализирвана нитка опроса направления %d!";
  p.portExclusionQuestion = "Ошибка открытия порта COM%d:. Исключить этот порт из активных?";
  p.portExclusionCaption = "Ошибка выполнения";
  p.registerClassFailureText = "Ошибка при вызове CoRegisterClassObject(). Выход...";
  p.configurationModeText = "Окно настройки ещё не готово.";
  return p;
}

// Everything a log of this name has written so far.
inline std::string logText(const std::string& name) {
  // The log is read from $XDG_STATE_HOME/kelm/<name>.log, or from ./kelm/ when the variable is
  // unset. A missing file yields an empty string.
  const char* state = std::getenv("XDG_STATE_HOME");
  std::ifstream in(std::string(state ? state : ".") + "/kelm/" + name + ".log");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each override answers the frame with a fixed or test-set result and records the call. events and
// excluded are guarded by mutex, and noted() returns a copy taken under that lock.
struct RecordingHooks : ServerHooks {
  std::mutex mutex;
  std::vector<std::string> events;
  std::vector<int> lines;
  std::vector<int> failingLines;
  std::vector<int> excluded;
  std::atomic<int> bodiesRunning{0};
  opc::ClassFactory* factory = nullptr;
  bool addTagsResult = true;
  bool registerResult = true;
  std::optional<int> listeningSocket;

  void note(std::string e) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(e));
  }
  std::vector<std::string> noted() {
    std::lock_guard lock(mutex);
    return events;
  }

  void loadConfiguration() override { note("load"); }
  std::vector<int> pollLines() override { return lines; }
  void pollLine(PollLine& line) override {
    note("poll " + std::to_string(line.index()));
    // A line listed in failingLines reports a port failure and returns at once, so it is never
    // counted in bodiesRunning.
    for (int f : failingLines) {
      if (f == line.index()) {
        line.portFailed();
        return;
      }
    }
    line.portOpened();
    // bodiesRunning counts bodies that opened their port and have not yet stopped. The stop flag
    // is checked at least every 10 ms.
    ++bodiesRunning;
    while (!line.stopping()) line.stopEvent().waitFor(std::chrono::milliseconds(10));
    --bodiesRunning;
  }
  void excludeLine(int index) override {
    std::lock_guard lock(mutex);
    excluded.push_back(index);
  }
  std::size_t tagCount() override { return 1; }
  // One real tag, Com1/PV, is added in every case, matching tagCount(), even when addTagsResult
  // makes the call report failure.
  bool addTags(opc::Service& service) override {
    note("tags");
    opc::TagIndex t = 0;
    opc::loAddRealTag(service, &t, "Com1/PV", opc::kAccessReadWrite, Variant::r8(0));
    return addTagsResult;
  }
  // The socket passed in is kept for the test to inspect. The factory pointer is stored only on
  // success, so a refused registration leaves it null.
  bool registerClassObject(opc::ClassFactory& f, const std::shared_ptr<opc::Service>&,
                           std::optional<int> socket) override {
    note("register");
    listeningSocket = socket;
    if (registerResult) factory = &f;
    return registerResult;
  }
  void revokeClassObject() override { note("revoke"); }
  void releaseLines() override { note("release lines"); }
};

// Runs a frame on its own thread, as the program's main thread would.
class RunningFrame {
 public:
  // thread_ is declared after done_ and exitCode_, so both are initialised before the thread can
  // write them. The frame and this object must outlive the thread.
  RunningFrame(ServerFrame& frame, std::string commandLine)
      : thread_([&frame, this, commandLine] {
          exitCode_ = frame.run(commandLine);
          done_ = true;
        }) {}
  ~RunningFrame() {
    if (thread_.joinable()) thread_.join();
  }
  // Polls done_ every 5 ms until the timeout. Joining only once done_ is set means a frame that
  // never returns does not block the test here; the destructor joins it.
  bool waitDone(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done_ && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (done_ && thread_.joinable()) thread_.join();
    return done_;
  }
  int exitCode() const { return exitCode_; }

 private:
  std::atomic<bool> done_{false};
  // Stays -1 until run returns; exitCode() is meaningful only after waitDone returned true.
  int exitCode_ = -1;
  std::thread thread_;
};

// A test profile whose settings root is Software\Kelm\`settings` and holds
// nothing yet (an earlier run may have left some).
inline ServerProfile profileWithoutSettings(const std::string& name, const std::string& settings,
                                            std::uint16_t defaultPort) {
  ServerProfile profile = testProfile(name);
  profile.settingsKey = "Software\\Kelm\\" + settings;
  profile.defaultPort = defaultPort;
  // Deleting this settings subtree under Software\Kelm clears values left by an earlier run. If
  // the parent key cannot be opened, there is nothing to delete.
  registry::RegKey kelm;
  if (kelm.open(registry::Hive::CurrentUser, "Software\\Kelm", registry::Access::Full) ==
      registry::Status::Success) {
    kelm.deleteTree(settings);
  }
  return profile;
}

}  // namespace kelm::opcframe::testing
