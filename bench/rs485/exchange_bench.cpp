// Exchanges per second between the server's line code and the bus
// simulator on a pty (the simulator answers at once), in the automatic
// converter mode (frame written at once) and in the normal mode (transmit
// line timed from user space, with its post-transmission delay).
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/rs485/simulated_line.h"

namespace {

void run(const char* mode, bool auto485, int exchanges) {
  using namespace kelm;
  auto bus = std::make_shared<sim::InstrumentBus>();
  bus->setValue(16, false, "rEAd", -1, {0x41, 0x20, 0x00});
  rs485::SioSettings settings;
  settings.speedIndex = 8;  // 115200
  settings.auto485 = auto485;
  bench::SimulatedLine line;
  if (!line.open(bus, settings)) return;
  rs485::Sio& sio = line.sio();
  std::vector<double> micros;
  int failures = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < exchanges; ++i) {
    std::array<std::uint8_t, 16> data{};
    std::size_t length = 0;
    const auto t0 = std::chrono::steady_clock::now();
    if (sio.exchange("rEAd", true, 16, false, data, length) != 1) ++failures;
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::sort(micros.begin(), micros.end());
  std::printf("%-28s %6d exchanges  %8.0f /s  median %7.1f us  p99 %7.1f us  failures %d\n", mode,
              exchanges, exchanges / seconds, micros[micros.size() / 2],
              micros[micros.size() * 99 / 100], failures);
}

}  // namespace

int main() {
  run("automatic converter, pty", true, 5000);
  run("normal mode (1 ms tail), pty", false, 2000);
  return 0;
}
