/*
 * Encodes and decodes UA-TCP frames. peekFrame checks the 8-byte header of buffered input before
 * any frame is consumed, and the parse functions read Hello, Acknowledge and Error bodies through
 * a Reader whose ok() reports a read past the end. The append functions write whole frames onto
 * the end of an output string. Frames whose length is not known in advance are written with a size
 * of 0 first, and that size is patched once the body is in place.
 */
#include "opcua/transport/tcp_frame.h"

#include "opcua/encoding/binary.h"
#include "opcua/encoding/status.h"

namespace kelm::opcua::tcp {

namespace {

bool knownType(std::string_view t) {
  return t == "HEL" || t == "ACK" || t == "ERR" || t == "OPN" || t == "MSG" || t == "CLO" ||
         t == "RHE";
}

void appendHeader(std::string& out, std::string_view type, char chunk, std::uint32_t size) {
  out.append(type);
  out.push_back(chunk);
  Writer(out).u32(size);
}

}  // namespace

// The header fields are stored in out before any check, then validated in order: type, chunk kind,
// size. Size is checked before completeness, so an oversized frame is refused from its first 8
// bytes instead of being buffered. For example, a declared size of 70000 with maxFrame 65536 gives
// BadTcpMessageTooLarge even while the rest is still unread.
Peek peekFrame(std::string_view buffer, std::uint32_t maxFrame, FrameHeader& out,
               StatusCode& error) {
  if (buffer.size() < kHeaderSize) return Peek::Incomplete;
  Reader r(buffer);
  auto type = r.bytes(3);
  out.type[0] = type[0];
  out.type[1] = type[1];
  out.type[2] = type[2];
  out.chunk = static_cast<char>(r.u8());
  out.size = r.u32();
  if (!knownType(type)) {
    error = status::BadTcpMessageTypeInvalid;
    return Peek::Invalid;
  }
  if (out.chunk != 'F' && out.chunk != 'C' && out.chunk != 'A') {
    error = status::BadTcpMessageTypeInvalid;
    return Peek::Invalid;
  }
  // A declared size below 8 could not even hold the header it sits in.
  if (out.size < kHeaderSize || out.size > maxFrame) {
    error = status::BadTcpMessageTooLarge;
    return Peek::Invalid;
  }
  if (buffer.size() < out.size) return Peek::Incomplete;
  return Peek::Frame;
}

void appendHello(std::string& out, const Hello& hello) {
  std::size_t start = out.size();
  // The size field follows the 3 type bytes and the chunk byte, hence start + 4. The patched value
  // counts the header as well as the body.
  appendHeader(out, "HEL", 'F', 0);
  Writer w(out);
  w.u32(hello.protocolVersion);
  w.u32(hello.limits.receiveBufferSize);
  w.u32(hello.limits.sendBufferSize);
  w.u32(hello.limits.maxMessageSize);
  w.u32(hello.limits.maxChunkCount);
  w.string(hello.endpointUrl);
  w.patchU32(start + 4, static_cast<std::uint32_t>(out.size() - start));
}

bool parseHello(std::string_view body, Hello& out) {
  Reader r(body);
  out.protocolVersion = r.u32();
  out.limits.receiveBufferSize = r.u32();
  out.limits.sendBufferSize = r.u32();
  out.limits.maxMessageSize = r.u32();
  out.limits.maxChunkCount = r.u32();
  // The length is read signed and bounded before any bytes are taken, so a negative or huge value
  // is refused without reading. The r.ok() after bytes() catches a body shorter than it declares.
  std::int32_t urlLength = r.i32();
  if (!r.ok() || urlLength < 0 || static_cast<std::size_t>(urlLength) > kMaxEndpointUrl)
    return false;
  out.endpointUrl = std::string(r.bytes(static_cast<std::size_t>(urlLength)));
  return r.ok();
}

void appendAck(std::string& out, std::uint32_t version, const Limits& limits) {
  // 28 is the 8-byte header plus five 4-byte fields.
  appendHeader(out, "ACK", 'F', 28);
  Writer w(out);
  w.u32(version);
  w.u32(limits.receiveBufferSize);
  w.u32(limits.sendBufferSize);
  w.u32(limits.maxMessageSize);
  w.u32(limits.maxChunkCount);
}

bool parseAck(std::string_view body, std::uint32_t& version, Limits& out) {
  Reader r(body);
  version = r.u32();
  out.receiveBufferSize = r.u32();
  out.sendBufferSize = r.u32();
  out.maxMessageSize = r.u32();
  out.maxChunkCount = r.u32();
  return r.ok();
}

void appendError(std::string& out, StatusCode code, std::string_view reason) {
  std::size_t start = out.size();
  appendHeader(out, "ERR", 'F', 0);
  Writer w(out);
  w.u32(code);
  w.string(reason);
  w.patchU32(start + 4, static_cast<std::uint32_t>(out.size() - start));
}

bool parseError(std::string_view body, StatusCode& code, std::string& reason) {
  Reader r(body);
  code = r.u32();
  reason = r.string();
  return r.ok();
}

void appendChunks(std::string& out, std::string_view type, std::uint32_t channelId,
                  std::uint32_t tokenId, std::uint32_t& sequence, std::uint32_t requestId,
                  std::string_view body, std::uint32_t sendBufferSize) {
  // This is the payload each chunk can hold after the 24 bytes of header and symmetric fields.
  // With sendBufferSize 65536, room is 65512, so a 100000-byte body goes out as a 65512-byte 'C'
  // chunk and a 34488-byte 'F' chunk.
  std::size_t room = sendBufferSize - kSymmetricOverhead;
  std::size_t offset = 0;
  // A do-while loop is used so that an empty body still produces one final chunk.
  do {
    std::size_t part = std::min(room, body.size() - offset);
    bool last = offset + part == body.size();
    appendHeader(out, type, last ? 'F' : 'C',
                 static_cast<std::uint32_t>(kSymmetricOverhead + part));
    Writer w(out);
    w.u32(channelId);
    w.u32(tokenId);
    // Pre-increment is used because sequence holds the last number used. Each chunk takes the next
    // number, and the caller's counter ends on the number of the last chunk sent.
    w.u32(++sequence);
    w.u32(requestId);
    out.append(body.substr(offset, part));
    offset += part;
  } while (offset < body.size());
}

void appendOpenChunk(std::string& out, std::uint32_t channelId, std::uint32_t& sequence,
                     std::uint32_t requestId, std::string_view body) {
  std::size_t start = out.size();
  appendHeader(out, "OPN", 'F', 0);
  Writer w(out);
  w.u32(channelId);
  w.string(kPolicyNone);
  w.nullString();  // sender certificate
  w.nullString();  // receiver certificate thumbprint
  w.u32(++sequence);
  w.u32(requestId);
  out.append(body);
  w.patchU32(start + 4, static_cast<std::uint32_t>(out.size() - start));
}

}  // namespace kelm::opcua::tcp
