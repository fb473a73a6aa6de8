#pragma once
// What every server's main does before the frame runs: answering --help,
// finding its own path, and the environment the frame registers it with.
#include <string>

#include "opcframe/frame/endpoint_setting.h"
#include "opcframe/frame/registration.h"
#include "opcframe/frame/server_frame.h"

namespace kelm::opcframe {

// Whether an argument asks for help ("--help" or "-h").
bool wantsHelp(int argc, const char* const* argv);

// The absolute path of the running program; argv0 when it cannot be had.
std::string programPath(const char* argv0);

// The frame's environment: the program's path, registrations kept in
// `classes`, and systemd units that listen where the endpoint does.
FrameEnvironment programEnvironment(const ServerProfile& profile, const EndpointSetting& endpoint,
                                    ClassStore& classes, const char* argv0);

}  // namespace kelm::opcframe
