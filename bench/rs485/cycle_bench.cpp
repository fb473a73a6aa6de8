// Cycle time of a line of 128 instruments polled by the poll engine over a
// pty, against the bus simulator answering at once, at 115200 baud with the
// automatic converter. Prints the median of a few cycles per line make-up.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/rs485/simulated_line.h"
#include "rs485opc/poll/line_poller.h"
#include "sim/rs485/catalogue_instruments.h"
#include "sim/rs485/instrument_line.h"

namespace {

using namespace kelm;

constexpr int kInstruments = 128;

// `type` at 128 11-bit addresses `span` apart, `items` active items each
// (the first of the instrument's readable items).
void run(const char* what, int type, int span, std::size_t items, int cycles) {
  rs485::LineConfig line;
  line.index = 0;
  auto bus = std::make_shared<sim::InstrumentBus>();
  for (int i = 0; i < kInstruments; ++i) {
    // Instruments sit at 100 + i * span, so span 8 gives 100 to 1,116. The same slots go to the
    // tag space and to the simulated bus, so every configured instrument has a device behind it.
    line.slots.push_back({type, 100 + i * span, true});
    sim::addCatalogueInstrument(*bus, type, 100 + i * span, true);
  }
  rs485::TagSpace tags({line});
  std::shared_ptr<opc::Service> service;
  // The service gets room for the item count plus 8; on failure the run prints nothing.
  if (opc::loCreate(service, tags.driver(), tags.itemCount() + 8) != 0) return;
  tags.addTags(*service);
  std::size_t active = 0;
  for (auto& inst : tags.instruments()) {
    std::vector<opc::TagIndex> chosen;
    // Takes the first `items` items that have a tag and that planRead marks as readable at the
    // instrument's address.
    for (std::size_t k = 0; k < inst.items.size() && chosen.size() < items; ++k) {
      const auto plan = rs485::planRead(type, inst.specs[k].ref, inst.config.address);
      if (inst.items[k].tag != 0 && plan.read) chosen.push_back(inst.items[k].tag);
    }
    active += chosen.size();
    tags.subscribe(static_cast<int>(chosen.size()), chosen);
  }

  rs485::LinePollSettings settings;
  settings.sio.speedIndex = 8;  // 115200
  settings.sio.auto485 = true;
  settings.waitTimeMs = 0;
  bench::SimulatedLine simulated;
  if (!simulated.open(bus, settings.sio)) return;
  rs485::Sio& sio = simulated.sio();
  sysobj::Event stop;
  rs485::ServerFlags flags;
  rs485::PollContext context(sio, tags, service.get(), sysobj::systemClock(), stop, settings);
  rs485::PollLoop loop(context, flags);

  std::vector<double> ms;
  bool allGood = true;
  // The bus request count is read before the cycles so that only their exchanges are counted.
  const std::size_t before = bus->requestCount();
  for (int c = 0; c < cycles; ++c) {
    const auto t0 = std::chrono::steady_clock::now();
    // The call comes before `&&`, so every cycle runs even after one has failed.
    allGood = loop.normalCycle() && allGood;
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  const double exchanges = static_cast<double>(bus->requestCount() - before) / cycles;
  std::sort(ms.begin(), ms.end());
  // The median of the sorted times is index 2 for 5 cycles and index 1 for 3.
  const double median = ms[ms.size() / 2];
  // Exchanges per second are exchanges per cycle over the median cycle in seconds: 256 exchanges
  // in a 64 ms median gives 4,000/s.
  std::printf("%-50s %4zu items  cycle median %8.1f ms  min %8.1f ms  %6.0f exchanges/s  %s\n",
              what, active, median, ms.front(), exchanges / (median / 1000.0),
              allGood ? "all answered" : "FAILURES");
  opc::loServiceDestroy(*service);
}

}  // namespace

int main() {
  run("128 x type 27 (tree, no pauses), 1 item", 27, 1, 1, 5);
  run("128 x type 27 (tree, no pauses), 4 items", 27, 1, 4, 5);
  run("128 x type 13 (multi-object, no pauses), 1 item", 13, 8, 1, 5);
  run("128 x type 5 (family B, 20 ms after each), 1 item", 5, 2, 1, 3);
  return 0;
}
