/*
 * Connects the rs485 driver to the server frame. It loads the line configuration from the
 * registry, tells the frame which lines to poll, and runs the poll engine on each line's thread
 * with callbacks into the frame and back into this object. mutex_ guards the configuration, and
 * saveMutex_ (always taken first) makes saves one at a time, so the last save carries every
 * earlier change. The item space is built once, lazily, from the configuration at that moment, so
 * a line excluded before then publishes nothing. service_ is atomic because addTags sets it while
 * poll threads read it.
 */
#include "rs485opc/app/rs485_server.h"

#include "opcframe/frame/server_frame.h"
#include "platform/log/log.h"
#include "platform/serial/open_port.h"
#include "platform/serial/port_map.h"
#include "rs485opc/app/log_output_sink.h"
#include "rs485opc/app/rs485_profile.h"
#include "rs485opc/config/registry_store.h"
#include "rs485opc/poll/line_poller.h"
#include "rs485opc/poll/line_settings.h"

namespace kelm::rs485 {

Rs485Server::Rs485Server(LinePortOpener opener, std::optional<opcframe::EndpointSetting> endpoint)
    : opener_(std::move(opener)), endpointSetting_(std::move(endpoint)) {
  // Without an opener from the caller, lines open real ports through serial::openPort.
  if (!opener_) {
    opener_ = [](const std::string& name) { return serial::openPort(name); };
  }
}

void Rs485Server::loadConfiguration() {
  _DriverCfg loaded;
  std::vector<std::string> replaced;
  // loadFromRegistry fills replaced with text lines worth a warning; the status is kept for
  // lastLoad().
  loadStatus_ = loadFromRegistry(loaded, &replaced);
  if (!replaced.empty()) {
    // The log is opened only when there is something to warn about.
    const auto log = log::Log::open(rs485Profile().logName);
    for (const std::string& line : replaced) log->write(log::kWarning, "%s", line.c_str());
  }
  // The registry is read before the lock is taken, so callers of configuration() never wait on
  // registry access.
  std::lock_guard lock(mutex_);
  cfg_ = loaded;
}

_DriverCfg Rs485Server::configuration() const {
  std::lock_guard lock(mutex_);
  return cfg_;
}

std::vector<int> Rs485Server::pollLines() {
  std::lock_guard lock(mutex_);
  std::vector<int> lines;
  for (int i = 0; i < kLineCount; ++i) {
    if (cfg_.lines[static_cast<std::size_t>(i)].used != 0) lines.push_back(i);
  }
  return lines;
}

// The line's poll thread: the frame made it and resumes it; the poll engine
// runs in it until the frame sets the stop event.
void Rs485Server::pollLine(opcframe::PollLine& line) {
  const int index = line.index();
  // A copy taken once when the thread starts; a later saveLineSpeed changes cfg_ but not this
  // copy.
  const _OneLineCfg lineCfg = configuration().lines[static_cast<std::size_t>(index)];
  opcframe::ServerFrame& frame = line.frame();

  // flags lives on this thread's stack and is handed over by pointer; it stays valid because
  // runPollLine returns before pollLine does.
  ServerFlags flags;
  flags.isServiceReady = [&frame] { return frame.serviceReady(); };
  flags.isPollingEnabled = [&frame] { return frame.pollingEnabled(); };
  flags.isStatusActive = [&frame] { return frame.statusActive(); };
  flags.statusTag = [&frame] { return frame.statusTag(); };

  LineStart start;
  start.settings = linePollSettings(lineCfg, index);
  // The item space is built with the service, after the lines whose ports
  // failed were dropped; the thread asks for it once the service is ready.
  start.tagsOf = [this] { return &tags(); };
  // Null until addTags stored the service.
  start.serviceOf = [this] { return service_.load(); };
  start.output = &output();
  start.clock = &sysobj::systemClock();
  start.stop = &line.stopEvent();
  start.flags = &flags;
  // The line's port by its COM name ("COM1" for line 0).
  start.opener = [this, index](const std::string&) { return opener_(serial::comName(index + 1)); };
  start.hooks.readMagic = [index] { return readMagic(index); };
  start.hooks.writeMagic = [index](int m1, int m2) { writeMagic(index, m1, m2); };
  start.hooks.saveSpeed = [this, index](int speedIndex) { saveLineSpeed(index, speedIndex); };
  start.onPortFailed = [&line](int) { line.portFailed(); };
  start.onPortOpened = [&line] { line.portOpened(); };
  // The engine writes this line's atomic slot, and pollPosition reads it from other threads.
  runPollLine(start, positions_[static_cast<std::size_t>(index)]);
}

int Rs485Server::pollPosition(int index) const {
  // An index outside 0..kLineCount-1 reads as 0, not as an error.
  if (index < 0 || index >= kLineCount) return 0;
  return positions_[static_cast<std::size_t>(index)].load();
}

OutputSink& Rs485Server::output() {
  std::lock_guard lock(mutex_);
  // Created on first use unless setOutputSink already set one; the trace level is fixed at that
  // moment, so setTrace must come before the first call.
  if (!output_)
    output_ = std::make_unique<LogOutputSink>(
        log::Log::open(rs485Profile().logName, trace_ ? log::kTrace : log::kInfo));
  return *output_;
}

// Reads Magic1 and Magic2 under kSettingsKey\LineN in the current user's hive, e.g. ...\Line3 for
// index 3; a missing key or value gives -1.
std::pair<int, int> Rs485Server::readMagic(int lineIndex) {
  registry::RegKey key;
  const std::string path = std::string(kSettingsKey) + "\\Line" + std::to_string(lineIndex);
  if (key.open(registry::Hive::CurrentUser, path, registry::Access::Read) !=
      registry::Status::Success)
    return {-1, -1};
  const auto m1 = key.readDword("Magic1");
  const auto m2 = key.readDword("Magic2");
  return {m1 ? static_cast<int>(*m1) : -1, m2 ? static_cast<int>(*m2) : -1};
}

void Rs485Server::writeMagic(int lineIndex, int magic1, int magic2) {
  registry::RegKey key;
  const std::string path = std::string(kSettingsKey) + "\\Line" + std::to_string(lineIndex);
  // Create mode makes the key when it is absent; if it cannot be opened, nothing is written.
  if (key.open(registry::Hive::CurrentUser, path, registry::Access::Full,
               registry::OpenMode::Create) != registry::Status::Success)
    return;
  // A negative value is stored as its 32-bit pattern (-1 becomes 0xFFFFFFFF) and reads back as the
  // same int.
  key.writeDword("Magic1", static_cast<std::uint32_t>(magic1));
  key.writeDword("Magic2", static_cast<std::uint32_t>(magic2));
}

TagSpace& Rs485Server::tags() {
  std::lock_guard lock(tagsMutex_);
  // tagsMutex_ is separate from mutex_ because building calls configuration(), which takes mutex_
  // inside it.
  if (!tags_) {
    std::vector<LineConfig> lines;
    const _DriverCfg cfg = configuration();
    for (int i = 0; i < kLineCount; ++i) {
      const _OneLineCfg& line = cfg.lines[static_cast<std::size_t>(i)];
      if (line.used != 0) lines.push_back(lineConfig(line, i));
    }
    // Built once; later configuration changes never rebuild it.
    tags_ = std::make_unique<TagSpace>(lines);
  }
  return *tags_;
}

opc::Driver Rs485Server::driver() {
  return tags().driver();
}

std::size_t Rs485Server::tagCount() {
  return tags().itemCount();
}

bool Rs485Server::addTags(opc::Service& service) {
  // Stored before the items are added, so a poll thread asking for the service after this point
  // finds it.
  service_ = &service;
  // Success here means addTags returned 0.
  return tags().addTags(service, false) == 0;
}

bool Rs485Server::registerClassObject(opc::ClassFactory& factory,
                                      const std::shared_ptr<opc::Service>& service,
                                      std::optional<int> listeningSocket) {
  (void)service;  // sessions reach the service through the factory's clients
  // On failure, the endpoint's error text goes to the error log and false tells the frame that
  // registration failed.
  if (endpoint_.start(factory, rs485Profile(), listeningSocket, endpointSetting_)) return true;
  log::Log::open(rs485Profile().logName)->write(log::kError, "%s", endpoint_.error().c_str());
  return false;
}

void Rs485Server::revokeClassObject() {
  endpoint_.stop();
}

int Rs485Server::runWindow(opcframe::ServerFrame& frame, bool serverMode) {
  if (window_) {
    // An empty optional from the runner falls through to the frame's default.
    if (const std::optional<int> code = window_(frame, serverMode)) return *code;
  }
  return ServerHooks::runWindow(frame, serverMode);
}

void Rs485Server::saveChanged(const std::function<void(_DriverCfg&)>& change) {
  // A save started later carries every earlier change, so it must also
  // reach the registry later.
  std::lock_guard saving(saveMutex_);
  _DriverCfg changed;
  {
    std::lock_guard lock(mutex_);
    change(cfg_);
    changed = cfg_;
  }
  // A saver from setConfigurationSaver replaces the registry.
  if (saver_)
    saver_(changed);
  else
    saveToRegistry(changed);
}

void Rs485Server::saveLineSpeed(int index, int speedIndex) {
  if (index < 0 || index >= kLineCount) return;
  saveChanged(
      [&](_DriverCfg& cfg) { cfg.lines[static_cast<std::size_t>(index)].speed = speedIndex; });
}

void Rs485Server::excludeLine(int index) {
  if (index < 0 || index >= kLineCount) return;
  // Only used is cleared; the line's speed and devices stay in the saved configuration.
  saveChanged([&](_DriverCfg& cfg) { cfg.lines[static_cast<std::size_t>(index)].used = 0; });
}

}  // namespace kelm::rs485
