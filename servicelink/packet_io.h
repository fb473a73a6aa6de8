#pragma once
// The packet primitives each form of the service channel offers to the
// sequences both forms share (command replies, the file write's packet
// layout, block change-over and closing). A form keeps its own failure
// handling inside these primitives: filelink's returns counts, the
// configurator's ends the operation on a link failure or an abort.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "servicelink/packets.h"

namespace kelm::servicelink {

class PacketIo {
 public:
  // The packet buffer (kPacketBufferSize bytes).
  virtual std::span<std::uint8_t> packetBuffer() = 0;
  // Bytes received into the buffer at `offset` (0 = nothing came in time,
  // negative = a receive failure).
  virtual int receiveInto(std::size_t offset, int n) = 0;
  virtual void sendControlPacket(std::uint16_t code, std::uint16_t number) = 0;
  // A repeat request (code 20) came where a packet header was awaited.
  virtual void answerRepeat() = 0;
  virtual void purgeLink() = 0;
  virtual void pause(std::chrono::milliseconds duration) = 0;

  // The header at the start of the buffer.
  PacketHeader bufferedHeader() {
    return decodeHeader(
        std::span<const std::uint8_t, kHeaderSize>(packetBuffer().first<kHeaderSize>()));
  }
  // A 6-byte answer decoded; nothing when another count came.
  std::optional<ControlPacket> receiveControlPacket(int& count) {
    count = receiveInto(0, static_cast<int>(kControlSize));
    if (count != static_cast<int>(kControlSize)) return std::nullopt;
    return decodeControl(packetBuffer().first(kControlSize));
  }

 protected:
  virtual ~PacketIo() = default;
};

}  // namespace kelm::servicelink
