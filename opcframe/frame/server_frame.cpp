/*
 * Runs an OPC server process for one command line: it parses the switches and takes a
 * single-instance lock, then registers, unregisters, shows the configuration window, or enters
 * server mode. Server mode starts poll threads, either suspended before the service or running
 * after class registration. It then creates the toolkit service with a driver whose write and
 * subscribe callbacks keep "Status/active" for the frame, offers the class object, and runs the
 * window until quit. shutdown tears these down in reverse order and is reached from every failure,
 * from the end of server mode and from the destructor. The stop event is shared by every poll
 * thread, and the service pointer is guarded by serviceMutex_.
 */
#include "opcframe/frame/server_frame.h"

#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#include "opcframe/frame/socket_activation.h"
#include "opcframe/toolkit/toolkit_log.h"
#include "platform/sysobj/thread_priority.h"

namespace kelm::opcframe {
namespace {

// Texts carry one "%d"; they come from profiles, so they are never used as
// printf formats.
std::string withNumber(const std::string& text, int number) {
  std::string out = text;
  if (const auto at = out.find("%d"); at != std::string::npos) {
    out.replace(at, 2, std::to_string(number));
  }
  return out;
}

// The written value of "Status/active" as on or off; nothing when it is no
// number at all.
std::optional<bool> asSwitch(const Variant& value) {
  Variant number;
  // Any value convertible to a double counts: 0 is off, and 1 or -0.5 is on. A failed conversion
  // gives nullopt, so the write is rejected.
  if (!succeeded(changeType(value, VT_R8, number))) return std::nullopt;
  return number.asDouble() != 0.0;
}

}  // namespace

// Held by shared_ptr both in lines_ and in the thread body, so the events and slot that PollLine
// references outlive a shutdown that clears lines_.
struct ServerFrame::LineThread {
  int index = 0;
  // Stays true until the body calls portFailed or throws; lineSlot and the exclusion question read
  // it.
  std::atomic<bool> slot{true};
  // Manual reset: once set, the thread passes its wait for good. stopLineThreads also sets it so
  // that suspended threads wake and see stop.
  sysobj::Event resume{sysobj::Event::Reset::Manual};
  // Set as the body's last step; stopLineThreads waits on it with a grace period before joining.
  sysobj::Event finished{sysobj::Event::Reset::Manual};
  // Set once the thread knows whether its port opened (or ended).
  sysobj::Event portChecked{sysobj::Event::Reset::Manual};
  std::thread thread;
};

bool PollLine::stopping() const {
  // Also true once the factory stops running, which shutdown causes through setRunning(false).
  return stop_.isSet() || !frame_.running();
}

int ServerHooks::runWindow(ServerFrame& frame, bool serverMode) {
  if (serverMode) {
    if (serverWindow_) return serverWindow_(frame);
    frame.waitForQuit();
    return 0;
  }
  // Configuration mode without a window shows the text only if the profile has one, then returns
  // exit code 0 at once.
  if (!frame.profile().configurationModeText.empty()) {
    frame.prompt().info(frame.profile().configurationModeText);
  }
  return 0;
}

ServerFrame::ServerFrame(const ServerProfile& profile, ServerHooks& hooks, ui::Prompt& prompt,
                         FrameEnvironment environment)
    : profile_(profile), hooks_(hooks), prompt_(prompt), env_(std::move(environment)) {
  // Falls back to programName when the profile names no log.
  log_ = log::Log::open(profile_.logName.empty() ? profile_.programName : profile_.logName,
                        log::kDebug);
  // The factory is handed onServerStopped as its stop callback.
  factory_ = std::make_unique<myClassFactory>(profile_, log_, [this] { onServerStopped(); });
}

ServerFrame::~ServerFrame() {
  // Runs before the toolkit log is reset, so teardown lines still reach that log.
  shutdown();
  // The toolkit log is closed at exit; its last line is the service's end.
  if (!profile_.toolkitLogName.empty()) opc::loSetLog(nullptr);
}

std::shared_ptr<opc::Service> ServerFrame::service() const {
  // Returns a copy of the shared_ptr, so a caller keeps the service alive even if shutdown clears
  // service_ meanwhile.
  std::lock_guard lock(serviceMutex_);
  return service_;
}

bool ServerFrame::lineSlot(int index) const {
  // Linear search; an unknown index, or any index after lines_ was cleared, gives false.
  for (const auto& line : lines_) {
    if (line->index == index) return line->slot;
  }
  return false;
}

bool ServerFrame::waitForQuit(std::optional<std::chrono::milliseconds> timeout) {
  if (!timeout) {
    quit_.wait();
    return true;
  }
  return quit_.waitFor(*timeout);
}

int ServerFrame::run(std::string_view commandLine) {
  const CommandLine cl = parseCommandLine(commandLine, profile_.switches);
  const bool serve = cl.action == StartAction::Serve;

  // With this profile rule, /r and /u run before the lock, so they work beside a running instance;
  // otherwise they run only after the lock and configuration load.
  if (profile_.registerBeforeInstanceCheck) {
    if (cl.action == StartAction::Register) return registerServer(cl);
    if (cl.action == StartAction::Unregister) return unregisterServer();
  }
  // A second instance ends with the profile's exit code, not 1.
  if (!takeInstanceLock(serve)) return profile_.secondInstanceExitCode;

  hooks_.loadConfiguration();
  // The toolkit's own lines go to its log for the rest of the run.
  if (!profile_.toolkitLogName.empty())
    opc::loSetLog(log::Log::open(profile_.toolkitLogName, log::kDebug));
  if (profile_.logging.startLine) {
    const std::string line(commandLine);
    log_->write(log::kInfo, "WinMain(%s) invoked...", line.c_str());
  }

  if (cl.action == StartAction::Register) return registerServer(cl);
  if (cl.action == StartAction::Unregister) return unregisterServer();
  if (!cl.empty && !cl.quiet && profile_.logging.daemonLine) {
    log_->write(log::kInfo, "Running as DAEMON");
  }
  // Every action other than Serve, Register and Unregister ends in the configuration window.
  if (!serve) return hooks_.runWindow(*this, false);
  return runServerMode();
}

bool ServerFrame::takeInstanceLock(bool serverMode) {
  // The server-mode name is used only when set; e.g. an empty serverInstanceName makes both modes
  // contend for instanceName.
  const std::string& name = serverMode && !profile_.serverInstanceName.empty()
                                ? profile_.serverInstanceName
                                : profile_.instanceName;
  auto lock = sysobj::InstanceLock::tryAcquire(name);
  if (!lock) {
    // The previous instance may be just ending: look once more.
    std::this_thread::sleep_for(profile_.instanceRetry);
    lock = sysobj::InstanceLock::tryAcquire(name);
  }
  if (!lock) {
    prompt_.message(profile_.secondInstanceText, ui::kCaptionError, ui::Icon::Error,
                    ui::Buttons::Ok);
    return false;
  }
  // instance_ is also reset from onServerStopped and shutdown, possibly on other threads.
  std::lock_guard guard(instanceMutex_);
  instance_ = std::move(lock);
  return true;
}

int ServerFrame::registerServer(const CommandLine& cl) {
  // E.g. programPath /opt/x/rs485opc with appendConsoleSwitch gives "\"/opt/x/rs485opc\" /c".
  ClassRegistration r{profile_.clsid, profile_.progId, profile_.description,
                      "\"" + env_.programPath + "\"" + (cl.appendConsoleSwitch ? " /c" : "")};
  const int rc = loServerRegister(env_.registration, r);
  if (rc != 0) {
    if (profile_.logging.registrationFailure) {
      // rc is an errno value; it is put into errno before the failure line is written.
      errno = rc;
      log_->write(log::kError, "%!L Reg <%s> <%s> Failed", r.progId.c_str(), r.commandLine.c_str());
    }
    if (profile_.logging.registrationBoxes) {
      prompt_.message(kRegisterFailedBox, ui::kCaptionError, ui::Icon::Error, ui::Buttons::Ok);
    }
    // Any failure gives exit code 1, whatever rc was.
    return 1;
  }
  if (profile_.logging.registrationSuccess) {
    log_->write(log::kInfo, "Reg <%s> <%s> Ok", r.progId.c_str(), r.commandLine.c_str());
  }
  return 0;
}

int ServerFrame::unregisterServer() {
  // Used only in the log lines; it never carries " /c".
  const std::string commandLine = "\"" + env_.programPath + "\"";
  const int rc = loServerUnRegister(env_.registration, profile_.clsid, profile_.progId);
  if (rc != 0) {
    if (profile_.logging.registrationFailure) {
      errno = rc;
      log_->write(log::kError, "%!L UnReg <%s> <%s> Failed", profile_.progId.c_str(),
                  commandLine.c_str());
    }
    if (profile_.logging.registrationBoxes) {
      prompt_.message(kUnregisterFailedBox, ui::kCaptionError, ui::Icon::Error, ui::Buttons::Ok);
    }
    return 1;
  }
  if (profile_.logging.registrationSuccess) {
    log_->write(log::kInfo, "UnReg <%s> <%s> Ok", profile_.progId.c_str(), commandLine.c_str());
  }
  return 0;
}

int ServerFrame::runServerMode() {
  // Set first: shutdown uses running() to decide whether to release the lock and raise stop.
  factory_->setRunning(true);
  factory_->setOutOfProcess(true);
  auto fail = [this](const std::string& text) {
    shutdown();
    // Failures with an empty text, such as a refused prepareServer, show nothing.
    if (!text.empty()) prompt_.error(text);
    return 1;
  };

  if (!hooks_.prepareServer()) return fail({});

  if (profile_.order == StartOrder::ThreadsBeforeService) {
    // On failure startLineThreads has already shut down and shown its error.
    if (!startLineThreads(true)) return 1;
    resumeLineThreads();
    // Each thread has this long to open its port; threads that tell the
    // frame how it went end the wait early.
    const auto checkEnd = std::chrono::steady_clock::now() + env_.portCheckDelay;
    for (const auto& line : lines_) {
      const auto now = std::chrono::steady_clock::now();
      line->portChecked.waitFor(checkEnd > now ? checkEnd - now : std::chrono::nanoseconds(0));
    }
    if (profile_.askToExcludeFailedLines) {
      for (const auto& line : lines_) {
        if (line->slot) continue;
        const std::string question = withNumber(profile_.portExclusionQuestion, line->index + 1);
        if (prompt_.message(question, profile_.portExclusionCaption, ui::Icon::Error,
                            ui::Buttons::YesNo) == ui::Answer::Yes) {
          hooks_.excludeLine(line->index);
        }
      }
    }
  }

  if (!initDriver()) {
    log_->write(log::kError, "%s", profile_.driverInitFailureText.c_str());
    return fail(profile_.driverInitFailureText);
  }

  // The systemd-handed socket is adopted only here, right before the endpoint is offered.
  if (!hooks_.registerClassObject(*factory_, service(), adoptListeningSocket())) {
    log_->write(log::kError, "%s", profile_.registerClassFailureText.c_str());
    return fail(profile_.registerClassFailureText);
  }
  // Set only after success, so shutdown revokes only what was registered.
  classRegistered_ = true;

  // These threads run at once; a failure has already shut down.
  if (profile_.order == StartOrder::ThreadsAfterRegistration && !startLineThreads(false)) return 1;

  serverMode_ = true;
  const int code = hooks_.runWindow(*this, true);
  // Tears server mode down after the window returns, whatever its exit code.
  shutdown();
  return code;
}

bool ServerFrame::startLineThreads(bool suspended) {
  for (int index : hooks_.pollLines()) {
    auto line = std::make_shared<LineThread>();
    line->index = index;
    // Not suspended: resume is set before the thread exists, so its wait returns at once.
    if (!suspended) line->resume.set();
    try {
      std::function<void()> body = [this, line] {
        line->resume.wait();
        // A thread woken by stopLineThreads skips the whole body.
        if (!stop_.isSet()) {
          sysobj::setCurrentThreadPriority(sysobj::ThreadPriority::AboveNormal);
          PollLine context(line->index, line->slot, stop_, *this, &line->portChecked);
          try {
            hooks_.pollLine(context);
          } catch (...) {
            // A poll thread must not take the process down; its line stops.
            log_->write(log::kError, "poll thread of line %d ended by an exception", line->index);
            // A cleared slot makes the frame treat this line like a failed port.
            line->slot = false;
          }
        }
        // Also set on every exit, so the start-up wait never waits out the delay for a thread that
        // ended without reporting.
        line->portChecked.set();
        line->finished.set();
      };
      line->thread =
          env_.startThread ? env_.startThread(std::move(body)) : std::thread(std::move(body));
    } catch (const std::system_error& e) {
      errno = e.code().value();
      log_->write(log::kError, "%!L _beginthread() FAILED:");
      shutdown();
      // Shown number is index + base, e.g. index 2 with base 1 gives 3.
      prompt_.error(withNumber(profile_.threadFailureText, index + profile_.threadFailureLineBase));
      return false;
    }
    lines_.push_back(std::move(line));
  }
  return true;
}

void ServerFrame::resumeLineThreads() {
  for (const auto& line : lines_) line->resume.set();
}

bool ServerFrame::initDriver() {
  opc::Driver driver = hooks_.driver();
  // These overwrite whatever the server's driver set.
  driver.refreshRate = std::chrono::milliseconds(100);
  driver.flags |= opc::kDriverIgnoreCase;
  driver.branchSeparator = '/';

  // "Status/active" belongs to the frame: its writes switch polling, its
  // activation is noted; everything else goes on to the server.
  opc::WriteCallback serverWrite = std::move(driver.writeTags);
  driver.writeTags = [this, serverWrite](const opc::CallContext& context,
                                         std::span<const opc::TagIndex> tags,
                                         std::span<const Variant> values, std::span<HRESULT> errors,
                                         HRESULT& master) -> int {
    std::vector<opc::TagIndex> rest;
    std::vector<Variant> restValues;
    // Maps each forwarded tag back to its place in the caller's batch.
    std::vector<std::size_t> position;
    for (std::size_t i = 0; i < tags.size(); ++i) {
      if (tags[i] == statusTag_) {
        const auto on = asSwitch(values[i]);
        if (on) pollingEnabled_ = *on;
        // pollingEnabled_ changes only on a successful conversion; a bad value leaves it and
        // reports a type mismatch.
        errors[i] = on ? S_OK : DISP_E_TYPEMISMATCH;
      } else {
        rest.push_back(tags[i]);
        restValues.push_back(values[i]);
        position.push_back(i);
      }
    }
    // Without the status tag, the batch passes through untouched, including the server's return
    // value; with no server callback, the batch is left to the cache.
    if (rest.size() == tags.size()) {
      return serverWrite ? serverWrite(context, tags, values, errors, master) : opc::kWriteToCache;
    }
    if (rest.empty()) return opc::kWriteDone;
    std::vector<HRESULT> restErrors(rest.size(), S_OK);
    const int result = serverWrite ? serverWrite(context, rest, restValues, restErrors, master)
                                   : opc::kWriteToCache;
    std::vector<opc::TagValue> cached;
    for (std::size_t k = 0; k < rest.size(); ++k) {
      errors[position[k]] = restErrors[k];
      // The whole batch is answered as done, so entries the server left to the cache are cached
      // here. E.g. with tags [A, status, B], position is [0, 2], and restErrors[1] lands in
      // errors[2].
      if (result == opc::kWriteToCache && succeeded(restErrors[k])) {
        cached.push_back({restValues[k], {}, S_OK, opc::kQualityGood, rest[k]});
      }
    }
    // Skipped once shutdown has taken the service.
    if (auto s = service(); s && !cached.empty()) opc::loCacheUpdate(*s, cached, fileTimeNow());
    return opc::kWriteDone;
  };
  opc::SubscribeCallback serverSubscribe = std::move(driver.subscribe);
  driver.subscribe = [this, serverSubscribe](const opc::CallContext& context, int count,
                                             std::span<const opc::TagIndex> tags) {
    std::vector<opc::TagIndex> rest;
    for (opc::TagIndex tag : tags) {
      if (tag == statusTag_) {
        // Positive count means activation; zero or negative clears it.
        statusActive_ = count > 0;
      } else {
        rest.push_back(tag);
      }
    }
    if (serverSubscribe && !rest.empty()) {
      // The count keeps its sign but covers only forwarded tags: 3 for [status, A, B] becomes 2
      // for [A, B], and -3 becomes -2.
      const int signedCount =
          count > 0 ? static_cast<int>(rest.size()) : -static_cast<int>(rest.size());
      serverSubscribe(context, signedCount, rest);
    }
  };

  const std::size_t capacity =
      profile_.fixedTagCapacity != 0 ? profile_.fixedTagCapacity : hooks_.tagCount() + 1;
  std::shared_ptr<opc::Service> created;
  const int rc = opc::loCreate(created, driver, capacity);
  log_->write(log::kInfo, "%!e loCreate()=", rc);
  if (rc != 0) return false;
  {
    // Published only after loCreate succeeds; a later failure here leaves it for shutdown to
    // destroy.
    std::lock_guard lock(serviceMutex_);
    service_ = created;
  }
  if (opc::loAddRealTag(*created, &statusTag_, kStatusActiveItem, opc::kAccessReadWrite,
                        Variant::boolean(true), opc::kQualityGood) != 0) {
    return false;
  }
  // Matches the tag's initial true value.
  pollingEnabled_ = true;
  if (!hooks_.addTags(*created)) return false;
  // The factory gets the service only after every tag is added.
  factory_->setService(created);
  serviceReady_ = true;
  return true;
}

void ServerFrame::onServerStopped() {
  // With stopEvent, the lock is freed so a new instance can start, and poll threads are told to
  // stop; quit_ is set in every case.
  if (profile_.stopEvent) {
    {
      std::lock_guard lock(instanceMutex_);
      instance_.reset();
    }
    stop_.set();
  }
  quit_.set();
}

void ServerFrame::stopLineThreads() {
  // Set before resuming, so suspended threads skip their body.
  stop_.set();
  for (const auto& line : lines_) line->resume.set();
  for (const auto& line : lines_) {
    if (!line->thread.joinable()) continue;
    // Never killed: a thread may hold a lock. Never left running either:
    // what it uses (the service, the item space, the server's hooks) is
    // released right after this, so a slow one is waited for.
    if (!line->finished.waitFor(env_.threadStopGrace))
      log_->write(log::kError, "poll thread of line %d did not stop in time, waiting for it",
                  line->index);
    line->thread.join();
  }
  // After this, lineSlot gives false and a second shutdown no longer sees lines to stop.
  lines_.clear();
}

void ServerFrame::shutdown() {
  if (classRegistered_) {
    // Revoked first, so no new client reaches the service being torn down.
    hooks_.revokeClassObject();
    classRegistered_ = false;
  }
  factory_->setService(nullptr);
  std::shared_ptr<opc::Service> service;
  {
    std::lock_guard lock(serviceMutex_);
    // Taken out under the lock, so a second shutdown finds nothing to destroy.
    service = std::exchange(service_, nullptr);
  }
  if (service || !lines_.empty()) {
    // Still running means onServerStopped has not run; lock release and stop are done here
    // instead, and PollLine::stopping turns true.
    if (factory_->running()) {
      {
        std::lock_guard lock(instanceMutex_);
        instance_.reset();
      }
      stop_.set();
      factory_->setRunning(false);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stopLineThreads();
    {
      // Held while releasing, because callbacks take the same lock for the item records.
      std::lock_guard lock(sharedLock_);
      hooks_.releaseLines();
    }
    if (service) {
      // Destroyed last, after no poll thread can use it.
      const int rc = opc::loServiceDestroy(*service);
      log_->write(log::kInfo, "%!e loDelete(%p) = ", rc, static_cast<const void*>(service.get()));
    }
  }
  serviceReady_ = false;
  serverMode_ = false;
}

}  // namespace kelm::opcframe
