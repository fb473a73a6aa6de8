// Prints how fast serio with the RTU codec polls libmodbus's RTU slave on a
// pty next to a libmodbus master against the same slave, and how much
// processor time serio spends while waiting for a device that never answers.
// The two masters take turns in rounds (each going first in every other
// round) so that both see the same machine load; the figures are
// percentiles of single transactions, and the ratios compare the two.
//
//   modbus_serio_bench [transactions per round] [rounds]
#include <modbus/modbus.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mbopc/modbus/modbus_operation.h"
#include "mbopc/modbus/serio.h"
#include "platform/serial/pty.h"
#include "sim/modbus/libmodbus_slave.h"

namespace {

using Steady = std::chrono::steady_clock;
using namespace kelm;

double micros(Steady::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Samples {
  std::vector<double> us;
  int failures = 0;
  double busy_us = 0;

  double percentile(double p) {
    if (us.empty()) return 0;
    std::sort(us.begin(), us.end());
    return us[static_cast<std::size_t>(p * static_cast<double>(us.size() - 1))];
  }
};

// Reads 10 holding registers `count` times.
void run_serio(const std::string& path, int count, Samples& out) {
  mbopc::serio io;
  mbopc::modbus_rtu_codec rtu;
  io.codec = &rtu;
  if (!io.open(path) || !io.set_params(115200, 8, 0, 0)) {
    std::fprintf(stderr, "serio cannot open %s (status %d)\n", path.c_str(), io.status());
    out.failures += count;
    return;
  }
  auto op = mbopc::modbus_operation::create(3);
  op.set_range(0, 10);
  mbopc::byte_vector request;
  op.encode_request(request, 1);
  mbopc::byte_vector reply;
  for (int i = 0; i < count; ++i) {
    const auto start = Steady::now();
    const bool ok = io.transact(request, reply, true) && op.decode_reply(reply, 1) == 0;
    const double took = micros(Steady::now() - start);
    out.us.push_back(took);
    out.busy_us += took;
    if (!ok) ++out.failures;
  }
}

void run_libmodbus(const std::string& path, int count, Samples& out) {
  modbus_t* ctx = modbus_new_rtu(path.c_str(), 115200, 'N', 8, 1);
  if (!ctx || modbus_connect(ctx) != 0) {
    std::fprintf(stderr, "libmodbus cannot open %s\n", path.c_str());
    if (ctx) modbus_free(ctx);
    out.failures += count;
    return;
  }
  modbus_set_slave(ctx, 1);
  std::uint16_t regs[10];
  for (int i = 0; i < count; ++i) {
    const auto start = Steady::now();
    const bool ok = modbus_read_registers(ctx, 0, 10, regs) == 10;
    const double took = micros(Steady::now() - start);
    out.us.push_back(took);
    out.busy_us += took;
    if (!ok) ++out.failures;
  }
  modbus_close(ctx);
  modbus_free(ctx);
}

double rate(const Samples& s) {
  return s.busy_us > 0 ? static_cast<double>(s.us.size()) / (s.busy_us / 1e6) : 0;
}

void print(const char* who, Samples& s) {
  std::printf(
      "  %-18s %8.0f transactions/s, median %7.1f us, p90 %7.1f us, p99 %8.1f us, max %8.1f us, "
      "%d failed\n",
      who, rate(s), s.percentile(0.5), s.percentile(0.9), s.percentile(0.99), s.percentile(1.0),
      s.failures);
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
  // A device delay of 0 as the poller sets it: each request also waits the
  // gap after the one before.
  io.set_delay(0);
  auto op = mbopc::modbus_operation::create(3);
  op.set_range(0, 10);
  mbopc::byte_vector request;
  op.encode_request(request, 1);
  mbopc::byte_vector reply;
  for (int round = 0; round < 3; ++round) {
    const double cpu0 = thread_cpu_seconds();
    const auto start = Steady::now();
    const bool ok = io.transact(request, reply, true);
    const double wall = micros(Steady::now() - start) / 1e6;
    const double cpu = thread_cpu_seconds() - cpu0;
    std::printf(
        "silent device: status %d%s after %.3f s, %.2f ms of processor time (%.3f%% of a core)\n",
        io.status(), ok ? " (unexpected reply)" : "", wall, cpu * 1e3, 100.0 * cpu / wall);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 500;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 4;
  auto slave = sim::libmodbus_rtu_slave::start(1);
  if (!slave) {
    std::fprintf(stderr, "cannot start the libmodbus slave\n");
    return 1;
  }
  std::printf(
      "read 10 holding registers from libmodbus's RTU slave on a pty (115200 8N1),\n"
      "%d rounds of %d transactions per master\n",
      rounds, count);
  Samples serio_samples;
  Samples libmodbus_samples;
  // Each master goes first in every other round, so neither always meets
  // the machine in the state the other one left it in.
  for (int round = 0; round < rounds; ++round) {
    if (round % 2 == 0) {
      run_serio(slave->path(), count, serio_samples);
      run_libmodbus(slave->path(), count, libmodbus_samples);
    } else {
      run_libmodbus(slave->path(), count, libmodbus_samples);
      run_serio(slave->path(), count, serio_samples);
    }
  }
  print("serio + rtu codec", serio_samples);
  print("libmodbus master", libmodbus_samples);
  const double base = rate(libmodbus_samples);
  std::printf("  serio / libmodbus: transactions/s ratio %.2f, p90 ratio %.2f, p99 ratio %.2f\n",
              base > 0 ? rate(serio_samples) / base : 0,
              serio_samples.percentile(0.9) / std::max(1e-9, libmodbus_samples.percentile(0.9)),
              serio_samples.percentile(0.99) / std::max(1e-9, libmodbus_samples.percentile(0.99)));
  slave->stop();
  run_silent();
  return 0;
}
