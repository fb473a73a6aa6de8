#pragma once
// The kelm-opc command: browse, read, write and watch items of any opc.tcp
// server, in the spirit of mbpoll.
#include <cstdio>

namespace kelm::opcua::cli {

// Exit codes: 0 done, 1 the server could not be reached or refused,
// 2 usage error, 3 an operation answered a bad status.
int runKelmOpc(int argc, char** argv, std::FILE* out, std::FILE* err);

}  // namespace kelm::opcua::cli
