/*
 * Drives the simulator's RTU side with the mbpoll command-line master, run through a shell against
 * a pseudo-terminal. It reads holding and input registers and writes two holding registers. The
 * test is skipped when mbpoll is missing.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/serial/pty_simulator.h"
#include "sim/modbus/modbus_sim.h"

namespace kelm::sim {
namespace {

std::string run_command(const std::string& command, int& status) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) {
    status = -1;
    return out;
  }
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  // pclose returns the command's wait status, so 0 means a clean exit.
  status = ::pclose(pipe);
  return out;
}

// mbpoll (libmodbus inside) as an independent master against the
// simulator's RTU side on a pty.
TEST(MbpollAgainstSimulator, ReadsAndWritesHoldingRegisters) {
  int status = 0;
  run_command("command -v mbpoll >/dev/null 2>&1", status);
  if (status != 0) {
    std::fprintf(stderr, "mbpoll is not installed: skipped\n");
    std::_Exit(77);
  }

  modbus_sim_options options;
  options.slave = 9;
  options.turnaround = std::chrono::microseconds(0);
  auto device = std::make_unique<modbus_sim_device>(options);
  // The pointer is taken before the device moves into the simulator, which owns it from then on.
  modbus_sim_device* sim = device.get();
  auto pty = serial::Pty::create();
  ASSERT_TRUE(pty.has_value());
  serial::PtySimulator simulator(std::move(device), std::move(*pty));
  ASSERT_TRUE(simulator.start());

  const std::string base = "mbpoll -m rtu -a 9 -b 19200 -P none -0 -1 -o 1 " + simulator.path();
  const std::string read = run_command(base + " -t 4 -r 30 -c 3 2>&1", status);
  EXPECT_EQ(status, 0) << read;
  // Holding register i starts at i and input register i at 0x1000 + i, so these lines show that
  // the addresses mbpoll sends are zero-based.
  EXPECT_NE(read.find("[30]: \t30"), std::string::npos) << read;
  EXPECT_NE(read.find("[32]: \t32"), std::string::npos) << read;

  const std::string input = run_command(base + " -t 3:hex -r 5 -c 1 2>&1", status);
  EXPECT_EQ(status, 0) << input;
  EXPECT_NE(input.find("[5]: \t0x1005"), std::string::npos) << input;

  const std::string write = run_command(base + " -t 4 -r 40 2>&1 -- 4321 65534", status);
  EXPECT_EQ(status, 0) << write;
  // The simulator is stopped before the tables are read, so its serving thread no longer touches
  // them.
  simulator.stop();
  EXPECT_EQ(sim->model().holding[40], 4321);
  // 65534 is 0xFFFE.
  EXPECT_EQ(sim->model().holding[41], 0xFFFE);
}

}  // namespace
}  // namespace kelm::sim
