#pragma once
// What every server program's main gives its frame: the program's own path
// (the command line of the service unit /r writes), where class
// registrations are kept, and the systemd units named after the program on
// the endpoint the server will listen on.
#include <optional>
#include <string>
#include <vector>

#include "opcframe/frame/endpoint_setting.h"
#include "opcframe/frame/registration.h"
#include "opcframe/frame/server_frame.h"
#include "opcframe/frame/server_profile.h"

namespace kelm::opcframe {

// Whether an argument asks for help ("--help" or "-h").
bool wantsHelp(int argc, const char* const* argv);

// The command line's "--port N" and "--address A" over `profile`'s stored
// endpoint setting; a bad value is also reported on standard error as
// "<program>: <problem>" (the caller then ends with exit code 2).
EndpointArguments serverEndpointArguments(const ServerProfile& profile, int argc,
                                          const char* const* argv);

// The arguments the frame is left with (the program's name first, as in
// EndpointArguments::rest), joined into one command line without the name;
// "--trace" is taken out and reported in `trace` when it is given.
std::string frameCommandLine(const std::vector<std::string>& arguments, bool* trace = nullptr);

// The absolute path of the running executable, or `argv0` when the system
// cannot tell.
std::string runningProgramPath(const char* argv0);

// The environment of `profile`'s program started as `argv0`: registrations
// go to `classes`, the units "kelm-<program>" listen on `override` (the
// command line's --address/--port) or else on the stored endpoint setting.
FrameEnvironment programEnvironment(const ServerProfile& profile, ClassStore& classes,
                                    const std::optional<EndpointSetting>& override,
                                    const char* argv0);

}  // namespace kelm::opcframe
