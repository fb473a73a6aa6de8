#pragma once
// Socket activation: when systemd starts the server for a client it hands
// over the listening socket (LISTEN_PID, LISTEN_FDS, descriptors from 3 on).
#include <optional>

namespace kelm::opcframe {

// The first handed-over descriptor when the hand-over is meant for this
// process and is a listening stream socket; it is made close-on-exec and
// the variables are removed so children do not take them for theirs.
// Nothing otherwise (then the endpoint opens its own socket).
std::optional<int> adoptListeningSocket();

}  // namespace kelm::opcframe
