#pragma once
// Loopback addresses for tests whose servers must listen on a fixed port
// (the controller's service port 1200, which filelink always dials). Each
// address is derived from the process id, so two test runs at once (two
// clones, two build trees) use different ones; a test that still finds its
// address taken asks again with the next attempt number.
#include <unistd.h>

#include <cstdint>
#include <string>

namespace kelm::testing {

// The address for the `index`-th server of this process (0..249) on try
// `attempt`: 127.A.B.C with A in 32..231, never 127.0.0.x.
inline std::string loopbackAddress(int index, int attempt = 0) {
  std::uint32_t key = static_cast<std::uint32_t>(::getpid()) * 2654435761u +
                      static_cast<std::uint32_t>(attempt) * 40503u;
  key ^= key >> 15;
  const std::uint32_t a = 32 + key % 200;
  const std::uint32_t b = (key / 200) % 256;
  const std::uint32_t c = 1 + static_cast<std::uint32_t>(index) % 250;
  return "127." + std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c);
}

// Calls listen(address) with this process's addresses for `index` until
// one succeeds; returns that address, or an empty string when every
// attempt failed (a service listening on the port on 0.0.0.0, say).
template <typename Listen>
std::string listenOnLoopback(int index, Listen&& listen) {
  constexpr int kAttempts = 16;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string address = loopbackAddress(index, attempt);
    if (listen(address)) return address;
  }
  return {};
}

inline constexpr const char* kLoopbackTakenText =
    "the port is taken on every loopback address tried (does a service listen on it on "
    "0.0.0.0?)";

}  // namespace kelm::testing
