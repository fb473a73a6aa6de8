#pragma once
// Server mode with a window: the GUI event loop runs on the main thread
// until the server stops (the last client left, a termination signal), then
// returns so the frame shuts down in order.
#include "opcframe/frame/server_frame.h"

namespace kelm::opcframe {

// Runs QApplication's loop until the frame's quit; the loop's exit code.
int runUntilServerStops(ServerFrame& frame);

}  // namespace kelm::opcframe
