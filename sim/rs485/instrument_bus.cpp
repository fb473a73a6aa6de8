/*
 * Keeps every parameter instance in maps keyed by address key, name hash and index, all guarded by
 * one mutex. setValue, setFormats, setLiveFormat and setWritePlace fill them, and handle answers
 * request frames from them. For a read, handle looks up the stored bytes, advances a live value
 * when live mode is on and appends index bytes. For a write it resolves the target through write
 * places, stores the value converted to the parameter's own format and echoes the data.
 * frameCharacters packs address key, flags and length, hash, data and checksum into answer
 * characters.
 */
#include "sim/rs485/instrument_bus.h"

#include <cmath>

#include "rs485opc/bus/frame.h"

namespace kelm::sim {
namespace {

// Index bytes are the last two data bytes 0, i of a request.
struct Split {
  std::vector<std::uint8_t> value;
  int index = -1;
};

// Data ending in 0, i is read as index i, so {0,5} gives index 5; fewer than two bytes give -1.
Split splitRead(const rs485::BusFrame& frame) {
  Split s;
  const auto bytes = frame.bytes();
  if (bytes.size() >= 2 && bytes[bytes.size() - 2] == 0) s.index = bytes.back();
  return s;
}

}  // namespace

// Decodes the first width bytes of the start value, adds 5·sin(reads/8) and re-encodes; reads
// rises by one per call, so the swing repeats about every 50 reads. A short value or a failed
// decode or encode answers the start bytes unchanged.
std::vector<std::uint8_t> InstrumentBus::moved(Live& live) {
  const ValueFormat format = live.format == LiveFormat::Ieee24   ? ValueFormat::Float24
                             : live.format == LiveFormat::Ieee32 ? ValueFormat::Float32
                                                                 : ValueFormat::Decimal;
  // Bytes after the number (index bytes some instruments add) stay.
  std::vector<std::uint8_t> bytes = live.start;
  const std::size_t width = format == ValueFormat::Float24   ? 3
                            : format == ValueFormat::Float32 ? 4
                                                             : bytes.size();
  if (bytes.size() < width) return bytes;
  const auto start = decodeValue(format, std::span(bytes).first(width));
  if (!start) return bytes;
  const double swing = 5.0 * std::sin(static_cast<double>(++live.reads) / 8.0);
  const auto now = encodeValue(format, *start + swing);
  if (!now) return bytes;
  bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(width));
  bytes.insert(bytes.begin(), now->begin(), now->end());
  return bytes;
}

// Does nothing for a key without a stored value, so it must follow setValue; calling it again
// restarts the swing from the value stored now.
void InstrumentBus::setLiveFormat(int address, bool address11, std::string_view mnemonic, int index,
                                  LiveFormat format) {
  std::lock_guard lock(mutex_);
  const Key key{busAddressKey(address, address11), rs485::nameHash(mnemonic), index};
  const auto found = values_.find(key);
  if (found == values_.end()) return;
  liveValues_[key] = Live{format, found->second, 0};
}

void InstrumentBus::setLive(bool on) {
  std::lock_guard lock(mutex_);
  live_ = on;
}

std::uint16_t busAddressKey(int address, bool address11) {
  // An 8-bit address is shifted left by 3: 16 gives key 128, while 11-bit 1000 stays 1000.
  return static_cast<std::uint16_t>(address11 ? address : address << 3);
}

std::string answerCharacters(std::uint16_t addressKey, std::uint16_t hash,
                             const std::vector<std::uint8_t>& data, bool badChecksum) {
  return frameCharacters(addressKey, hash, false, data, badChecksum);
}

