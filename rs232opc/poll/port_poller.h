#pragma once
// One port's poll loop: the eight channels in turn, each with its retries,
// a cycle of at least the port's period, and "Status/active" refreshed while
// a client watches it.
#include <chrono>
#include <functional>
#include <string>

#include "rs232opc/link/adapter_port.h"
#include "rs232opc/poll/channel_space.h"
#include "rs232opc/settings/port_settings.h"

namespace kelm::rs232 {

struct PollContext {
  ChannelSpace& space;
  AdapterPort& port;
  const PortSettings& settings;
  int portNumber = 1;
  std::function<bool()> stopping;        // the server stopped running
  std::function<bool()> pollingEnabled;  // "Status/active"
  std::function<bool()> statusWatched;   // a client subscribed "Status/active"
  std::function<void()> refreshStatus;
  // Each channel poll's outcome as a line, when traced.
  std::function<void(const std::string&)> trace;
};

// Polls one channel with up to the port's attempts; after the last failed
// one its tags turn "not connected". True when it succeeded or had nothing
// to do.
bool pollChannel(PollContext& context, ChannelRecord& record);

// One cycle over the port's eight channels.
void pollCycle(PollContext& context);

// The loop, until stopping() says so.
void runPort(PollContext& context);

}  // namespace kelm::rs232
