#pragma once
// The process frame of an OPC server: single instance, command line,
// registration, server mode (poll threads, service, "Status/active", class
// object) or configuration mode, the window, and shutdown. What differs
// between the servers comes from ServerProfile and ServerHooks.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "opcframe/frame/class_factory.h"
#include "opcframe/frame/command_line.h"
#include "opcframe/frame/registration.h"
#include "opcframe/frame/server_hooks.h"
#include "opcframe/frame/server_profile.h"
#include "platform/log/log.h"
#include "platform/sysobj/event.h"
#include "platform/sysobj/instance_lock.h"
#include "platform/ui/prompt.h"

namespace kelm::opcframe {

struct FrameEnvironment {
  std::string programPath;                        // absolute path of the executable
  RegistrationTarget registration;                // where /r and /u write
  std::chrono::milliseconds portCheckDelay{300};  // after resuming the poll threads
  std::chrono::milliseconds threadStopGrace{5000};
  // Starts a poll thread; throws std::system_error when the system refuses
  // (tests refuse on purpose). Empty: std::thread.
  std::function<std::thread(std::function<void()>)> startThread = {};
};

class ServerFrame {
 public:
  ServerFrame(const ServerProfile& profile, ServerHooks& hooks, ui::Prompt& prompt,
              FrameEnvironment environment);
  ~ServerFrame();
  ServerFrame(const ServerFrame&) = delete;
  ServerFrame& operator=(const ServerFrame&) = delete;

  // The whole life of the program for this command line; the exit code.
  // Called once per frame.
  int run(std::string_view commandLine);

  const ServerProfile& profile() const { return profile_; }
  ui::Prompt& prompt() { return prompt_; }
  log::Log& log() { return *log_; }
  myClassFactory& factory() { return *factory_; }
  std::shared_ptr<opc::Service> service() const;

  bool serverMode() const { return serverMode_; }
  bool serviceReady() const { return serviceReady_; }
  bool running() const { return factory_->running(); }
  bool pollingEnabled() const { return pollingEnabled_; }  // "Status/active" written
  bool statusActive() const { return statusActive_; }      // "Status/active" active
  opc::TagIndex statusTag() const { return statusTag_; }
  // Whether a line's poll thread is alive (its slot is not cleared).
  bool lineSlot(int index) const;

  // Guards the servers' item records between poll threads and callbacks.
  std::mutex& sharedLock() { return sharedLock_; }
  sysobj::Event& stopEvent() { return stop_; }

  // Ends the main window's wait (the quit message); waitForQuit gives false
  // on time-out.
  void quit() { quit_.set(); }
  bool waitForQuit(std::optional<std::chrono::milliseconds> timeout = std::nullopt);

 private:
  struct LineThread;

  bool takeInstanceLock(bool serverMode);
  int registerServer(const CommandLine& cl);
  int unregisterServer();
  int runServerMode();
  bool startLineThreads(bool suspended);
  void resumeLineThreads();
  bool initDriver();
  void onServerStopped();
  void shutdown();
  void stopLineThreads();

  const ServerProfile& profile_;
  ServerHooks& hooks_;
  ui::Prompt& prompt_;
  FrameEnvironment env_;
  std::shared_ptr<log::Log> log_;
  std::unique_ptr<myClassFactory> factory_;

  std::optional<sysobj::InstanceLock> instance_;
  std::mutex instanceMutex_;
  std::mutex sharedLock_;
  sysobj::Event stop_{sysobj::Event::Reset::Manual};
  sysobj::Event quit_{sysobj::Event::Reset::Manual};

  mutable std::mutex serviceMutex_;
  std::shared_ptr<opc::Service> service_;
  opc::TagIndex statusTag_ = 0;
  std::atomic<bool> serverMode_{false};
  std::atomic<bool> serviceReady_{false};
  std::atomic<bool> pollingEnabled_{false};
  std::atomic<bool> statusActive_{false};
  bool classRegistered_ = false;

  std::vector<std::shared_ptr<LineThread>> lines_;
};

}  // namespace kelm::opcframe