std::string frameCharacters(std::uint16_t addressKey, std::uint16_t hash, bool request,
                            const std::vector<std::uint8_t>& data, bool badChecksum) {
  // The frame carries the address split as the parser joins it back.
  std::vector<std::uint8_t> bytes;
  // Key 128 and a request with two data bytes give header bytes 16 and 0x12; only the low four
  // bits of the length fit.
  bytes.push_back(static_cast<std::uint8_t>(addressKey >> 3));
  bytes.push_back(static_cast<std::uint8_t>(((addressKey & 7u) << 5) | (request ? 0x10u : 0u) |
                                            (static_cast<unsigned>(data.size()) & 0x0Fu)));
  bytes.push_back(static_cast<std::uint8_t>(hash >> 8));
  bytes.push_back(static_cast<std::uint8_t>(hash & 0xFF));
  bytes.insert(bytes.end(), data.begin(), data.end());
  std::uint16_t sum = rs485::frameChecksum(bytes);
  // Flips one bit in each checksum byte.
  if (badChecksum) sum ^= 0x0101;
  bytes.push_back(static_cast<std::uint8_t>(sum >> 8));
  bytes.push_back(static_cast<std::uint8_t>(sum & 0xFF));
  return rs485::encodeFrameCharacters(bytes);
}

void InstrumentBus::setValue(int address, bool address11, std::string_view mnemonic, int index,
                             std::vector<std::uint8_t> value) {
  std::lock_guard lock(mutex_);
  const auto key = busAddressKey(address, address11);
  // Overwrites any earlier value; in live mode a read answers from the live start copied earlier,
  // not from this value.
  values_[{key, rs485::nameHash(mnemonic), index}] = std::move(value);
  present_.insert(key);
}

std::optional<std::vector<std::uint8_t>> InstrumentBus::value(int address, bool address11,
                                                              std::string_view mnemonic,
                                                              int index) const {
  std::lock_guard lock(mutex_);
  const auto found =
      values_.find({busAddressKey(address, address11), rs485::nameHash(mnemonic), index});
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

void InstrumentBus::setFormats(int address, bool address11, std::string_view mnemonic, int index,
                               ValueFormat own, ValueFormat written) {
  std::lock_guard lock(mutex_);
  formats_[{busAddressKey(address, address11), rs485::nameHash(mnemonic), index}] = {own, written};
}

void InstrumentBus::setWritePlace(int address, bool address11, std::string_view mnemonic, int index,
                                  int writeAddress, int writeIndex) {
  std::lock_guard lock(mutex_);
  const std::uint16_t hash = rs485::nameHash(mnemonic);
  const Key target{busAddressKey(address, address11), hash, index};
  const Key place{busAddressKey(writeAddress, address11), hash, writeIndex};
  // Identical places are not mapped, but the write address is marked present either way.
  if (place != target) writePlaces_[place] = target;
  present_.insert(std::get<0>(place));
}

// Decodes the written bytes in the arriving format and re-encodes them in the parameter's own;
// with no formats registered or a failed conversion the bytes are kept as written.
std::vector<std::uint8_t> InstrumentBus::storedForm(
    const Key& key, const std::vector<std::uint8_t>& written) const {
  const auto f = formats_.find(key);
  if (f == formats_.end()) return written;
  const auto [own, arriving] = f->second;
  const auto value = decodeValue(arriving, written);
  if (!value) return written;
  return encodeValue(own, *value).value_or(written);
}

void InstrumentBus::setFault(int address, bool address11, Fault fault) {
  std::lock_guard lock(mutex_);
  const auto key = busAddressKey(address, address11);
  // Replaces any earlier fault; a fault alone makes the address answer.
  faults_[key] = std::move(fault);
  present_.insert(key);
}

void InstrumentBus::clearFault(int address, bool address11) {
  std::lock_guard lock(mutex_);
  faults_.erase(busAddressKey(address, address11));
}

void InstrumentBus::setDefaultDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  defaultDelay_ = delay;
}

