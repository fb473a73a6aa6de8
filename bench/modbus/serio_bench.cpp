// Prints how fast serio with the RTU codec polls libmodbus's RTU slave on a
// pty next to a libmodbus master against the same slave, and how much
// processor time serio spends while waiting for a device that never answers.
//
//   modbus_serio_bench [transactions]
#include <modbus/modbus.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mbopc/modbus/modbus_operation.h"
#include "mbopc/modbus/serio.h"
#include "platform/serial/pty.h"
#include "sim/modbus/libmodbus_slave.h"

namespace {

using Steady = std::chrono::steady_clock;
using namespace kelm;

double seconds_since(Steady::time_point start) {
  return std::chrono::duration<double>(Steady::now() - start).count();
}

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Reads 10 holding registers `count` times; returns transactions per second.
double run_serio(const std::string& path, int count, double& wire_wait) {
  mbopc::serio io;
  mbopc::modbus_rtu_codec rtu;
  io.codec = &rtu;
  if (!io.open(path) || !io.set_params(115200, 8, 0, 0)) {
    std::fprintf(stderr, "serio cannot open %s (status %d)\n", path.c_str(), io.status());
    return 0;
  }
  auto op = mbopc::modbus_operation::create(3);
  op.set_range(0, 10);
  mbopc::byte_vector request;
  op.encode_request(request, 1);
  mbopc::byte_vector reply;
  int failures = 0;
  // Transmission and reception times as serio logs them.
  long transmit_us = 0;
  long receive_us = 0;
  io.set_log([&](std::string_view line) {
    const auto open = line.find("заняла ");
    if (open != std::string_view::npos) transmit_us += std::atol(line.data() + open + 13);
    const auto took = line.find("занял ");
    if (took != std::string_view::npos) receive_us += std::atol(line.data() + took + 11);
  });
  const auto start = Steady::now();
  for (int i = 0; i < count; ++i) {
    if (!io.transact(request, reply, true) || op.decode_reply(reply, 1) != 0) ++failures;
  }
  const double elapsed = seconds_since(start);
  std::printf("  serio phases: transmit %.1f us, reception %.1f us on average\n",
              static_cast<double>(transmit_us) / count, static_cast<double>(receive_us) / count);
  // serio holds each request until its computed end on the wire (frame + 1
  // character): real time on a real line, pure waiting on a pty.
  wire_wait = static_cast<double>(io.character_ticks()) * 9 / 1e9;
  if (failures) std::printf("  serio: %d failed transactions\n", failures);
  return count / elapsed;
}

double run_libmodbus(const std::string& path, int count) {
  modbus_t* ctx = modbus_new_rtu(path.c_str(), 115200, 'N', 8, 1);
  if (!ctx || modbus_connect(ctx) != 0) {
    std::fprintf(stderr, "libmodbus cannot open %s\n", path.c_str());
    if (ctx) modbus_free(ctx);
    return 0;
  }
  modbus_set_slave(ctx, 1);
  std::uint16_t regs[10];
  int failures = 0;
  const auto start = Steady::now();
  for (int i = 0; i < count; ++i) {
    if (modbus_read_registers(ctx, 0, 10, regs) != 10) ++failures;
  }
  const double elapsed = seconds_since(start);
  modbus_close(ctx);
  modbus_free(ctx);
  if (failures) std::printf("  libmodbus: %d failed transactions\n", failures);
  return count / elapsed;
}

void run_silent() {
  auto pty = serial::Pty::create();
  if (!pty) {
    std::fprintf(stderr, "no pty\n");
    return;
  }
  mbopc::serio io;
  mbopc::modbus_rtu_codec rtu;
  io.codec = &rtu;
  if (!io.open(pty->path())) return;
  auto op = mbopc::modbus_operation::create(3);
  op.set_range(0, 10);
  mbopc::byte_vector request;
  op.encode_request(request, 1);
  mbopc::byte_vector reply;
  for (int round = 0; round < 3; ++round) {
    const double cpu0 = thread_cpu_seconds();
    const auto start = Steady::now();
    const bool ok = io.transact(request, reply, true);
    const double wall = seconds_since(start);
    const double cpu = thread_cpu_seconds() - cpu0;
    std::printf(
        "silent device: status %d%s after %.3f s wall, %.2f ms processor (%.2f%% of a core)\n",
        io.status(), ok ? " (unexpected reply)" : "", wall, cpu * 1e3, 100.0 * cpu / wall);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
  auto slave = sim::libmodbus_rtu_slave::start(1);
  if (!slave) {
    std::fprintf(stderr, "cannot start the libmodbus slave\n");
    return 1;
  }
  std::printf("read 10 holding registers, %d transactions each, pty at 115200 8N1\n", count);
  double wire_wait = 0;
  for (int round = 0; round < 2; ++round) {
    const double serio_rate = run_serio(slave->path(), count, wire_wait);
    const double libmodbus_rate = run_libmodbus(slave->path(), count);
    std::printf(
        "  serio+rtu codec: %8.0f transactions/s (%.1f us each, %.1f us of it the "
        "request's computed wire time)\n",
        serio_rate, 1e6 / serio_rate, wire_wait * 1e6);
    std::printf("  libmodbus master: %7.0f transactions/s (%.1f us each)\n", libmodbus_rate,
                1e6 / libmodbus_rate);
    std::printf("  serio without the wire-time wait: %.1f us each\n",
                1e6 / serio_rate - wire_wait * 1e6);
  }
  slave->stop();
  run_silent();
  return 0;
}
