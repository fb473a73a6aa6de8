// Prints what one poll cycle of mbopc costs on one port with 10 devices of
// 200 watched holding registers each, against the Modbus simulator on a pty
// answering at once: the transactions per cycle (from the simulator's
// request log, next to the number of operations read grouping made) and the
// cycle time, next to libmodbus's master sending the same requests on the
// same pty in the same run: once back to back, and once keeping the gap that
// serio leaves after each reply (the RTS-off correction, which it keeps even
// with a device delay of 0), so that the second comparison is like for like.
//
//   mbopc_cycle_bench [cycles]
#include <modbus/modbus.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "mbopc/modbus/com_ports.h"
#include "mbopc/modbus/serio.h"
#include "mbopc/model/modbus_device.h"
#include "mbopc/model/modbus_variable.h"
#include "mbopc/model/node_factory.h"
#include "mbopc/model/ser_port.h"
#include "mbopc/poll/port_poller.h"
#include "platform/serial/pty_simulator.h"
#include "platform/sysobj/clock.h"
#include "sim/modbus/modbus_sim.h"

namespace {

using namespace kelm;
using namespace kelm::mbopc;
using Steady = std::chrono::steady_clock;

constexpr int kDevices = 10;
constexpr int kVariables = 200;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int cycles = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;

  sim::modbus_sim_options options;
  options.framing = sim::modbus_framing::rtu;
  options.turnaround = std::chrono::microseconds(0);
  for (int a = 2; a <= kDevices; ++a) options.more_slaves.push_back(a);
  auto device = std::make_unique<sim::modbus_sim_device>(options);
  sim::modbus_sim_device* slaves = device.get();
  auto pty = serial::Pty::create();
  if (!pty) {
    std::fprintf(stderr, "no pty\n");
    return 1;
  }
  serial::PtySimulator simulator(std::move(device), std::move(*pty));
  if (!simulator.start()) return 1;
  const std::string path = simulator.path();

  // The tree: one port, 10 devices, 200 type-2 variables at holding 0..199.
  com_port_table coms({1});
  config_node root;
  auto* port = static_cast<ser_port*>(root.add_child(make_node("serPort")));
  memory_storage stored;
  stored.write_text("name", "COM1");
  stored.write_number("baud", 115200);
  port->load(stored, load_context{&coms, true});
  for (int a = 1; a <= kDevices; ++a) {
    auto* d = static_cast<modbus_device*>(port->add_child(make_node("modbusDevice")));
    d->set_name("dev" + std::to_string(a));
    d->address = a;
    d->delay = 0;
    for (int r = 0; r < kVariables; ++r) {
      auto* v = static_cast<modbus_variable*>(d->add_child(make_node("modbusVariable")));
      v->set_name(d->make_child_name());
      v->read_func = 3;
      v->read_offset = r;
    }
  }
  prepare_runtime(root);
  std::size_t operations = 0;
  for (const auto& child : port->children()) {
    auto* d = static_cast<modbus_device*>(child.get());
    operations += d->operations().size();
    d->active_variables = kVariables;
    for (const auto& v : d->children()) static_cast<modbus_variable*>(v.get())->active = 1;
  }

  port->line = std::make_unique<serio>();
  if (!port->line->open(path)) {
    std::fprintf(stderr, "serio cannot open %s\n", path.c_str());
    return 1;
  }
  port->started = true;
  program_log log;  // not serving: lines cost nothing
  port_poller poller(*port, log, sysobj::systemClock(), {});

  poller.run_cycle();  // the line's settings, once
  slaves->clear_requests();
  poller.run_cycle();
  const std::vector<sim::modbus_request_record> one_cycle = slaves->requests();
  std::vector<double> mbopc_ms;
  for (int i = 0; i < cycles; ++i) {
    const auto start = Steady::now();
    poller.run_cycle();
    mbopc_ms.push_back(std::chrono::duration<double, std::milli>(Steady::now() - start).count());
  }
  // Each request waits at least the RTS-off correction after the previous
  // reply; libmodbus's master leaves no gap, so this part of the cycle is
  // the line's rule rather than a cost of the program.
  const std::chrono::microseconds gap(port->line->rts_off_correction());
  const double gap_ms = static_cast<double>(gap.count()) / 1000.0;
  port->line->close();

  // libmodbus's master with the same requests: back to back, and with the
  // same gap after each reply, waited out the way serio waits a short gap.
  modbus_t* ctx = modbus_new_rtu(path.c_str(), 115200, 'N', 8, 1);
  if (!ctx || modbus_connect(ctx) != 0) {
    std::fprintf(stderr, "libmodbus cannot open %s\n", path.c_str());
    return 1;
  }
  sysobj::Clock& clock = sysobj::systemClock();
  int failures = 0;
  std::uint16_t registers[125];
  auto libmodbus_cycles = [&](bool keep_gap) {
    std::vector<double> ms;
    for (int i = 0; i < cycles; ++i) {
      const auto start = Steady::now();
      for (const auto& r : one_cycle) {
        modbus_set_slave(ctx, r.slave);
        if (modbus_read_registers(ctx, r.start, r.count, registers) != r.count) ++failures;
        if (keep_gap) clock.preciseWaitUntil(clock.now() + gap);
      }
      ms.push_back(std::chrono::duration<double, std::milli>(Steady::now() - start).count());
    }
    return ms;
  };
  const std::vector<double> libmodbus_ms = libmodbus_cycles(false);
  const std::vector<double> libmodbus_gap_ms = libmodbus_cycles(true);
  modbus_close(ctx);
  modbus_free(ctx);
  simulator.stop();

  const double ours = median(mbopc_ms);
  const double theirs = median(libmodbus_ms);
  const double theirs_with_gaps = median(libmodbus_gap_ms);
  std::printf("one port, %d devices x %d variables, %d cycles\n", kDevices, kVariables, cycles);
  std::printf("read operations from grouping:   %zu\n", operations);
  std::printf("transactions in one cycle:       %zu (simulator's request log)\n", one_cycle.size());
  std::printf("mbopc cycle time (median):       %.2f ms\n", ours);
  std::printf("libmodbus same requests (median): %.2f ms (%d failures)\n", theirs, failures);
  std::printf("ratio mbopc / libmodbus:         %.2f\n", theirs > 0 ? ours / theirs : 0.0);
  std::printf("libmodbus with the same gaps:     %.2f ms (%zu x %.3f ms after the replies)\n",
              theirs_with_gaps, one_cycle.size(), gap_ms);
  std::printf("ratio mbopc / libmodbus with gaps (like for like): %.2f\n",
              theirs_with_gaps > 0 ? ours / theirs_with_gaps : 0.0);
  return one_cycle.size() == operations ? 0 : 1;
}
