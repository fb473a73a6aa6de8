/*
 * Runs the controller simulator's command line, with the program name forced to "controller".
 */
#include "sim/controller/controller_sim.h"

int main(int argc, char** argv) {
  argv[0] = const_cast<char*>("controller");
  return kelm::sim::runControllerSimCommand(argc, argv);
}
