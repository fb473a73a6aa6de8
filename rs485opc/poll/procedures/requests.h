#pragma once
// Which request every catalogue item of an instrument becomes: mnemonic,
// bus address, index bytes, attempts and decoding for a read; the encoded
// data for a write. Each instrument family addresses its parameters its own
// way, and some differ between reads and writes. Pure: the poll procedures,
// the listen updates and the instrument simulator all ask here.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/variant/variant.h"
#include "rs485opc/bus/value_codecs.h"
#include "rs485opc/catalogue/catalogue.h"

namespace kelm::rs485 {

enum class Attempts {
  Single,       // one exchange
  Retries,      // "Restarts" + 1, an error answer ends them
  AllAttempts,  // "Restarts" + 1, even after error answers
};

enum class Decoding {
  TypeWord,  // family A: value code and kind
  Plain,     // unsigned integer
  Sdot,      // decimal with point
  Ieee24,
  Text,          // characters last first, ANSI code page
  Univ,          // tree tables: by UnivBaseType
  ObjectIeee32,  // type 13's IEEE32 forms and error markers
  ObjectText,    // type 13's texts, read with retries
};

struct ReadPlan {
  bool read = true;  // false: the item is never read (write-only)
  std::string mnemonic;
  int address = 0;
  std::optional<std::uint8_t> index;  // index bytes 0, index
  Attempts attempts = Attempts::Retries;
  Decoding decoding = Decoding::Plain;
  VarType resultType = VT_I4;
  std::uint8_t code = 0;  // TypeWord: decoding code; ObjectIeee32: row code
  std::uint8_t kind = 0;  // TypeWord: result kind
  UnivBaseType univ = UnivBaseType::U_SHORT;
  bool baudCode = false;          // the value is a baud-rate code
  bool oneByteFails = false;      // a one-byte answer is a failure, no further attempt
  bool emptyIsSensor = false;     // an answer without data: quality 16, old value
  bool errorCodeQuality = false;  // a failure gives quality 12/16 for "f"/"g"
  int pauseBeforeMs = 0;
  // Markers in the first value byte of "Pv  " and "LuPv" (family B).
  enum class Markers { None, Short, Long } markers = Markers::None;
  int instance = 0;
};

enum class WriteAction {
  Send,         // exchange the request
  Drop,         // done without an exchange (value cannot be encoded)
  Keep,         // nothing is sent and the write stays pending
  Unsupported,  // the type cannot be written
};

struct WritePlan {
  WriteAction action = WriteAction::Send;
  std::string mnemonic;
  int address = 0;
  Bytes data;               // value, then index bytes if any
  bool confirm = false;     // IEEE24 with confirmation: retries, answer as long as request
  bool speedCode = false;   // "bPS ": data holds the code of a rate the client wrote
  std::optional<int> code;  // that code
  // Sent only as a speed change of the whole line; on a line that cannot
  // change speed the write is done without an exchange.
  bool lineSpeedOnly = false;
};

// Reads and writes of table items (every family but the counter and the
// timer relay). `item` is the item's catalogue reference.
ReadPlan planRead(int typeCode, const ItemRef& item, int base);
WritePlan planWrite(int typeCode, const ItemRef& item, int base, const Variant& value);

// The mnemonic of a table or tree item, blanks kept.
std::string_view itemMnemonic(int typeCode, const ItemRef& item);

// Whether a mnemonic is the baud-rate parameter of the type ("bPS ", for
// type 26 in any case).
bool isBaudParameter(int typeCode, std::string_view mnemonic);

// The value and quality an answer's data give (index bytes included when
// the request carried them). Sensor, marker and error-code qualities
// included; a failed answer is not decoded here.
Reading decodeRead(const ReadPlan& plan, int typeCode, ByteView data);

// What a read without a valid answer leaves: quality 0 and the old value;
// 12 ("f") or 16 ("g") for requests that report the instrument's error
// code; 16 and value 0 for type 13's IEEE32 items. `errorCode` is 0 unless
// the last exchange ended with an error answer.
Reading failedRead(const ReadPlan& plan, std::uint8_t errorCode);

// The line-speed change applies to these types only.
bool speedChangeType(int typeCode);

}  // namespace kelm::rs485
