/*
 * Turns an item of an instrument (type code, table row, instance) into a ReadPlan or a WritePlan.
 * A plan fixes the mnemonic, bus address, optional index byte, attempts and decoding with result
 * type, or the data bytes to send. decodeRead and failedRead then turn the answer to such a plan
 * into a Reading. planRead and planWrite choose the path by the type's family: tree tables go
 * through treeRequest, the multi-object family through objectAddressing, and the other tables
 * through a switch on the type code with family B as the fallback. Everything here is computation;
 * no exchange happens in this file.
 */
#include "rs485opc/poll/procedures/requests.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "rs485opc/bus/time_bcd.h"

namespace kelm::rs485 {
namespace {

// These error codes map to their own qualities in failedRead, but only for plans with
// errorCodeQuality.
constexpr std::uint8_t kErrorF = 0x66;
constexpr std::uint8_t kErrorG = 0x67;

// Keeps the low 8 bits, so an instance of 260 would give 4.
std::uint8_t instanceByte(int k) {
  return static_cast<std::uint8_t>(k);
}

// Returns nullptr for an unknown type or a row index outside the table, so no caller indexes past
// it.
const ParamRecord* tableRow(int typeCode, const ItemRef& item) {
  const ParamTable* table = paramTable(typeCode);
  if (!table || item.row < 0 || static_cast<std::size_t>(item.row) >= table->rows.size())
    return nullptr;
  return &table->rows[static_cast<std::size_t>(item.row)];
}

const TreeRecord* treeRow(int typeCode, const ItemRef& item) {
  const TreeTable* table = treeTable(typeCode);
  if (!table || item.row < 0 || static_cast<std::size_t>(item.row) >= table->rows.size())
    return nullptr;
  return &table->rows[static_cast<std::size_t>(item.row)];
}

// Compares the lengths first, then each byte after tolower; only type 26 uses it, for its baud
// mnemonic.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Type 13: which index an item carries, if any, and its address offset.
struct ObjectAddressing {
  int offset = 0;
  std::optional<std::uint8_t> index;
};
ObjectAddressing objectAddressing(const ParamRecord& row, const ItemRef& item) {
  // Address flags win over index flags; a row with neither gets offset 0 and no index.
  if (row.flags & (kByAddress | kTwoObjects | kPerChannel)) return {item.instance, std::nullopt};
  if (row.flags & kTenWithRegulators)
    return {0, instanceByte(2 * item.instance + item.regulator - 1)};
  if (row.flags & kTenObjects) return {0, instanceByte(item.instance)};
  return {};
}

// Family B: rows with 0x10 at base + k, others at base with index bytes by
// their flags.
void familyBAddressing(const ParamRecord& row, const ItemRef& item, int base, int& address,
                       std::optional<std::uint8_t>& index) {
  // The flags are tested in order, so kByAddress wins over kTwoByIndex, and that over
  // kAlwaysIndexZero. For example, base 16 with instance 2 and kByAddress gives address 18 with no
  // index.
  address = base;
  index.reset();
  if (row.flags & kByAddress) {
    address = base + item.instance;
  } else if (row.flags & kTwoByIndex) {
    index = instanceByte(item.instance);
  } else if (row.flags & kAlwaysIndexZero) {
    index = 0;
  }
}

ReadPlan notRead() {
  ReadPlan p;
  p.read = false;
  return p;
}

WritePlan dropped() {
  WritePlan w;
  w.action = WriteAction::Drop;
  return w;
}

// Texts are read once, with instrument error codes mapped to qualities.
ReadPlan textRead(std::string mnemonic, int base) {
  ReadPlan p;
  p.mnemonic = std::move(mnemonic);
  p.address = base;
  p.attempts = Attempts::Single;
  p.decoding = Decoding::Text;
  p.resultType = VT_BSTR;
  p.errorCodeQuality = true;
  return p;
}

// Family A: SDOT for code 1, plain for every other code; floating for kind
// 2, integer otherwise.
void familyADecoding(ReadPlan& p, std::uint8_t code, std::uint8_t kind) {
  // For example, code 3 with kind 1 becomes code 5, kind 0 and VT_I4, while code 1 with kind 2
  // keeps code 1, kind 2 and VT_R8.
  p.decoding = Decoding::TypeWord;
  p.code = code == 1 ? 1 : 5;
  p.kind = kind == 2 ? 2 : 0;
  p.resultType = kind == 2 ? VT_R8 : VT_I4;
}

ReadPlan planTree(int typeCode, const ItemRef& item, int base) {
  ReadPlan p;
  const TreeRecord* row = treeRow(typeCode, item);
  // Groups and unreadable rows are not read; the mnemonic is still filled when the row exists.
  if (!row || row->isGroup || !row->readable) {
    p.read = false;
    if (row) p.mnemonic = std::string(row->name);
    return p;
  }
  // treeTable is non-null here because treeRow found the row in it.
  const TreeRequest request = treeRequest(*treeTable(typeCode), item.row, item.instance, base);
  p.mnemonic = std::string(row->name);
  p.address = request.address;
  p.index = request.index;
  p.decoding = Decoding::Univ;
  p.univ = row->type;
  p.instance = item.instance;
  return p;
}

ReadPlan planObject(const ParamRecord& row, const ItemRef& item, int base) {
  ReadPlan p;
  p.mnemonic = std::string(row.name());
  p.instance = item.instance;
  // Every object row uses AllAttempts, so an instrument error does not cut the attempts short.
  p.attempts = Attempts::AllAttempts;
  if (p.mnemonic == "r-S ") p.read = false;  // write-only
  const ObjectAddressing a = objectAddressing(row, item);
  p.address = base + a.offset;
  p.index = a.index;
  p.code = row.valueCode;
  // Only the low nibble of valueCode picks the decoding, while the full code goes into the plan;
  // for example, 0x16 decodes as ObjectIeee32.
  switch (row.valueCode & 0x0F) {
    case 6:
    case 7:
      p.decoding = Decoding::ObjectIeee32;
      p.resultType = VT_R8;
      break;
    case 8:
      p.decoding = Decoding::Sdot;
      p.resultType = VT_R8;
      break;
    case 5:
      p.decoding = Decoding::ObjectText;
      p.resultType = VT_BSTR;
      break;
    default:
      p.decoding = Decoding::Plain;
      p.resultType = VT_I4;
      break;
  }
  p.baudCode = p.mnemonic == "bPS ";
  return p;
}

ReadPlan planTable(const InstrumentType& type, const ParamRecord& row, const ItemRef& item,
                   int base) {
  const int k = item.instance;
  const bool instanced = instanceCount(type, row) > 1;
  const std::string mnemonic(row.name());
  ReadPlan p;
  p.mnemonic = mnemonic;
  p.instance = k;
  p.address = base;
  p.baudCode = isBaudParameter(type.code, mnemonic);
  const std::uint8_t code = row.valueCode;
  const std::uint8_t kind = row.valueKind;

  switch (type.code) {
    // Type 0 puts every instance at its own address and reads with AllAttempts; emptyIsSensor is
    // set for rEAd only.
    case 0:
      p.address = base + k;
      p.attempts = Attempts::AllAttempts;
      p.decoding = Decoding::TypeWord;
      p.code = code;
      p.kind = kind;
      p.resultType = kind != 0 ? VT_R8 : VT_I4;
      p.emptyIsSensor = mnemonic == "rEAd";
      return p;
    case 4:
      // Type 4 treats kind-4 rows as texts. rEAd sits at base + k and decodes as plain (code 5),
      // with a one-byte answer counted as a failure. Other rows carry index k when they are per
      // channel.
      if (kind == 4) return textRead(mnemonic, base);
      if (mnemonic == "rEAd") {
        p.address = base + k;
        familyADecoding(p, 5, kind);
        p.oneByteFails = true;
        return p;
      }
      if (row.flags & kPerChannel) p.index = instanceByte(k);
      familyADecoding(p, code, kind);
      return p;
    case 26:
      // Type 26 checks code 1 before the text kind, so a code-1 row is always read at base + k as
      // IEEE24.
      if (code == 1) {
        p.address = base + k;
        p.decoding = Decoding::Ieee24;
        p.resultType = VT_R8;
        return p;
      }
      if (kind == 4) return textRead(mnemonic, base);
      if (row.flags & kByAddress)
        p.address = base + k;
      else if (instanced)
        p.index = instanceByte(k);
      familyADecoding(p, code, kind);
      return p;
    case 3:
      if (code == 5) return textRead(mnemonic, base);
      // Type 3 maps instrument error codes to qualities for all its rows; the O and SP rows wait
      // 25 ms before the request.
      p.errorCodeQuality = true;
      if (code == 1) {
        if (row.flags & kAlwaysIndexZero) p.index = 0;
        p.decoding = Decoding::Ieee24;
        p.resultType = VT_R8;
        if (mnemonic == "O   " || mnemonic == "SP  ") p.pauseBeforeMs = 25;
        return p;
      }
      p.decoding = Decoding::Plain;
      return p;
    case 9:
      if (code == 5) return textRead(mnemonic, base);
      // Type 9 puts per-channel rows at base + k and the others at base, never with an index.
      p.address = base + ((row.flags & kPerChannel) ? k : 0);
      p.decoding = code == 1 ? Decoding::Ieee24 : Decoding::Plain;
      p.resultType = code == 1 ? VT_R8 : VT_I4;
      return p;
    default:
      break;
  }
  // Family B.
  if (code == 5) return textRead(mnemonic, base);
  familyBAddressing(row, item, base, p.address, p.index);
  if (code == 1) {
    p.decoding = Decoding::Ieee24;
    p.resultType = VT_R8;
    // Pv and LuPv check the first answer byte for markers: the short set for types 10 to 12, the
    // long set for every other family-B type.
    if (mnemonic == "Pv  " || mnemonic == "LuPv") {
      const bool shortMarkers = type.code == 10 || type.code == 11 || type.code == 12;
      p.markers = shortMarkers ? ReadPlan::Markers::Short : ReadPlan::Markers::Long;
    }
    return p;
  }
  p.decoding = Decoding::Plain;
  return p;
}

// The client's rate as a code of the instrument's table.
std::optional<int> rateCode(int typeCode, const Variant& value) {
  // The client's value is taken as an integer rate and looked up in the type's code table; no code
  // leaves an empty result.
  return codeFromBaud(typeCode, static_cast<std::int64_t>(clientInteger(value)));
}

// Only the low byte is sent, so 300 gives 0x2C.
Bytes oneByte(std::int32_t v) {
  return Bytes{static_cast<std::uint8_t>(v & 0xFF)};
}

WritePlan planTreeWrite(int typeCode, const ItemRef& item, int base, const Variant& value) {
  WritePlan w;
  const TreeRecord* row = treeRow(typeCode, item);
  // Unlike a read, a tree row is written even when it is not readable; only groups are dropped.
  if (!row || row->isGroup) {
    w.action = WriteAction::Drop;
    return w;
  }
  const TreeRequest request = treeRequest(*treeTable(typeCode), item.row, item.instance, base);
  w.mnemonic = std::string(row->name);
  w.address = request.address;
  // A rate with no code is dropped and APLY goes without data. Other rows are encoded by their
  // type, and IEEE24 rows set confirm.
  if (w.mnemonic == "bPS ") {
    w.speedCode = true;
    w.code = codeFromBaud(typeCode, clientInteger(value));
    if (!w.code) {
      w.action = WriteAction::Drop;
      return w;
    }
    w.data = encodeTwoBytes(*w.code);
  } else if (w.mnemonic == "APLY") {
    // A command: sent without data.
  } else {
    WriteEncoding e = encodeUnivWrite(row->type, value);
    if (e.status == WriteStatus::UnsupportedType) {
      w.action = WriteAction::Unsupported;
      return w;
    }
    if (e.status == WriteStatus::Nothing) {
      w.action = WriteAction::Drop;
      return w;
    }
    w.data = std::move(e.data);
    w.confirm = row->type == UnivBaseType::IEEE24;
  }
  // The index bytes follow the data on every tree write, APLY and bPS included.
  if (request.index) appendIndex(w.data, *request.index);
  return w;
}

}  // namespace

bool speedChangeType(int typeCode) {
  switch (typeCode) {
    case 4:
    case 5:
    case 6:
    case 7:
    case 9:
    case 13:
    case 14:
    case 15:
    case 16:
    case 18:
    case 22:
    case 23:
    case 24:
    case 25:
      return true;
    default:
      return false;
  }
}

bool isBaudParameter(int typeCode, std::string_view mnemonic) {
  // Type 26 matches bPS in any case; every other type needs the exact mnemonic.
  if (typeCode == 26) return equalsIgnoringCase(mnemonic, "bPS ");
  return mnemonic == "bPS ";
}

std::string_view itemMnemonic(int typeCode, const ItemRef& item) {
  // Tries the tree table first, then the parameter table; the result is empty when neither has the
  // row.
  if (const TreeRecord* row = treeRow(typeCode, item)) return row->name;
  if (const ParamRecord* row = tableRow(typeCode, item)) return row->name();
  return {};
}

ReadPlan planRead(int typeCode, const ItemRef& item, int base) {
  const InstrumentType* type = instrumentType(typeCode);
  if (!type) return notRead();
  if (type->family == Family::Tree) return planTree(typeCode, item, base);
  const ParamRecord* row = tableRow(typeCode, item);
  if (!row) return notRead();
  if (type->family == Family::MultiObject) return planObject(*row, item, base);
  return planTable(*type, *row, item, base);
}

WritePlan planWrite(int typeCode, const ItemRef& item, int base, const Variant& value) {
  const InstrumentType* type = instrumentType(typeCode);
  if (!type) return dropped();
  if (type->family == Family::Tree) return planTreeWrite(typeCode, item, base, value);
  const ParamRecord* row = tableRow(typeCode, item);
  if (!row) return dropped();

  WritePlan w;
  w.mnemonic = std::string(row->name());
  const int k = item.instance;
  const std::uint8_t code = row->valueCode;
  const std::uint8_t kind = row->valueKind;
  // The integer a client writes; for "bPS " the code of the rate.
  std::int32_t integer = clientInteger(value);
  // A rate write sends the type's code for the rate, which replaces integer for the encoders
  // below.
  if (isBaudParameter(typeCode, w.mnemonic)) {
    w.speedCode = true;
    w.code = rateCode(typeCode, value);
    if (typeCode == 9) {
      // The output module takes a new rate only together with its whole
      // line; alone it is never told one.
      w.lineSpeedOnly = true;
      if (!w.code) w.action = WriteAction::Drop;
      return w;
    }
    if (!w.code) {
      w.action = WriteAction::Drop;
      return w;
    }
    integer = *w.code;
  }
  // When encodeSdot gives nothing, every caller drops the write.
  auto sdot = [&]() -> bool {
    auto bytes = encodeSdot(clientFloat(value));
    if (!bytes) return false;
    w.data = std::move(*bytes);
    return true;
  };

  switch (typeCode) {
    case 0:
      w.address = base + k;
      // A speed code is always two bytes, even on a floating row.
      if (kind == 2 && !w.speedCode) {
        if (!sdot()) w.action = WriteAction::Drop;
      } else {
        w.data = encodeTwoBytes(integer);
      }
      return w;
    case 4:
      if (kind == 2 && !w.speedCode) {
        if (!sdot()) w.action = WriteAction::Drop;
      } else {
        w.data = encodeTwoBytes(integer);
      }
      w.address = base;
      // Per-channel rows get both the offset address and the index byte.
      if (row->flags & kPerChannel) {
        w.address = base + k;
        appendIndex(w.data, instanceByte(k));
      }
      return w;
    case 26: {
      const bool instanced = instanceCount(*type, *row) > 1;
      // Type 26 writes code 1 as IEEE24 at base + k, then kind 2 as IEEE32 at base + k with an
      // index when instanced. Anything else goes as one byte, placed by address or by index as on
      // reads.
      if (code == 1 && !w.speedCode) {
        w.address = base + k;
        w.data = encodeIeee24(clientFloat(value));
        return w;
      }
      if (kind == 2 && !w.speedCode) {
        w.address = base + k;
        w.data = encodeIeee32(clientFloat(value));
        if (instanced) appendIndex(w.data, instanceByte(k));
        return w;
      }
      w.data = oneByte(integer);
      w.address = base;
      if (row->flags & kByAddress)
        w.address = base + k;
      else if (instanced)
        appendIndex(w.data, instanceByte(k));
      return w;
    }
    case 3:
      w.address = base;
      // Code-1 values go as IEEE24 with confirm, plus index 0 for kAlwaysIndexZero rows; code 2
      // goes as one byte and every other code as two bytes.
      if (code == 1 && !w.speedCode) {
        w.data = encodeIeee24(clientFloat(value));
        if (row->flags & kAlwaysIndexZero) appendIndex(w.data, 0);
        w.confirm = true;
        return w;
      }
      w.data = code == 2 ? oneByte(integer) : encodeTwoBytes(integer);
      return w;
    case 9:
      w.address = base + ((row->flags & kPerChannel) ? k : 0);
      if (code == 1)
        w.data = encodeIeee24(clientFloat(value));
      else
        w.data = code == 2 ? oneByte(integer) : encodeTwoBytes(integer);
      return w;
    case 13: {
      // Indexed rows (ten objects, or ten with two regulators) are written at
      // the address they are read at, with the index bytes 0, i: adding i to
      // the address as well would send items 8..19 past the instrument's
      // eight addresses, to whatever instrument answers there.
      const ObjectAddressing a = objectAddressing(*row, item);
      w.address = base + a.offset;
      switch (code & 0x0F) {
        case 4:
          w.data = encodeTwoBytes(integer);
          break;
        case 8:
          if (!sdot()) w.action = WriteAction::Drop;
          break;
        default:
          w.action = WriteAction::Drop;  // only integers and SDOT values are written
          return w;
      }
      if (a.index) appendIndex(w.data, *a.index);
      return w;
    }
    default:
      break;
  }
  // Family B.
  std::optional<std::uint8_t> index;
  familyBAddressing(*row, item, base, w.address, index);
  // Codes 2 and 3 send one byte, code 9 sends no data, code 5 is dropped, and everything else
  // sends two bytes. A rate code on a code-1 row falls through to two bytes.
  if (code == 1 && !w.speedCode)
    w.data = encodeIeee24(clientFloat(value));
  else if (code == 2 || code == 3)
    w.data = oneByte(integer);
  else if (code == 9)
    w.data.clear();
  else if (code == 5)
    w.action = WriteAction::Drop;  // texts are read only
  else
    w.data = encodeTwoBytes(integer);
  // The index byte is appended even to the empty data of code 9.
  if (index) appendIndex(w.data, *index);
  return w;
}

Reading failedRead(const ReadPlan& plan, std::uint8_t errorCode) {
  // An ObjectIeee32 failure always reports 0 with sensor-failure quality, whatever the error code.
  if (plan.decoding == Decoding::ObjectIeee32) return {Variant::r8(0.0), kQualitySensorFailure};
  if (plan.errorCodeQuality) {
    if (errorCode == kErrorF) return {std::nullopt, 12};
    if (errorCode == kErrorG) return {std::nullopt, kQualitySensorFailure};
  }
  // Any other failure carries no value, so store() keeps the record's old value under bad quality.
  return {std::nullopt, kQualityBad};
}

Reading decodeRead(const ReadPlan& plan, int typeCode, ByteView data) {
  // Index bytes are stripped only from answers of at least 2 bytes, and never for Univ, which gets
  // the full data and is told whether an index was sent.
  const ByteView value =
      plan.index && plan.decoding != Decoding::Univ && data.size() >= 2 ? withoutIndex(data) : data;
  Reading r;
  // Integers are truncated toward zero, so 7.9 gives 7 and -7.9 gives -7.
  auto asResult = [&](double v) {
    return plan.resultType == VT_R8 ? Variant::r8(v)
                                    : Variant::i4(static_cast<std::int32_t>(std::trunc(v)));
  };
  switch (plan.decoding) {
    case Decoding::TypeWord: {
      auto v = decodeTypeWord(plan.code, plan.kind, value);
      if (!v) {
        // Codes without a decoding leave the value as it is.
        if (plan.code != 1 && plan.code != 5 && plan.code != 7) return {std::nullopt, kQualityGood};
        return {std::nullopt, kQualityBad};
      }
      Variant converted;
      if (!succeeded(changeType(*v, plan.resultType, converted)))
        return {std::nullopt, kQualityBad};
      r.value = std::move(converted);
      // For a baud row the decoded code is replaced by its rate; an unknown code stays as the
      // value.
      if (plan.baudCode) {
        if (const auto rate = baudFromCode(typeCode, static_cast<int>(r.value->asInt64())))
          r.value = asResult(static_cast<double>(*rate));
      }
      break;
    }
    case Decoding::Plain: {
      const auto v = decodeUnsigned(value);
      if (!v) return {std::nullopt, kQualityBad};
      r.value = asResult(static_cast<double>(*v));
      if (plan.baudCode) {
        if (const auto rate = baudFromCode(typeCode, static_cast<int>(*v)))
          r.value = asResult(static_cast<double>(*rate));
      }
      break;
    }
    case Decoding::Sdot:
      r.value = asResult(singleToDouble(decodeSdot(value)));
      break;
    case Decoding::Ieee24: {
      if (value.size() < 3) return {std::nullopt, kQualityBad};
      // Only the first byte is checked. The short markers 0x63 and 0x64 apply only to instances 0
      // and 1, while 0x67 applies to any instance. The long markers 0xFD and 0xFE give sensor
      // failure and 0xF0 gives quality 28, each with value 0.
      if (plan.markers != ReadPlan::Markers::None) {
        const std::uint8_t first = value[0];
        if (plan.markers == ReadPlan::Markers::Short) {
          if ((first == 0x63 && plan.instance == 0) || (first == 0x64 && plan.instance == 1) ||
              first == 0x67)
            return {Variant::r8(0.0), kQualitySensorFailure};
        } else {
          if (first == 0xFD || first == 0xFE) return {Variant::r8(0.0), kQualitySensorFailure};
          if (first == 0xF0) return {Variant::r8(0.0), 28};
        }
      }
      r.value = Variant::r8(singleToDouble(decodeIeee24(value)));
      break;
    }
    case Decoding::Text:
    case Decoding::ObjectText:
      r.value = Variant::bstr(decodeStr(value));
      break;
    case Decoding::Univ: {
      // Returns at once, so good quality does not overwrite the reading's own quality.
      UnivReading u = readUnivValue(plan.univ, data, plan.index.has_value());
      if (!u.supported) return {std::nullopt, kQualityBad};
      r = std::move(u.reading);
      if (r.value && plan.baudCode) {
        if (const auto rate = baudFromCode(typeCode, static_cast<int>(r.value->asInt64())))
          r.value = Variant::i4(static_cast<std::int32_t>(*rate));
      }
      // The reading carries its own quality (16 for an instrument error code).
      return r;
    }
    case Decoding::ObjectIeee32: {
      // Expects 6 bytes for low nibble 6 and 4 bytes otherwise; any other length is a sensor
      // failure with value 0.
      const std::size_t expected = (plan.code & 0x0F) == 6 ? 6 : 4;
      if (data.size() != expected) return {Variant::r8(0.0), kQualitySensorFailure};
      if (data[0] >= 0xF0) {
        const std::uint32_t nibble = data[0] & 0x0Fu;
        std::uint32_t error = nibble;
        // For example, bytes 0xF3, 0x02 give nibble 3, so the error is (3 << 16) + 2 = 196610,
        // sent as the value with sensor-failure quality.
        if (nibble == 3 || nibble == 5) error = (nibble << 16) + (data[1] & 0x0Fu);
        return {Variant::r8(static_cast<double>(error)), kQualitySensorFailure};
      }
      r.value = Variant::r8(singleToDouble(decodeIeee32(data)));
      break;
    }
  }
  // Every decoding that breaks out of the switch ends with good quality.
  r.quality = kQualityGood;
  return r;
}

}  // namespace kelm::rs485
