#pragma once
// Turns the instruments' answers into tag updates, one per tag of the
// channel's set in its order of creation. Pure: bytes in, updates out.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "opcframe/toolkit/toolkit.h"

namespace kelm::rs232 {

// What an answer does to one tag: a new value, a new quality, or both;
// what is empty stays as it was.
struct TagUpdate {
  std::optional<double> value;
  std::optional<opc::Quality> quality;

  friend bool operator==(const TagUpdate&, const TagUpdate&) = default;
};

// DV123: the 13 received bytes (the echo 0x55 and four 3-byte values).
std::vector<TagUpdate> decodeDv123(std::span<const std::uint8_t> answer);

// DV306 family: the 21-byte read answer, counted from its 3-byte echo.
std::vector<TagUpdate> decodeDv306(std::span<const std::uint8_t> answer);

// Multi-channel family: the answers' data after the echo of the request.
// `second` is the second answer of types 12-14 (its words read 0xBBBB when
// that request failed; secondOk tells). dividerIndex is the channel's
// divider setting (type 14).
struct MultiAnswer {
  std::span<const std::uint8_t> first;
  std::span<const std::uint8_t> second;
  bool secondOk = false;
  int dividerIndex = 1;
};
std::vector<TagUpdate> decodeMulti(int type, const MultiAnswer& answer);

}  // namespace kelm::rs232
