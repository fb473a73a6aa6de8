#pragma once
// The one place where in-process simulators join the program: a port named
// "sim:<kind>?<options>" opens the simulator registered under <kind>.
namespace kelm::rs232 {

// Registers the simulators this program offers; called once at start.
void registerSimulators();

}  // namespace kelm::rs232
