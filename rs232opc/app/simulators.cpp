#include "rs232opc/app/simulators.h"

#include "platform/serial/sim_device.h"

namespace kelm::rs232 {

void registerSimulators() {
  // Simulator kinds are registered here with serial::registerSimulator, each
  // from its own library; the program itself does not depend on any.
}

}  // namespace kelm::rs232
