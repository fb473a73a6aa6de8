#pragma once
// The exchanges of the three instrument families on a selected channel.
// They run outside any lock; what they need from the channel's record comes
// in, what they learnt goes out.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "rs232opc/channels/write_frame.h"
#include "rs232opc/link/adapter_port.h"

namespace kelm::rs232 {

struct ChannelMode {
  int channel = 0;  // 0-7
  int type = 0;
  int speedIndex = 0;
};

// DV123: the 13 bytes of its answer (the echo first), or nothing.
std::optional<std::array<std::uint8_t, 13>> exchangeDv123(AdapterPort& port,
                                                          const ChannelMode& mode);

// Multi-channel family: the answers' data after the echo. When the second
// request of types 12-14 fails, the first answer still counts.
struct MultiAnswers {
  std::vector<std::uint8_t> first;
  std::vector<std::uint8_t> second;
  bool secondOk = false;
};
std::optional<MultiAnswers> exchangeMulti(AdapterPort& port, const ChannelMode& mode);

// DV306 family.
struct Dv306Request {
  bool identify = false;            // identification has not yet succeeded
  std::optional<WriteFrame> write;  // a frame due for sending
};
struct Dv306Outcome {
  bool identified = false;
  bool writeAccepted = false;
  std::optional<std::array<std::uint8_t, 21>> answer;  // the read, from its echo
};
Dv306Outcome exchangeDv306(AdapterPort& port, const ChannelMode& mode, const Dv306Request& request);

}  // namespace kelm::rs232
