#pragma once
// A port on the virtual clock with a scripted adapter, a service holding
// the port's tags, and the poll context over them.
#include <memory>
#include <mutex>

#include "rs232opc/link/tests/scripted_adapter.h"
#include "rs232opc/poll/port_poller.h"

namespace kelm::rs232::testing {

struct PollBench {
  Bench bench;
  std::mutex lock;
  Settings settings;
  std::unique_ptr<ChannelSpace> space;
  std::shared_ptr<opc::Service> service;
  std::unique_ptr<AdapterPort> port;
  std::unique_ptr<PollContext> context;
  int publishes = 0;
  bool enabled = true;

  // Port 1 with the given channel types (index = channel 0..7).
  void start(std::initializer_list<ChannelSettings> channels, ScriptedAdapter::Script script,
             int restarts = 3) {
    std::size_t i = 0;
    for (const ChannelSettings& c : channels) settings.ports[0].channels[i++] = c;
    settings.ports[0].used = true;
    settings.ports[0].restarts = restarts;
    space = std::make_unique<ChannelSpace>(settings, std::vector<int>{1}, lock, bench.clock);
    opc::loCreate(service, opc::Driver{}, 1000);
    space->addTags(*service);
    space->setPublisher([this](std::span<const opc::TagValue>) { ++publishes; });
    port = std::make_unique<AdapterPort>(bench.makePort(std::move(script)), bench.clock,
                                         LinkReports{});
    context = std::make_unique<PollContext>(PollContext{
        *space, *port, settings.ports[0], 1, {}, [this] { return enabled; }, {}, {}, {}});
  }

  ChannelRecord& record(int channel) { return space->port(1)[static_cast<std::size_t>(channel)]; }

  void subscribeAll(int channel, bool on = true) {
    std::vector<opc::TagIndex> handles;
    for (const TagRecord& t : record(channel).tags) handles.push_back(t.handle);
    const int n = static_cast<int>(handles.size());
    space->subscribe({}, on ? n : -n, handles);
  }

  // How many requests the adapter saw that equal `request`.
  int sent(const Bytes& request) const {
    int n = 0;
    for (const auto& seen : bench.adapter->requests) n += seen.request == request ? 1 : 0;
    return n;
  }
};

}  // namespace kelm::rs232::testing
