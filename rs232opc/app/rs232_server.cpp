/*
 * Adapts the server frame's hooks to the adapter's serial ports. The settings read by
 * loadConfiguration decide which ports prepareServer opens into ports_, and everything after that
 * is driven by ports_. space() builds the channel space and its tags from the opened port numbers,
 * pollLines offers one zero-based line per opened port, and pollLine runs that port's poll loop
 * against the shared space under one records lock. Because space() is built once and lazily, it
 * must not be first used before prepareServer, or it would hold no ports.
 */
#include "rs232opc/app/rs232_server.h"

#include "opcframe/frame/server_frame.h"
#include "platform/serial/open_port.h"
#include "platform/sysobj/clock.h"
#include "rs232opc/app/rs232_profile.h"
#include "rs232opc/poll/port_poller.h"

namespace kelm::rs232 {
namespace {

constexpr const char* kNoSwitchingNote =
    "COM%d: the port has no modem lines, channels cannot be switched; the instrument on the line "
    "answers for every channel";

}  // namespace

Rs232Server::Rs232Server(AdapterPort::Opener opener,
                         std::optional<opcframe::EndpointSetting> endpoint)
    : opener_(std::move(opener)), endpointSetting_(std::move(endpoint)) {
  // Without an opener from the caller, ports are opened as real serial devices.
  if (!opener_) opener_ = [](const std::string& name) { return serial::openPort(name); };
}

Rs232Server::~Rs232Server() = default;

log::Log& Rs232Server::log() {
  // call_once lets poll threads and the frame's thread reach the log concurrently; trace_ is read
  // only here, so setTrace after the first log() no longer changes the level.
  std::call_once(logOpened_, [this] {
    log_ = log::Log::open(rs232Profile().logName, trace_ ? log::kTrace : log::kInfo);
  });
  return *log_;
}

void Rs232Server::loadConfiguration() {
  std::vector<std::string> notes;
  settings_ = loadSettings(&notes);
  for (const std::string& n : notes) log().write(log::kWarning, "%s", n.c_str());
}

int Rs232Server::runWindow(opcframe::ServerFrame& frame, bool serverMode) {
  // Only configuration mode with a window set uses it; otherwise the frame's default handling
  // runs.
  if (!serverMode && window_) return window_(settings_);
  return ServerHooks::runWindow(frame, serverMode);
}

// Server mode opens every used port before the service exists; a port that
// cannot be opened is reported and left out.
bool Rs232Server::prepareServer() {
  for (int n = 1; n <= kPortCount; ++n) {
    // Settings are indexed from 0, so COM1 is ports[0].
    if (!settings_.ports[static_cast<std::size_t>(n - 1)].used) continue;
    LinkReports reports;
    reports.failure = [this](std::string_view label, unsigned error) {
      log().write(log::kError, "%s", win32FailureText(label, error).c_str());
    };
    // n is copied because the callback may be called after this loop step has ended.
    reports.noSwitching = [this, n] { log().write(log::kWarning, kNoSwitchingNote, n); };
    auto port = AdapterPort::open(n, opener_, sysobj::systemClock(), std::move(reports));
    // A port that did not open gets no entry, so it has no tags and no poll line.
    if (port) ports_[n] = std::move(port);
  }
  // Failing ports never stop server start, even if none opens.
  return true;
}

ChannelSpace& Rs232Server::space() {
  if (!space_) {
    std::vector<int> numbers;
    // std::map iterates by key, so the numbers come out ascending.
    for (const auto& [n, port] : ports_) numbers.push_back(n);
    space_ =
        std::make_unique<ChannelSpace>(settings_, numbers, recordsLock_, sysobj::systemClock());
    for (const std::string& text : space_->wrongTypes())
      log().write(log::kError, "%s", text.c_str());
  }
  return *space_;
}

std::vector<int> Rs232Server::pollLines() {
  std::vector<int> lines;
  for (const auto& [n, port] : ports_) lines.push_back(n - 1);
  return lines;
}

opc::Driver Rs232Server::driver() {
  opc::Driver d;
  ChannelSpace* s = &space();
  d.writeTags = [s](const opc::CallContext& context, std::span<const opc::TagIndex> tags,
                    std::span<const Variant> values, std::span<HRESULT> errors,
                    HRESULT& master) { return s->write(context, tags, values, errors, master); };
  d.subscribe = [s](const opc::CallContext& context, int count,
                    std::span<const opc::TagIndex> tags) { s->subscribe(context, count, tags); };
  return d;
}

std::size_t Rs232Server::tagCount() {
  return space().tagCount();
}

bool Rs232Server::addTags(opc::Service& service) {
  return space().addTags(service);
}

void Rs232Server::pollLine(opcframe::PollLine& line) {
  const int number = line.index() + 1;
  const auto it = ports_.find(number);
  if (it == ports_.end()) return;
  AdapterPort& port = *it->second;
  opcframe::ServerFrame& frame = line.frame();
  // Stopping the line cancels the port's waits; the callback refers to line, so it is cleared
  // again at the end before line can go away.
  port.setCancelled([&line] { return line.stopping(); });

  PollContext context{space(), port, settings_.ports[static_cast<std::size_t>(line.index())],
                      number,  {},   {},
                      {},      {},   {}};
  context.stopping = [&line] { return line.stopping(); };
  context.pollingEnabled = [&frame] { return frame.pollingEnabled(); };
  context.statusWatched = [&frame] { return frame.statusActive(); };
  context.refreshStatus = [&frame] {
    const auto service = frame.service();
    if (!service) return;
    // Status/active gets the current polling switch as a good-quality boolean stamped now.
    const opc::TagValue status{Variant::boolean(frame.pollingEnabled()), fileTimeNow(), S_OK,
                               opc::kQualityGood, frame.statusTag()};
    opc::loCacheUpdate(*service, std::span(&status, 1), fileTimeNow());
  };
  // Without tracing the callback stays empty.
  if (trace_)
    context.trace = [this](const std::string& text) {
      log().write(log::kTrace, "%s", text.c_str());
    };
  runPort(context);
  port.setCancelled({});
}

bool Rs232Server::registerClassObject(opc::ClassFactory& factory,
                                      const std::shared_ptr<opc::Service>& service,
                                      std::optional<int> listeningSocket) {
  (void)service;  // sessions reach the service through the factory's clients
  // endpointSetting_, when set, replaces the registry's address and port.
  if (endpoint_.start(factory, rs232Profile(), listeningSocket, endpointSetting_)) return true;
  log().write(log::kError, "%s", endpoint_.error().c_str());
  return false;
}

void Rs232Server::revokeClassObject() {
  endpoint_.stop();
}

// The port objects stay until the server object goes: a poll thread that
// did not stop in time still holds its own.
void Rs232Server::releaseLines() {
  for (auto& [n, port] : ports_) port->port().close();
}

}  // namespace kelm::rs232
