/*
 * Implements the helpers declared in types.h and status.h: the NodeId hash used by unordered
 * containers, hex conversion, the text form of a NodeId and its parser, and status code names.
 * parseNodeId reads back each form that toString writes, with Guid and Opaque bytes going through
 * toHex and fromHex, so changing one text form needs the same change in the other. None of these
 * functions keep state between calls.
 */
#include <charconv>
#include <cstdio>
#include <functional>

#include "opcua/encoding/status.h"
#include "opcua/encoding/types.h"

namespace kelm::opcua {

// Mixes the hashed numeric part with ns shifted to bit 20 and kind shifted to bit 28; for example,
// ns=2 i=85 gives hash(85) ^ 0x200000 ^ 0. Text is mixed in only for non-numeric kinds. Ids that
// are equal under operator== always have equal fields, so they still hash alike.
std::size_t NodeIdHash::operator()(const NodeId& id) const {
  std::size_t h = std::hash<std::uint32_t>()(id.numeric) ^ (std::size_t{id.ns} << 20) ^
                  (static_cast<std::size_t>(id.kind) << 28);
  if (id.kind != NodeId::Kind::Numeric) h ^= std::hash<std::string>()(id.text);
  return h;
}

// Each byte becomes two digits, high nibble first, so 0xA5 gives "a5". The cast to unsigned char
// stops bytes above 0x7F from turning into negative indexes into kDigits where char is signed.
std::string toHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

// Parses two characters at a time with from_chars in base 16, which accepts upper- and lower-case
// digits. The ptr check rejects a pair such as "a-", where only the first character is a digit.
// Empty text returns true with out empty. On failure, out keeps the bytes decoded before the bad
// pair.
bool fromHex(std::string_view text, std::string& out) {
  if (text.size() % 2) return false;
  out.clear();
  for (std::size_t i = 0; i < text.size(); i += 2) {
    unsigned v = 0;
    auto r = std::from_chars(text.data() + i, text.data() + i + 2, v, 16);
    if (r.ec != std::errc() || r.ptr != text.data() + i + 2) return false;
    out.push_back(static_cast<char>(v));
  }
  return true;
}

// Namespace 0 gets no prefix, so ns=0 i=85 prints as "i=85". Guid and Opaque bytes print as
// lower-case hex in stored order. The return after the switch is reached only for a kind outside
// the four enumerators, and it gives just the prefix.
std::string toString(const NodeId& id) {
  std::string out;
  if (id.ns != 0) out = "ns=" + std::to_string(id.ns) + ";";
  switch (id.kind) {
    case NodeId::Kind::Numeric:
      return out + "i=" + std::to_string(id.numeric);
    case NodeId::Kind::String:
      return out + "s=" + id.text;
    case NodeId::Kind::Guid:
      return out + "g=" + toHex(id.text);
    case NodeId::Kind::Opaque:
      return out + "b=" + toHex(id.text);
  }
  return out;
}

// For example, "ns=1;s=Line1/Temp" finds ';' at 4 and reads ns 1 from "1". It then drops five
// characters, leaving "s=Line1/Temp", and keeps "Line1/Temp" as the text. Without a prefix the
// namespace stays 0, and "ns=0;i=5" is also accepted.
bool parseNodeId(std::string_view text, NodeId& out) {
  NodeId id;
  if (text.starts_with("ns=")) {
    auto semi = text.find(';');
    if (semi == std::string_view::npos) return false;
    unsigned ns = 0;
    // The namespace digits must fill everything between "ns=" and ';' and fit in 16 bits, so
    // "ns=;i=1", "ns=1x;i=1" and "ns=70000;i=1" all fail.
    auto r = std::from_chars(text.data() + 3, text.data() + semi, ns);
    if (r.ec != std::errc() || r.ptr != text.data() + semi || ns > 0xFFFF) return false;
    id.ns = static_cast<std::uint16_t>(ns);
    text.remove_prefix(semi + 1);
  }
  if (text.size() < 2 || text[1] != '=') return false;
  std::string_view rest = text.substr(2);
  switch (text[0]) {
    case 'i': {
      std::uint32_t n = 0;
      auto r = std::from_chars(rest.data(), rest.data() + rest.size(), n);
      // from_chars reports out of range above 4294967295, so "i=4294967296" fails, and trailing
      // characters fail through the ptr check.
      if (r.ec != std::errc() || r.ptr != rest.data() + rest.size() || rest.empty()) return false;
      id.numeric = n;
      break;
    }
    // "s=" with nothing after it is accepted and gives an empty String id; "b=" does the same for
    // Opaque.
    case 's':
      id.kind = NodeId::Kind::String;
      id.text = std::string(rest);
      break;
    case 'g':
      id.kind = NodeId::Kind::Guid;
      // A Guid needs exactly 32 hex digits, which decode to the 16 bytes the Guid kind holds.
      if (!fromHex(rest, id.text) || id.text.size() != 16) return false;
      break;
    case 'b':
      id.kind = NodeId::Kind::Opaque;
      if (!fromHex(rest, id.text)) return false;
      break;
    default:
      return false;
  }
  // out is assigned only here, so a failed parse leaves the caller's NodeId untouched.
  out = std::move(id);
  return true;
}

namespace status {

std::string name(StatusCode s) {
  struct Entry {
    StatusCode code;
    const char* text;
  };
  // The table is searched in order and the first match wins. It covers only part of status.h, and
  // every other code falls through to the hex form below.
  static constexpr Entry kNames[] = {
      {Good, "Good"},
      {Uncertain, "Uncertain"},
      {Bad, "Bad"},
      {BadTimeout, "BadTimeout"},
      {BadServiceUnsupported, "BadServiceUnsupported"},
      {BadNothingToDo, "BadNothingToDo"},
      {BadTooManyOperations, "BadTooManyOperations"},
      {BadDecodingError, "BadDecodingError"},
      {BadSessionIdInvalid, "BadSessionIdInvalid"},
      {BadIdentityTokenInvalid, "BadIdentityTokenInvalid"},
      {BadUserAccessDenied, "BadUserAccessDenied"},
      {BadSessionNotActivated, "BadSessionNotActivated"},
      {BadSubscriptionIdInvalid, "BadSubscriptionIdInvalid"},
      {BadNoCommunication, "BadNoCommunication"},
      {BadWaitingForInitialData, "BadWaitingForInitialData"},
      {BadNodeIdUnknown, "BadNodeIdUnknown"},
      {BadAttributeIdInvalid, "BadAttributeIdInvalid"},
      {BadNotReadable, "BadNotReadable"},
      {BadNotWritable, "BadNotWritable"},
      {BadTypeMismatch, "BadTypeMismatch"},
      {BadConfigurationError, "BadConfigurationError"},
      {BadNotConnected, "BadNotConnected"},
      {BadDeviceFailure, "BadDeviceFailure"},
      {BadSensorFailure, "BadSensorFailure"},
      {BadOutOfService, "BadOutOfService"},
      {BadTooManySessions, "BadTooManySessions"},
      {BadNoSubscription, "BadNoSubscription"},
      {BadTooManyPublishRequests, "BadTooManyPublishRequests"},
      {BadTcpMessageTooLarge, "BadTcpMessageTooLarge"},
      {BadTcpEndpointUrlInvalid, "BadTcpEndpointUrlInvalid"},
      {BadTcpMessageTypeInvalid, "BadTcpMessageTypeInvalid"},
      {BadSecureChannelIdInvalid, "BadSecureChannelIdInvalid"},
      {BadCommunicationError, "BadCommunicationError"},
      {BadMonitoredItemIdInvalid, "BadMonitoredItemIdInvalid"},
      {BadContinuationPointInvalid, "BadContinuationPointInvalid"},
      {BadWriteNotSupported, "BadWriteNotSupported"},
      {BadIndexRangeInvalid, "BadIndexRangeInvalid"},
      {BadResponseTooLarge, "BadResponseTooLarge"},
      {BadEncodingLimitsExceeded, "BadEncodingLimitsExceeded"},
      {BadRequestInterrupted, "BadRequestInterrupted"},
      {BadTooManyMonitoredItems, "BadTooManyMonitoredItems"},
      {BadCertificateInvalid, "BadCertificateInvalid"},
      {BadSecurityChecksFailed, "BadSecurityChecksFailed"},
      {BadCertificateTimeInvalid, "BadCertificateTimeInvalid"},
      {BadCertificateIssuerTimeInvalid, "BadCertificateIssuerTimeInvalid"},
      {BadCertificateUriInvalid, "BadCertificateUriInvalid"},
      {BadCertificateUseNotAllowed, "BadCertificateUseNotAllowed"},
      {BadCertificateUntrusted, "BadCertificateUntrusted"},
      {BadCertificateRevoked, "BadCertificateRevoked"},
      {BadCertificateIssuerRevoked, "BadCertificateIssuerRevoked"},
  };
  for (const auto& e : kNames)
    if (e.code == s) return e.text;
  char buf[16];
  // %08X pads to eight upper-case digits, for example "0x80020000". With the "0x" and the
  // terminator that takes 11 of the 16 bytes in buf.
  std::snprintf(buf, sizeof buf, "0x%08X", s);
  return buf;
}

}  // namespace status
}  // namespace kelm::opcua
