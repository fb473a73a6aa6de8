/*
 * Fills an InstrumentBus with every parameter instance of one catalogue instrument type.
 * addCatalogueInstrument looks the type up and gives counter and relay kinds fixed values. For
 * other kinds it walks tree rows or table rows and counts each row's instances (and regulators per
 * instance for multi-object rows). It then builds a Parameter for each, holding read place, write
 * place and formats, and derives its first value. place() registers that value, formats, live
 * format and write place on the bus, and the first value stored at a key wins.
 */
#include "sim/rs485/catalogue_instruments.h"

#include <string>

#include "platform/text/codepage.h"
#include "sim/rs485/instrument_tables.h"

// How many instances a row has, where each answers (address and index
// bytes), and in which format it answers and takes writes is the
// simulator's own reading of how the instruments of each type behave.
namespace kelm::sim {
namespace {

using Kind = InstrumentKind;

// Where an instance answers: address offset from the base and index bytes.
struct Place {
  // Added to the instrument's base address by place().
  int offset = 0;
  int index = -1;  // -1: no index bytes
  // Lets place() skip setWritePlace when writes go where reads go.
  friend bool operator==(const Place&, const Place&) = default;
};

// One parameter instance of an instrument.
struct Parameter {
  std::string mnemonic;
  Place read;
  Place write;
  // The format the stored bytes are encoded in; written is the format writes arrive in, and both
  // go to setFormats.
  ValueFormat answers = ValueFormat::Word;
  ValueFormat written = ValueFormat::Word;
  // Text and time parameters get no formats on the bus, and their first value is built by
  // reversedText or timeField.
  bool text = false;
  bool time = false;
  bool moves = false;     // a measured value: it swings in live mode
  bool sixBytes = false;  // answered with index bytes 0, k of its own
  // A baud parameter starts at code 2 and is never made live, even when moves is set.
  bool baud = false;
};

bool has(const TableRow& row, int flag) {
  return (row.flags & flag) != 0;
}

// Instances of a table row, and regulators per instance (multi-object rows).
int instancesOf(const SimulatedType& type, const TableRow& row, int& regulators) {
  // Reset first: only a multi-object row with flag 0x80 raises it, to 2.
  regulators = 1;
  switch (type.kind) {
    case Kind::TableA:
      if (row.kind == 4) return 1;
      // With flag 0x01, a nonzero type code plus flag 0x04 gives 12 instances, otherwise 8.
      if (has(row, 0x01)) return type.code != 0 && has(row, 0x04) ? 12 : 8;
      return 1;
    case Kind::OutputModule:
      return has(row, 0x01) ? 8 : 1;
    case Kind::MultiObject:
      // Flags are tested in order: 0x10 or 0x20 win over 0x01, which wins over 0x40 and 0x80; a
      // 0x80 row yields 10 instances of 2 regulators, 20 parameters.
      if (has(row, 0x10) || has(row, 0x20)) return 2;
      if (has(row, 0x01)) return 8;
      if (has(row, 0x80)) regulators = 2;
      if (has(row, 0x40) || has(row, 0x80)) return 10;
      return 1;
    case Kind::TableB:
      return has(row, 0x04) || has(row, 0x10) ? 2 : 1;
    default:
      return 1;
  }
}

// Read and write keep the default place, the base address without index bytes.
Parameter textParameter(const TableRow& row) {
  Parameter p;
  p.mnemonic = row.mnemonic;
  p.text = true;
  p.answers = p.written = ValueFormat::Raw;
  return p;
}

// Builds instance k of a row; regulator is 0 unless the row has two, then 1 or 2. instances
// decides whether type-26 rows use index bytes.
Parameter tableParameter(const SimulatedType& instrument, const TableRow& row, int k, int regulator,
                         int instances) {
  Parameter p;
  p.mnemonic = row.mnemonic;
  const int type = instrument.code;
  const int code = row.code;
  const int kind = row.kind;
  const bool instanced = instances > 1;
  // Mnemonics are matched as exact four-character strings, trailing space included.
  p.baud = p.mnemonic == "bPS " || (type == 26 && (p.mnemonic == "BPS " || p.mnemonic == "bps "));
  switch (instrument.kind) {
    case Kind::TableA: {
      if (kind == 4) return textParameter(row);
      // Row code 1 answers decimal, kind 2 a 32-bit float, anything else a word.
      const ValueFormat number = code == 1   ? ValueFormat::Decimal
                                 : kind == 2 ? ValueFormat::Float32
                                             : ValueFormat::Word;
      p.answers = number;
      p.moves = kind == 2;
      if (type == 0) {
        p.read = p.write = {k, -1};
        p.written = kind == 2 ? ValueFormat::Decimal : ValueFormat::Word;
      } else if (type == 4) {
        // For type 4, "rEAd" answers at base+k without index bytes. Other rows read at base,
        // indexed by k only with flag 0x01, and their writes go to base+k with index k; k=3 reads
        // {0,3} but writes {3,3}, so a write place is registered.
        if (p.mnemonic == "rEAd") {
          p.read = {k, -1};
          p.answers = ValueFormat::Float32;
        } else {
          p.read = {0, has(row, 0x01) ? k : -1};
        }
        p.write = has(row, 0x01) ? Place{k, k} : Place{0, -1};
        p.written = kind == 2 ? ValueFormat::Decimal : ValueFormat::Word;
      } else {  // 26
        if (code == 1) {
          p.read = p.write = {k, -1};
          p.answers = p.written = ValueFormat::Float24;
        } else if (kind == 2) {
          // Instanced float rows read at base with index k but are written at base+k; with a
          // single instance both places are {0,-1}.
          p.read = {0, instanced ? k : -1};
          p.write = {k, instanced ? k : -1};
          p.written = ValueFormat::Float32;
        } else {
          // Flag 0x10 moves the instance by address; otherwise it shares the base address and
          // differs by index byte when instanced.
          p.read = p.write = has(row, 0x10) ? Place{k, -1} : Place{0, instanced ? k : -1};
          p.written = ValueFormat::Byte;
        }
      }
      return p;
    }
    // instancesOf gives this kind one instance, so k is always 0.
    case Kind::SingleLevel:
      if (code == 5) return textParameter(row);
      if (code == 1) {
        p.read = p.write = {0, has(row, 0x08) ? 0 : -1};
        p.answers = p.written = ValueFormat::Float24;
        p.moves = true;
      } else {
        // Only the written format varies; reads stay at base as words.
        p.written = code == 2 ? ValueFormat::Byte : ValueFormat::Word;
      }
      return p;
    case Kind::OutputModule:
      if (code == 5) return textParameter(row);
      p.read = p.write = {has(row, 0x01) ? k : 0, -1};
      if (code == 1) {
        p.answers = p.written = ValueFormat::Float24;
      } else {
        p.written = code == 2 ? ValueFormat::Byte : ValueFormat::Word;
      }
      return p;
    case Kind::MultiObject: {
      // For 0x80 rows the index is 2k+regulator-1, so instance 3 answers regulators 1 and 2 at
      // indexes 6 and 7; rows with none of these flags stay at base without index bytes.
      if (has(row, 0x10) || has(row, 0x20) || has(row, 0x01))
        p.read = {k, -1};
      else if (has(row, 0x80))
        p.read = {0, 2 * k + regulator - 1};
      else if (has(row, 0x40))
        p.read = {0, k};
      p.write = p.read;
      // Only the low four bits of the row code choose the format.
      switch (code & 0x0F) {
        case 5:
          return textParameter(row);
        case 6:
        case 7:
          p.answers = ValueFormat::Float32;
          p.written = ValueFormat::Raw;
          // Only code-6 rows without index bytes get the two extra bytes; initialValue appends
          // them and place() then registers no formats.
          p.sixBytes = (code & 0x0F) == 6 && p.read.index < 0;
          p.moves = true;
          break;
        case 8:
          p.answers = p.written = ValueFormat::Decimal;
          break;
        default:
          break;
      }
      return p;
    }
    case Kind::TableB:
      if (code == 5) return textParameter(row);
      // Tested in order: 0x10 by address, 0x04 by index k, 0x08 with index byte 0.
      if (has(row, 0x10))
        p.read = {k, -1};
      else if (has(row, 0x04))
        p.read = {0, k};
      else if (has(row, 0x08))
        p.read = {0, 0};
      p.write = p.read;
      if (code == 1) {
        p.answers = p.written = ValueFormat::Float24;
        p.moves = p.mnemonic == "Pv  " || p.mnemonic == "LuPv" || p.mnemonic == "LuPV";
      } else if (code == 2 || code == 3) {
        p.answers = p.written = ValueFormat::Byte;
      } else if (code == 9) {
        p.written = ValueFormat::None;
      }
      return p;
    default:
      return p;
  }
}

// Instances of a tree row: -1 is one instance without a number.
int treeInstances(const TreeRow& row) {
  // A count of 0 or -1 gives one instance, numbered 0.
  return row.count < 1 ? 1 : row.count;
}

Parameter treeParameter(const std::vector<TreeRow>& rows, const TreeRow& row, int k) {
  Parameter p;
  p.mnemonic = row.name;
  p.read.offset = row.addressOffset ? k : 0;
  if (row.indexed) {
    // A counted indexed row uses index k; a single indexed row with a parent uses the parent's
    // count, so a parent counted 4 gives index byte 4.
    if (row.count > 1)
      p.read.index = k;
    else if (row.parent >= 0)
      p.read.index = rows[static_cast<std::size_t>(row.parent)].count;
  }
  p.write = p.read;
  p.baud = p.mnemonic == "bPS ";
  const std::string& type = row.type;
  if (type == "IEEE24") {
    p.answers = p.written = ValueFormat::Float24;
  } else if (type == "IEEE32") {
    p.answers = p.written = ValueFormat::Float32;
    p.moves = true;
  } else if (type == "SDOT" || type == "S_BYTE" || type == "S_SHORT" || type == "S_INT") {
    p.answers = ValueFormat::Decimal;
    p.written = type == "SDOT" ? ValueFormat::Decimal : ValueFormat::Word;
  } else if (type == "TIME" || type == "BCD_TIME") {
    p.time = true;
    p.answers = p.written = ValueFormat::Raw;
  } else if (type == "STR") {
    p.text = true;
    p.answers = p.written = ValueFormat::Raw;
  } else if (p.mnemonic == "APLY") {
    p.written = ValueFormat::None;
  }
  return p;
}

// A text as the instrument sends it: ANSI characters, last one first.
Bytes reversedText(const std::string& utf8) {
  // The label is converted to Cp1251 and cut to its first 12 bytes before reversing.
  std::string ansi = text::fromUtf8(utf8, text::Codepage::Cp1251);
  if (ansi.size() > 12) ansi.resize(12);
  return Bytes(ansi.rbegin(), ansi.rend());
}

// 12:34:56 on 14/12/2026: year, month, day, hours, minutes, seconds, then
// the descriptor: six parts starting in slot 1 (seconds).
Bytes timeField() {
  return {26, 12, 14, 12, 34, 56, 0x61};
}

// The baud-rate code of 9600 is 2 in both code tables.
constexpr double kBaudCode9600 = 2;

Bytes initialValue(const Parameter& p, const std::string& label, double sample) {
  if (p.text) return reversedText(label);
  if (p.time) return timeField();
  // Baud parameters ignore the sample.
  const double value = p.baud ? kBaudCode9600 : sample;
  const ValueFormat format = p.answers == ValueFormat::Raw ? ValueFormat::Word : p.answers;
  // A value that cannot be encoded starts as one zero byte.
  Bytes bytes = encodeValue(format, value).value_or(Bytes{0});
  // Four float bytes become six: number, 0, read offset; the bus's live swing changes only the
  // number.
  if (p.sixBytes) {
    bytes.push_back(0);
    bytes.push_back(static_cast<std::uint8_t>(p.read.offset));
  }
  return bytes;
}

void place(InstrumentBus& bus, const Parameter& p, int base, bool address11, const Bytes& value) {
  const int address = base + p.read.offset;
  bus.setValue(address, address11, p.mnemonic, p.read.index, value);
  // Only plain numbers get formats, so writes to text, time and six-byte values are stored
  // unconverted.
  if (!p.text && !p.time && !p.sixBytes)
    bus.setFormats(address, address11, p.mnemonic, p.read.index, p.answers, p.written);
  // Must follow setValue: setLiveFormat ignores a key with no stored value and copies the stored
  // bytes as its start. Formats other than the two floats move as Sdot.
  if (p.moves && !p.baud) {
    const auto live = p.answers == ValueFormat::Float24   ? LiveFormat::Ieee24
                      : p.answers == ValueFormat::Float32 ? LiveFormat::Ieee32
                                                          : LiveFormat::Sdot;
    bus.setLiveFormat(address, address11, p.mnemonic, p.read.index, live);
  }
  // Registered only when it differs, keyed by the read place's address and index.
  if (p.write != p.read)
    bus.setWritePlace(address, address11, p.mnemonic, p.read.index, base + p.write.offset,
                      p.write.index);
}

void addCounter(InstrumentBus& bus, int address, bool address11) {
  bus.setValue(address, address11, "DCNT", -1, {0x00, 0x01, 0x23, 0x45});
  bus.setValue(address, address11, "DSPD", -1, {0x00, 0x00, 0x00, 0x42});
  // 1 h 2 min 3.04 s.
  bus.setValue(address, address11, "DTMR", -1, {0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x00});
}

void addTimerRelay(InstrumentBus& bus, int address, bool address11) {
  // Tenths in BCD after a leading byte: 12.5, 50.0 and 3.0.
  bus.setValue(address, address11, "DCUR", -1, {0x00, 0x01, 0x25});
  bus.setValue(address, address11, "DPRC", -1, {0x00, 0x05, 0x00});
  bus.setValue(address, address11, "DTME", -1, {0x00, 0x00, 0x30});
  // Stored empty so writes find the commands; the bus keeps an empty write from changing them.
  for (const char* command : {"COPN", "CSTP", "CCLS"})
    bus.setValue(address, address11, command, -1, {});
  bus.setValue(address, address11, "CSET", -1, {0x00, 0x00});
}

}  // namespace

bool addCatalogueInstrument(InstrumentBus& bus, int type, int address, bool address11) {
  const SimulatedType* info = simulatedType(type);
  if (!info) return false;
  // Labels longer than 8 characters are cut to 8.
  const std::string label(info->label.substr(0, 8));
  switch (info->kind) {
    case Kind::Counter:
      addCounter(bus, address, address11);
      return true;
    case Kind::Relay:
      addTimerRelay(bus, address, address11);
      return true;
    default:
      break;
  }
  int n = 0;
  auto add = [&](const Parameter& p) {
    // n counts every parameter met, skipped ones too, so samples run 20.5, 21.5 … 69.5 and wrap
    // back to 20.5 at n=50.
    const double sample = 20.5 + n++ % 50;
    // A parameter met twice (rows repeated in a table) keeps its first value.
    if (bus.value(address + p.read.offset, address11, p.mnemonic, p.read.index)) return;
    place(bus, p, address, address11, initialValue(p, label, sample));
  };
  if (info->kind == Kind::Tree) {
    const auto rows = treeRows(info->rows);
    // An unreadable row set fails the whole instrument before any parameter is stored.
    if (!rows) return false;
    for (const TreeRow& row : *rows) {
      // Group rows hold no parameters.
      if (row.group) continue;
      for (int k = 0; k < treeInstances(row); ++k) add(treeParameter(*rows, row, k));
    }
    return true;
  }
  const auto rows = tableRows(info->rows);
  if (!rows) return false;
  for (const TableRow& row : *rows) {
    int regulators = 1;
    const int instances = instancesOf(*info, row, regulators);
    for (int k = 0; k < instances; ++k)
      for (int r = 1; r <= regulators; ++r)
        add(tableParameter(*info, row, k, regulators > 1 ? r : 0, instances));
  }
  return true;
}

}  // namespace kelm::sim