InstrumentBus::Answer InstrumentBus::handle(const rs485::BusFrame& request) {
  std::lock_guard lock(mutex_);
  // Counts every request, answered or not.
  ++requests_;
  const std::uint16_t key = request.address;
  {
    // A long-running simulator keeps only the recent requests.
    if (requestLog_.size() >= 8192)
      requestLog_.erase(requestLog_.begin(), requestLog_.begin() + 4096);
    const auto bytes = request.bytes();
    requestLog_.push_back({key, request.hash, request.request,
                           std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
  }
  if (!present_.contains(key)) return {};  // nobody at this address
  // An address without a fault of its own answers normally after the default delay.
  Fault fault;
  if (const auto f = faults_.find(key); f != faults_.end())
    fault = f->second;
  else
    fault.delay = defaultDelay_;
  if (fault.silent) return {};

  auto reply = [&](std::uint16_t hash, const std::vector<std::uint8_t>& data) {
    return Answer{fault.garbageBefore + answerCharacters(key, hash, data, fault.badChecksum),
                  fault.delay};
  };
  // Reads and writes alike get this error, and no write is stored or recorded.
  if (fault.errorCode) return reply(rs485::kErrorAnswerHash, {*fault.errorCode});

  if (request.request) {
    const Split read = splitRead(request);
    // The index must match exactly: a value stored with index 3 is not found by a request without
    // index bytes.
    const auto found = values_.find({key, request.hash, read.index});
    if (found == values_.end()) return reply(rs485::kErrorAnswerHash, {kUnknownParameterError});
    // The moved value is stored back, so the next read continues from it.
    if (live_) {
      if (const auto l = liveValues_.find(found->first); l != liveValues_.end())
        found->second = moved(l->second);
    }
    std::vector<std::uint8_t> data = found->second;
    if (read.index >= 0) {
      data.push_back(0);
      data.push_back(static_cast<std::uint8_t>(read.index));
    }
    return reply(request.hash, data);
  }

  // A write: the value, then index bytes when the parameter is indexed. The
  // stored parameter decides which form the request has.
  const auto bytes = request.bytes();
  std::vector<std::uint8_t> value(bytes.begin(), bytes.end());
  // The parameter a write at this place reaches, if any.
  auto target = [&](int index) -> std::optional<Key> {
    const Key place{key, request.hash, index};
    if (const auto w = writePlaces_.find(place); w != writePlaces_.end()) return w->second;
    if (values_.contains(place)) return place;
    return std::nullopt;
  };
  int index = -1;
  std::optional<Key> reached;
  // Trailing 0, i count as index bytes only when no unindexed parameter of this name exists here
  // and an indexed one does; {0x41,0x20,0,3} with only index 3 stored writes {0x41,0x20} to index
  // 3.
  if (value.size() >= 2 && value[value.size() - 2] == 0 && !target(-1)) {
    if ((reached = target(value.back()))) {
      index = value.back();
      value.resize(value.size() - 2);
    }
  }
  if (!reached) reached = target(-1);
  // A write place mapping wins over a value stored at the same key.
  const auto found = reached ? values_.find(*reached) : values_.end();
  if (found == values_.end()) return reply(rs485::kErrorAnswerHash, {kUnknownParameterError});
  // Commands without data ("APLY", relay commands) change nothing stored.
  if (!value.empty()) {
    // Kept in the parameter's own format, as the instrument converts it.
    found->second = storedForm(found->first, value);
    // A written number moves around its new value.
    if (const auto l = liveValues_.find(found->first); l != liveValues_.end())
      l->second.start = found->second;
  }
  // Records the value without index bytes, while the echo below repeats the request's full data.
  writes_.push_back({key, request.hash, index, value});
  std::vector<std::uint8_t> echo(bytes.begin(), bytes.end());
  if (fault.writeEcho >= 0 && echo.size() > static_cast<std::size_t>(fault.writeEcho))
    echo.resize(static_cast<std::size_t>(fault.writeEcho));
  return reply(request.hash, echo);
}

// Map order gives address key, hash, then index.
std::vector<ParameterRef> InstrumentBus::parameters() const {
  std::lock_guard lock(mutex_);
  std::vector<ParameterRef> out;
  out.reserve(values_.size());
  for (const auto& [key, value] : values_)
    out.push_back({std::get<0>(key), std::get<1>(key), std::get<2>(key)});
  return out;
}

std::vector<WriteRecord> InstrumentBus::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

std::vector<RequestRecord> InstrumentBus::requests() const {
  std::lock_guard lock(mutex_);
  return requestLog_;
}

void InstrumentBus::clearRequests() {
  std::lock_guard lock(mutex_);
  requestLog_.clear();
}

std::size_t InstrumentBus::requestCount() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace kelm::sim
