#include "rs232opc/app/simulators.h"

#ifdef KELM_RS232_UX4_SIMULATOR
#include "sim/ux4/ux4_sim.h"
#endif

namespace kelm::rs232 {

void registerSimulators() {
#ifdef KELM_RS232_UX4_SIMULATOR
  // "sim:ux4?...": the UX-4 adapter with its channels of instruments.
  sim::registerUx4Simulator();
#endif
}

}  // namespace kelm::rs232
