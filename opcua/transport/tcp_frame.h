#pragma once
// UA-TCP framing: the 8-byte message header, Hello/Acknowledge/Error bodies
// and the splitting of a secure-channel message into chunks. Pure: bytes in,
// records out.
#include <cstdint>
#include <string>
#include <string_view>

#include "opcua/encoding/types.h"

namespace kelm::opcua::tcp {

inline constexpr std::size_t kHeaderSize = 8;
// Secure channel id + token id + sequence number + request id.
inline constexpr std::size_t kSymmetricOverhead = kHeaderSize + 16;
inline constexpr std::size_t kMaxEndpointUrl = 4096;
inline constexpr std::uint32_t kMinBufferSize = 8192;
inline constexpr std::string_view kPolicyNone = "http://opcfoundation.org/UA/SecurityPolicy#None";

// Empties a connection buffer. One that grew for a large message gives its
// memory back, so an idle connection holds little whatever it once carried.
inline void emptyBuffer(std::string& buffer) {
  constexpr std::size_t kKeptCapacity = 256 * 1024;
  if (buffer.capacity() > kKeptCapacity)
    std::string().swap(buffer);
  else
    buffer.clear();
}

struct Limits {
  std::uint32_t receiveBufferSize = 65536;
  std::uint32_t sendBufferSize = 65536;
  std::uint32_t maxMessageSize = 16u << 20;  // 0 = no limit
  std::uint32_t maxChunkCount = 512;         // 0 = no limit
};

struct Hello {
  std::uint32_t protocolVersion = 0;
  Limits limits;
  std::string endpointUrl;
};

struct FrameHeader {
  char type[3] = {0, 0, 0};
  char chunk = 0;  // 'F' final, 'C' intermediate, 'A' abort
  std::uint32_t size = 0;
  bool is(std::string_view t) const { return std::string_view(type, 3) == t; }
};

enum class Peek { Incomplete, Frame, Invalid };

// Looks at the start of `buffer`: Frame when a whole frame of at most
// `maxFrame` bytes is there, Incomplete when more bytes are needed, Invalid
// (with the status to answer) otherwise.
Peek peekFrame(std::string_view buffer, std::uint32_t maxFrame, FrameHeader& out,
               StatusCode& error);

void appendHello(std::string& out, const Hello& hello);
bool parseHello(std::string_view body, Hello& out);
void appendAck(std::string& out, std::uint32_t version, const Limits& limits);
bool parseAck(std::string_view body, std::uint32_t& version, Limits& out);
void appendError(std::string& out, StatusCode code, std::string_view reason);
bool parseError(std::string_view body, StatusCode& code, std::string& reason);

// Appends `body` as symmetric chunks ("MSG" or "CLO") of at most
// `sendBufferSize` bytes each; `sequence` is the last sequence number used
// and is advanced per chunk.
void appendChunks(std::string& out, std::string_view type, std::uint32_t channelId,
                  std::uint32_t tokenId, std::uint32_t& sequence, std::uint32_t requestId,
                  std::string_view body, std::uint32_t sendBufferSize);

// An asymmetric ("OPN") chunk with SecurityPolicy None.
void appendOpenChunk(std::string& out, std::uint32_t channelId, std::uint32_t& sequence,
                     std::uint32_t requestId, std::string_view body);

}  // namespace kelm::opcua::tcp
