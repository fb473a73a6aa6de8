#include "sim/rs485/catalogue_instruments.h"

#include <string>

#include "platform/text/codepage.h"
#include "rs485opc/bus/time_bcd.h"
#include "rs485opc/bus/value_codecs.h"
#include "rs485opc/catalogue/catalogue.h"
#include "rs485opc/poll/procedures/requests.h"

namespace kelm::sim {
namespace {

using rs485::Bytes;
using rs485::Decoding;

// A text as the instrument sends it: ANSI characters, last one first.
Bytes reversedText(const std::string& utf8) {
  std::string ansi = text::fromUtf8(utf8, text::Codepage::Cp1251);
  if (ansi.size() > 12) ansi.resize(12);
  return Bytes(ansi.rbegin(), ansi.rend());
}

Bytes twoBytes(int v) {
  return rs485::encodeTwoBytes(v);
}

Bytes sdot(double v) {
  return rs485::encodeSdot(static_cast<float>(v)).value_or(Bytes{0});
}

// 12:34:56 on 14/12/2026: year, month, day, hours, minutes, seconds, then
// six parts starting in slot 1 (seconds).
Bytes timeField() {
  return {26, 12, 14, 12, 34, 56, 0x61};
}

// A value for one read request, in the format its decoding expects.
Bytes valueFor(const rs485::ReadPlan& plan, int type, double sample) {
  const std::string label = std::string(rs485::instrumentType(type)->pathName.substr(0, 8));
  switch (plan.decoding) {
    case Decoding::TypeWord:
      if (plan.code == 1) return sdot(sample);
      if (plan.code == 5 && plan.kind == 2) return rs485::encodeIeee32(static_cast<float>(sample));
      if (plan.code == 5) return twoBytes(static_cast<int>(sample));
      return {0};
    case Decoding::Plain:
      if (plan.baudCode) return {2};  // 9600 in both code tables
      return twoBytes(static_cast<int>(sample));
    case Decoding::Sdot:
      return sdot(sample);
    case Decoding::Ieee24:
      return rs485::encodeIeee24(static_cast<float>(sample));
    case Decoding::Text:
    case Decoding::ObjectText:
      return reversedText(label);
    case Decoding::Univ:
      switch (plan.univ) {
        case rs485::UnivBaseType::IEEE24:
          return rs485::encodeIeee24(static_cast<float>(sample));
        case rs485::UnivBaseType::SDOT:
        case rs485::UnivBaseType::S_BYTE:
        case rs485::UnivBaseType::S_SHORT:
        case rs485::UnivBaseType::S_INT:
          return sdot(sample);
        case rs485::UnivBaseType::IEEE32:
          return rs485::encodeIeee32(static_cast<float>(sample));
        case rs485::UnivBaseType::TIME:
        case rs485::UnivBaseType::BCD_TIME:
          return timeField();
        case rs485::UnivBaseType::STR:
          return reversedText(label);
        default:
          if (plan.baudCode) return twoBytes(2);
          return twoBytes(static_cast<int>(sample));
      }
    case Decoding::ObjectIeee32: {
      Bytes v = rs485::encodeIeee32(static_cast<float>(sample));
      // Six data bytes for code 6: the instrument adds the index bytes
      // itself when the request carried none.
      if ((plan.code & 0x0F) == 6 && !plan.index) {
        v.push_back(0);
        v.push_back(static_cast<std::uint8_t>(plan.instance));
      }
      return v;
    }
  }
  return {0};
}

// The numbers that move in live mode.
std::optional<LiveFormat> liveFormat(const rs485::ReadPlan& plan) {
  switch (plan.decoding) {
    case Decoding::Ieee24:
      return LiveFormat::Ieee24;
    case Decoding::Sdot:
      return LiveFormat::Sdot;
    case Decoding::ObjectIeee32:
      return LiveFormat::Ieee32;
    case Decoding::TypeWord:
      if (plan.code == 1) return LiveFormat::Sdot;
      if (plan.code == 5 && plan.kind == 2) return LiveFormat::Ieee32;
      return std::nullopt;
    case Decoding::Univ:
      switch (plan.univ) {
        case rs485::UnivBaseType::IEEE24:
          return LiveFormat::Ieee24;
        case rs485::UnivBaseType::IEEE32:
          return LiveFormat::Ieee32;
        case rs485::UnivBaseType::SDOT:
          return LiveFormat::Sdot;
        default:
          return std::nullopt;
      }
    default:
      return std::nullopt;
  }
}

int indexOf(const std::optional<std::uint8_t>& index) {
  return index ? static_cast<int>(*index) : -1;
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
  for (const char* command : {"COPN", "CSTP", "CCLS"})
    bus.setValue(address, address11, command, -1, {});
  bus.setValue(address, address11, "CSET", -1, {0x00, 0x00});
}

}  // namespace

bool addCatalogueInstrument(InstrumentBus& bus, int type, int address, bool address11) {
  if (!rs485::instrumentType(type)) return false;
  if (type == 1) {
    addCounter(bus, address, address11);
    return true;
  }
  if (type == 2) {
    addTimerRelay(bus, address, address11);
    return true;
  }
  int n = 0;
  for (const rs485::ItemRef& ref : rs485::enumerateItems(type)) {
    const double sample = 20.5 + n++ % 50;
    const rs485::ReadPlan read = rs485::planRead(type, ref, address);
    Bytes value;
    if (read.read) {
      value = valueFor(read, type, sample);
      bus.setValue(read.address, address11, read.mnemonic, indexOf(read.index), value);
      if (const auto format = liveFormat(read))
        bus.setLiveFormat(read.address, address11, read.mnemonic, indexOf(read.index), *format);
    }
    // Writes may go to another address or carry other index bytes than the
    // read: the instrument accepts them there too.
    const rs485::WritePlan write = rs485::planWrite(type, ref, address, Variant::i4(0));
    if (write.action != rs485::WriteAction::Send) continue;
    const bool indexed = write.data.size() >= 2 && read.index &&
                         write.data[write.data.size() - 2] == 0 && write.data.back() == *read.index;
    const int writeIndex = indexed ? indexOf(read.index) : -1;
    if (!bus.value(write.address, address11, write.mnemonic, writeIndex))
      bus.setValue(write.address, address11, write.mnemonic, writeIndex,
                   value.empty() ? Bytes{0, 0} : value);
  }
  return true;
}

}  // namespace kelm::sim
