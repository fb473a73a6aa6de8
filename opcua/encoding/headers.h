#pragma once
// The headers every service request and response carry, and the
// ServiceFault answer.
#include <cstdint>
#include <string>

#include "opcua/encoding/binary.h"

namespace kelm::opcua {

struct RequestHeader {
  NodeId authenticationToken;
  DateTime timestamp = 0;
  std::uint32_t requestHandle = 0;
  std::uint32_t returnDiagnostics = 0;
  std::string auditEntryId;
  std::uint32_t timeoutHint = 0;  // ms, 0 = none
};

RequestHeader readRequestHeader(Reader& r);
void writeRequestHeader(Writer& w, const RequestHeader& h);

struct ResponseHeader {
  DateTime timestamp = 0;
  std::uint32_t requestHandle = 0;
  StatusCode serviceResult = 0;
};

void writeResponseHeader(Writer& w, const ResponseHeader& h);
ResponseHeader readResponseHeader(Reader& r);

// Starts a message body: the encoding id of the message as a NodeId.
inline void writeTypeId(Writer& w, std::uint32_t encodingId) {
  w.nodeId(NodeId::num(0, encodingId));
}

// Reads an ApplicationDescription (URI, product URI, name, type, gateway,
// discovery profile, discovery URLs) and gives its application URI.
std::string readApplicationDescription(Reader& r);

// A complete ServiceFault body.
std::string serviceFault(DateTime now, std::uint32_t requestHandle, StatusCode code);

}  // namespace kelm::opcua
