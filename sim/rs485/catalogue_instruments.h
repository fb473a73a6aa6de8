#pragma once
// Instruments of the known types on the simulated bus: every parameter of a
// type's rows, at the addresses and index bytes the instrument answers on for
// reads and for writes, with a plausible value in the
// parameter's bus format (numbers per codec, texts last character first,
// time fields, counter and timer values, relay values in tenths).
#include "sim/rs485/instrument_bus.h"

namespace kelm::sim {

// false for a type code the simulator does not know.
bool addCatalogueInstrument(InstrumentBus& bus, int type, int address, bool address11);

}  // namespace kelm::sim
