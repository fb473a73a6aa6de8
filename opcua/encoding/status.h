/*
 * Defines the status code constants used across the codec and the services as 32-bit values whose
 * top two bits give the severity, plus isBad and isGood, which test only those bits. The constants
 * are plain StatusCode values, so they compare with == and pass straight to Writer::status and
 * Reader::fail. status::name in types.cpp gives the text form; its table holds only some of these
 * codes, and any other code prints as hex.
 */
#pragma once
// The status codes this server and client use, and their names for logs and
// the client command's output.
#include <string_view>

#include "opcua/encoding/types.h"

namespace kelm::opcua::status {

// These three are the bare severity values: 0x00, 0x40 or 0x80 in the top byte and zero elsewhere.
// So s == Bad matches only the generic code, never a specific Bad code; use isBad to test the
// class.
inline constexpr StatusCode Good = 0x00000000;
inline constexpr StatusCode Uncertain = 0x40000000;
inline constexpr StatusCode Bad = 0x80000000;
// The list is not sorted by value; BadTcpInternalError, 0x80820000, comes first. A new constant
// must not reuse a value already here, because name returns the first table entry that equals the
// code, and both would then print the same.
inline constexpr StatusCode BadTcpInternalError = 0x80820000;
inline constexpr StatusCode BadUnexpectedError = 0x80010000;
// This code has no entry in name's table, so it prints as "0x80020000".
inline constexpr StatusCode BadInternalError = 0x80020000;
inline constexpr StatusCode BadOutOfMemory = 0x80030000;
inline constexpr StatusCode BadCommunicationError = 0x80050000;
inline constexpr StatusCode BadEncodingError = 0x80060000;
inline constexpr StatusCode BadDecodingError = 0x80070000;
// The Reader fails with this code when an array value in a Variant is longer than the limit set by
// limitArrays.
inline constexpr StatusCode BadEncodingLimitsExceeded = 0x80080000;
inline constexpr StatusCode BadTimeout = 0x800A0000;
inline constexpr StatusCode BadServiceUnsupported = 0x800B0000;
inline constexpr StatusCode BadShutdown = 0x800C0000;
inline constexpr StatusCode BadNothingToDo = 0x800F0000;
// Reader::arrayLength fails with this code when a length is above its maxCount.
inline constexpr StatusCode BadTooManyOperations = 0x80100000;
inline constexpr StatusCode BadIdentityTokenInvalid = 0x80200000;
inline constexpr StatusCode BadUserAccessDenied = 0x801F0000;
inline constexpr StatusCode BadSecureChannelIdInvalid = 0x80220000;
inline constexpr StatusCode BadSessionIdInvalid = 0x80250000;
inline constexpr StatusCode BadSessionClosed = 0x80260000;
inline constexpr StatusCode BadSessionNotActivated = 0x80270000;
inline constexpr StatusCode BadSubscriptionIdInvalid = 0x80280000;
inline constexpr StatusCode BadTimestampsToReturnInvalid = 0x802B0000;
inline constexpr StatusCode BadNoCommunication = 0x80310000;
inline constexpr StatusCode BadWaitingForInitialData = 0x80320000;
inline constexpr StatusCode BadNodeIdInvalid = 0x80330000;
inline constexpr StatusCode BadNodeIdUnknown = 0x80340000;
inline constexpr StatusCode BadAttributeIdInvalid = 0x80350000;
inline constexpr StatusCode BadIndexRangeInvalid = 0x80360000;
inline constexpr StatusCode BadDataEncodingInvalid = 0x80380000;
inline constexpr StatusCode BadNotReadable = 0x803A0000;
inline constexpr StatusCode BadNotWritable = 0x803B0000;
inline constexpr StatusCode BadMonitoredItemIdInvalid = 0x80420000;
inline constexpr StatusCode BadMonitoredItemFilterUnsupported = 0x80440000;
inline constexpr StatusCode BadFilterNotAllowed = 0x80450000;
inline constexpr StatusCode BadContinuationPointInvalid = 0x804A0000;
inline constexpr StatusCode BadNoContinuationPoints = 0x804B0000;
inline constexpr StatusCode BadReferenceTypeIdInvalid = 0x804C0000;
inline constexpr StatusCode BadBrowseDirectionInvalid = 0x804D0000;
inline constexpr StatusCode BadTooManySessions = 0x80560000;
inline constexpr StatusCode BadQueryTooComplex = 0x806E0000;
inline constexpr StatusCode BadNoMatch = 0x806F0000;
inline constexpr StatusCode BadWriteNotSupported = 0x80730000;
inline constexpr StatusCode BadTypeMismatch = 0x80740000;
inline constexpr StatusCode BadTooManySubscriptions = 0x80770000;
inline constexpr StatusCode BadTooManyPublishRequests = 0x80780000;
inline constexpr StatusCode BadNoSubscription = 0x80790000;
inline constexpr StatusCode BadSequenceNumberUnknown = 0x807A0000;
inline constexpr StatusCode BadMessageNotAvailable = 0x807B0000;
inline constexpr StatusCode BadTcpMessageTypeInvalid = 0x807E0000;
inline constexpr StatusCode BadTcpSecureChannelUnknown = 0x807F0000;
inline constexpr StatusCode BadTcpMessageTooLarge = 0x80800000;
inline constexpr StatusCode BadTcpEndpointUrlInvalid = 0x80830000;
inline constexpr StatusCode BadRequestInterrupted = 0x80840000;
inline constexpr StatusCode BadRequestTimeout = 0x80850000;
inline constexpr StatusCode BadSecureChannelClosed = 0x80860000;
inline constexpr StatusCode BadSecurityPolicyRejected = 0x80550000;
inline constexpr StatusCode BadSecurityModeRejected = 0x80540000;
inline constexpr StatusCode BadSecurityChecksFailed = 0x80130000;
inline constexpr StatusCode BadCertificateInvalid = 0x80120000;
inline constexpr StatusCode BadNonceInvalid = 0x80240000;
inline constexpr StatusCode BadApplicationSignatureInvalid = 0x80580000;
inline constexpr StatusCode BadConfigurationError = 0x80890000;
inline constexpr StatusCode BadNotConnected = 0x808A0000;
inline constexpr StatusCode BadDeviceFailure = 0x808B0000;
inline constexpr StatusCode BadSensorFailure = 0x808C0000;
inline constexpr StatusCode BadOutOfService = 0x808D0000;
inline constexpr StatusCode BadRequestTooLarge = 0x80B80000;
inline constexpr StatusCode BadResponseTooLarge = 0x80B90000;
inline constexpr StatusCode BadProtocolVersionUnsupported = 0x80BE0000;
inline constexpr StatusCode BadInvalidArgument = 0x80AB0000;
inline constexpr StatusCode BadMonitoringModeInvalid = 0x80410000;
inline constexpr StatusCode BadDataTypeIdUnknown = 0x80110000;
inline constexpr StatusCode BadBrowseNameInvalid = 0x80600000;
inline constexpr StatusCode BadTooManyMonitoredItems = 0x80DB0000;
// Verdicts on a peer's application instance certificate.
inline constexpr StatusCode BadCertificateTimeInvalid = 0x80140000;
// These six codes and BadCertificateTimeInvalid above all have entries in name's table, so they
// print by name.
inline constexpr StatusCode BadCertificateIssuerTimeInvalid = 0x80150000;
inline constexpr StatusCode BadCertificateUriInvalid = 0x80170000;
inline constexpr StatusCode BadCertificateUseNotAllowed = 0x80180000;
inline constexpr StatusCode BadCertificateUntrusted = 0x801A0000;
inline constexpr StatusCode BadCertificateRevoked = 0x801D0000;
inline constexpr StatusCode BadCertificateIssuerRevoked = 0x801E0000;

// Tests the two severity bits: 0x80340000 & 0xC0000000 = 0x80000000, so BadNodeIdUnknown is bad. A
// code whose two bits are both set is neither bad nor good. The low 16 bits are ignored, so this
// also classifies codes with extra low bits set, which an == test against a constant here would
// miss.
inline constexpr bool isBad(StatusCode s) {
  return (s & 0xC0000000u) == 0x80000000u;
}
// Good means both top bits are zero. Uncertain (0x40000000) keeps 0x40000000 after masking, so it
// is neither good nor bad, and !isBad(s) is not the same as isGood(s).
inline constexpr bool isGood(StatusCode s) {
  return (s & 0xC0000000u) == 0;
}

// "BadNodeIdUnknown", or "0x80340000" for a code without a name here.
std::string name(StatusCode s);

}  // namespace kelm::opcua::status
