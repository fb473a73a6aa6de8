#pragma once
// One request being served: where it came from, its decoded header, its
// session (for services that need one) and the reader positioned at the
// service's own fields.
#include "opcua/server/server.h"

namespace kelm::opcua {

struct Server::Request {
  ServerChannel& channel;
  std::uint32_t requestId;
  Reader& r;
  RequestHeader header;
  Session* session;
  const Now& now;
  bool answered = false;
};

// Writes an array of status codes and an empty diagnostics array.
inline void writeResults(Writer& w, const std::vector<StatusCode>& results) {
  w.arrayLength(results.size());
  for (auto s : results) w.status(s);
  w.arrayLength(0);
}

}  // namespace kelm::opcua
