// kelm-sim KIND [ARGS]: runs one of the built-in simulators so that other
// programs reach it like a device (a pty, or a TCP port for the controller).
#include <cstdio>
#include <cstring>

#ifdef KELM_SIM_BOOTLOADER
#include "sim/bootloader/bootloader_sim.h"
#endif
#ifdef KELM_SIM_CONTROLLER
#include "sim/controller/controller_sim.h"
#endif
#ifdef KELM_SIM_MODBUS
#include "sim/modbus/modbus_sim.h"
#endif
#ifdef KELM_SIM_RS485
#include "sim/rs485/instrument_line.h"
#endif
#ifdef KELM_SIM_UX4
#include "sim/ux4/ux4_sim.h"
#endif

namespace {

// One simulator kind: its command name, a line for the usage list and the entry that takes the
// shifted argv.
struct Kind {
  const char* name;
  const char* what;
  int (*run)(int, char**);
};

// Only kinds compiled in appear, in this order, both in usage and in the lookup.
constexpr Kind kKinds[] = {
#ifdef KELM_SIM_BOOTLOADER
    {"bootloader", "a controller with its boot loader (XMODEM firmware) on a pty",
     &kelm::sim::runBootloaderSimCommand},
#endif
#ifdef KELM_SIM_CONTROLLER
    {"controller", "a controller's service channel (TCP port 1200, pty, modem)",
     &kelm::sim::runControllerSimCommand},
#endif
#ifdef KELM_SIM_MODBUS
    {"modbus", "a Modbus RTU/ASCII slave on a pty", &kelm::sim::runModbusSimCommand},
#endif
#ifdef KELM_SIM_RS485
    {"rs485", "an RS-485 bus of instruments on a pty", &kelm::sim::runRs485SimCommand},
#endif
#ifdef KELM_SIM_UX4
    {"ux4", "a UX-4 adapter with eight channels of instruments on a pty",
     &kelm::sim::runUx4SimCommand},
#endif
};

int usage(std::FILE* out) {
  std::fputs("usage: kelm-sim KIND [ARGS]   (kelm-sim KIND --help for its arguments)\nkinds:\n",
             out);
  for (const Kind& k : kKinds) std::fprintf(out, "  %-11s %s\n", k.name, k.what);
  // Exit 0 when help was asked for on stdout, and 2 for a usage error on stderr.
  return out == stdout ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage(stderr);
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) return usage(stdout);
  for (const Kind& k : kKinds)
    if (std::strcmp(argv[1], k.name) == 0) return k.run(argc - 1, argv + 1);
  std::fprintf(stderr, "kelm-sim: unknown kind %s\n", argv[1]);
  return usage(stderr);
}
