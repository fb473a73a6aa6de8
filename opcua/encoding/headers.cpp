/*
 * Encodes and decodes the request and response headers, reads an ApplicationDescription and builds
 * a ServiceFault body. Every reader takes its fields in wire order, so the Reader ends just past
 * the structure. None of them check for errors; a failure stays in the Reader's status for the
 * caller's single ok() check.
 */
#include "opcua/encoding/headers.h"

#include "opcua/encoding/ids.h"

namespace kelm::opcua {

RequestHeader readRequestHeader(Reader& r) {
  RequestHeader h;
  h.authenticationToken = r.nodeId();
  h.timestamp = r.dateTime();
  h.requestHandle = r.u32();
  h.returnDiagnostics = r.u32();
  h.auditEntryId = r.string();
  h.timeoutHint = r.u32();
  r.extensionObject();  // additional header, unused
  return h;
}

void writeRequestHeader(Writer& w, const RequestHeader& h) {
  w.nodeId(h.authenticationToken);
  w.dateTime(h.timestamp);
  w.u32(h.requestHandle);
  w.u32(h.returnDiagnostics);
  w.string(h.auditEntryId);
  w.u32(h.timeoutHint);
  w.emptyExtensionObject();
}

void writeResponseHeader(Writer& w, const ResponseHeader& h) {
  w.dateTime(h.timestamp);
  w.u32(h.requestHandle);
  w.u32(h.serviceResult);
  w.emptyDiagnosticInfo();
  w.arrayLength(0);  // string table
  w.emptyExtensionObject();
}

ResponseHeader readResponseHeader(Reader& r) {
  ResponseHeader h;
  h.timestamp = r.dateTime();
  h.requestHandle = r.u32();
  h.serviceResult = r.u32();
  r.skipDiagnosticInfo();
  // The diagnostic info, the string table and the additional header are read and dropped, so that
  // the body after the header starts at the right position.
  r.stringArray();
  r.extensionObject();
  return h;
}

std::string readApplicationDescription(Reader& r) {
  std::string uri = r.string();
  r.string();
  r.localizedText();
  r.u32();
  r.string();
  r.string();
  r.stringArray();
  return uri;
}

std::string serviceFault(DateTime now, std::uint32_t requestHandle, StatusCode code) {
  Writer w;
  writeTypeId(w, id::ServiceFault);
  // The fault puts `code` in serviceResult, and nothing follows the header.
  writeResponseHeader(w, {now, requestHandle, code});
  return std::move(w.bytes());
}

}  // namespace kelm::opcua
