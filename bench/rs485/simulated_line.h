#pragma once
// The bus simulator served on a pty and the server's line port opened on it
// through the real serial backend: what both line benchmarks measure over.
#include <cstdio>
#include <memory>
#include <string>

#include "platform/serial/open_port.h"
#include "platform/serial/pty_simulator.h"
#include "rs485opc/poll/sio.h"
#include "sim/rs485/instrument_line.h"

namespace kelm::bench {

class SimulatedLine {
 public:
  // Serves `bus` on a new pty and opens the port on it; false (and a line
  // on standard output) when either fails.
  bool open(std::shared_ptr<sim::InstrumentBus> bus, const rs485::SioSettings& settings) {
    auto pty = serial::Pty::create();
    if (!pty) {
      std::printf("no pty\n");
      return false;
    }
    simulator_ = std::make_unique<serial::PtySimulator>(
        std::make_unique<sim::InstrumentLine>(std::move(bus)), std::move(*pty));
    simulator_->start();
    const std::string path = simulator_->path();
    sio_ = std::make_unique<rs485::Sio>(sysobj::systemClock(), sink_, [path](const std::string&) {
      return serial::openPort(path);
    });
    if (sio_->open(settings) != rs485::SioPort::kOpened) {
      std::printf("cannot open %s\n", path.c_str());
      return false;
    }
    return true;
  }

  ~SimulatedLine() {
    if (sio_) sio_->close();
    if (simulator_) simulator_->stop();
  }

  rs485::Sio& sio() { return *sio_; }

 private:
  struct QuietSink : rs485::OutputSink {
    void post(std::string, std::int32_t) override {}
  };

  QuietSink sink_;
  std::unique_ptr<serial::PtySimulator> simulator_;
  std::unique_ptr<rs485::Sio> sio_;
};

}  // namespace kelm::bench
