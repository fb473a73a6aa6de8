#pragma once
// Parameter values inside bus frames: the byte layouts, what each becomes
// as an OPC value and quality, and how a client's value is encoded for a
// write. All multi-byte fields are high byte first.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/variant/variant.h"
#include "rs485opc/bus/univ_base_type.h"

namespace kelm::rs485 {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline constexpr std::uint16_t kQualityBad = 0;
inline constexpr std::uint16_t kQualityNotConnected = 8;
inline constexpr std::uint16_t kQualitySensorFailure = 16;
inline constexpr std::uint16_t kQualityGood = 192;

// Shown when polling meets a parameter type it cannot read.
inline constexpr const char* kNoReadTypeMessage = "нет такого типа параметра для записи";
// Shown when a client writes a parameter type that cannot be written.
inline constexpr const char* kNoWriteTypeMessage = "Нет такого типа параметра для записи";

// The double a single-precision value stands for: the one nearest to its
// shortest decimal form (46.1f gives 46.1, not 46.0999984741211), the way an
// instrument shows it. Every single-precision decode becomes a double here.
double singleToDouble(float value);

// Signed decimal with point, 1 to 4 bytes (bytes past the fourth are not
// part of the value); empty decodes as 0.
float decodeSdot(ByteView data);
// The write bytes, or nullopt when the value cannot be encoded (send nothing).
std::optional<Bytes> encodeSdot(float value);

// Upper three bytes of a big-endian single.
float decodeIeee24(ByteView data);
Bytes encodeIeee24(float value);

float decodeIeee32(ByteView data);  // first four bytes
Bytes encodeIeee32(float value);

// The error code of an IEEE32 field whose first byte is 0xF0 or more.
std::optional<std::uint32_t> ieee32ErrorCode(ByteView data);

struct Reading {
  std::optional<Variant> value;  // empty: the item keeps its value
  std::uint16_t quality = kQualityGood;
};

// An IEEE32 parameter's answer: value or instrument error code.
Reading readIeee32(ByteView data);

// The two-byte type word of the hand-written handlers and the family A
// tables: decoding code (1 SDOT, 5 plain, 7 reversed float; others leave the
// value alone) and result kind (0, 1 integer; 2 floating).
std::optional<Variant> decodeTypeWord(std::uint8_t code, std::uint8_t kind, ByteView data);

// Plain unsigned big-endian integer of 1 to 4 bytes.
std::optional<std::uint32_t> decodeUnsigned(ByteView data);

// The characters of an STR field, which arrive last character first.
std::string decodeStr(ByteView data);

// Drops the two index bytes (0, index) that follow a value.
ByteView withoutIndex(ByteView data);
void appendIndex(Bytes& data, std::uint8_t index);

// Reading of a parameter of the table-driven instruments. `indexSent` says
// whether the request carried index bytes (ignored for TIME, BCD_TIME and
// STR, which are read without). `supported` is false for U_BCD and BCD.
struct UnivReading {
  Reading reading;
  bool supported = true;
};
UnivReading readUnivValue(UnivBaseType type, ByteView data, bool indexSent);

// The client's value as written: floats from VT_R8/VT_R4 and integers from
// VT_I2/VT_I4; any other type gives 0.
float clientFloat(const Variant& value);
std::int32_t clientInteger(const Variant& value);
// Two bytes, high then low, of a client's integer.
Bytes encodeTwoBytes(std::int32_t value);

enum class WriteStatus {
  Send,             // data holds the bytes to send
  Nothing,          // the value cannot be encoded: nothing is sent
  UnsupportedType,  // the type cannot be written: tell the user
};
struct WriteEncoding {
  WriteStatus status = WriteStatus::Nothing;
  Bytes data;
};
WriteEncoding encodeUnivWrite(UnivBaseType type, const Variant& value);

}  // namespace kelm::rs485
