#include "sim/rs485/instrument_bus.h"

#include <cmath>

#include "rs485opc/bus/frame.h"
#include "rs485opc/bus/value_codecs.h"

namespace kelm::sim {
namespace {

// Index bytes are the last two data bytes 0, i of a request.
struct Split {
  std::vector<std::uint8_t> value;
  int index = -1;
};

Split splitRead(const rs485::BusFrame& frame) {
  Split s;
  const auto bytes = frame.bytes();
  if (bytes.size() >= 2 && bytes[bytes.size() - 2] == 0) s.index = bytes.back();
  return s;
}

}  // namespace

std::vector<std::uint8_t> InstrumentBus::moved(Live& live) {
  // Bytes after the number (index bytes some instruments add) stay.
  const std::size_t width = live.format == LiveFormat::Ieee24 ? 3 : 4;
  std::vector<std::uint8_t> bytes = live.start;
  const double swing = 5.0 * std::sin(static_cast<double>(++live.reads) / 8.0);
  switch (live.format) {
    case LiveFormat::Ieee24:
    case LiveFormat::Ieee32: {
      if (bytes.size() < width) return bytes;
      const float start = live.format == LiveFormat::Ieee24 ? rs485::decodeIeee24(bytes)
                                                            : rs485::decodeIeee32(bytes);
      const float now = start + static_cast<float>(swing);
      const auto v =
          live.format == LiveFormat::Ieee24 ? rs485::encodeIeee24(now) : rs485::encodeIeee32(now);
      std::copy(v.begin(), v.end(), bytes.begin());
      return bytes;
    }
    case LiveFormat::Sdot: {
      const float now = rs485::decodeSdot(bytes) + static_cast<float>(swing);
      return rs485::encodeSdot(now).value_or(bytes);
    }
  }
  return bytes;
}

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
  bytes.push_back(static_cast<std::uint8_t>(addressKey >> 3));
  bytes.push_back(static_cast<std::uint8_t>(((addressKey & 7u) << 5) | (request ? 0x10u : 0u) |
                                            (static_cast<unsigned>(data.size()) & 0x0Fu)));
  bytes.push_back(static_cast<std::uint8_t>(hash >> 8));
  bytes.push_back(static_cast<std::uint8_t>(hash & 0xFF));
  bytes.insert(bytes.end(), data.begin(), data.end());
  std::uint16_t sum = rs485::frameChecksum(bytes);
  if (badChecksum) sum ^= 0x0101;
  bytes.push_back(static_cast<std::uint8_t>(sum >> 8));
  bytes.push_back(static_cast<std::uint8_t>(sum & 0xFF));
  return rs485::encodeFrameCharacters(bytes);
}

void InstrumentBus::setValue(int address, bool address11, std::string_view mnemonic, int index,
                             std::vector<std::uint8_t> value) {
  std::lock_guard lock(mutex_);
  const auto key = busAddressKey(address, address11);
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

void InstrumentBus::setFault(int address, bool address11, Fault fault) {
  std::lock_guard lock(mutex_);
  const auto key = busAddressKey(address, address11);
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
  if (fault.errorCode) return reply(rs485::kErrorAnswerHash, {*fault.errorCode});

  if (request.request) {
    const Split read = splitRead(request);
    const auto found = values_.find({key, request.hash, read.index});
    if (found == values_.end()) return reply(rs485::kErrorAnswerHash, {kUnknownParameterError});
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
  int index = -1;
  if (value.size() >= 2 && value[value.size() - 2] == 0 &&
      values_.contains({key, request.hash, value.back()}) &&
      !values_.contains({key, request.hash, -1})) {
    index = value.back();
    value.resize(value.size() - 2);
  }
  const auto found = values_.find({key, request.hash, index});
  if (found == values_.end()) return reply(rs485::kErrorAnswerHash, {kUnknownParameterError});
  // Commands without data ("APLY", relay commands) change nothing stored.
  if (!value.empty()) {
    found->second = value;
    // A written number moves around its new value.
    if (const auto l = liveValues_.find(found->first); l != liveValues_.end())
      l->second.start = value;
  }
  writes_.push_back({key, request.hash, index, value});
  std::vector<std::uint8_t> echo(bytes.begin(), bytes.end());
  if (fault.writeEcho >= 0 && echo.size() > static_cast<std::size_t>(fault.writeEcho))
    echo.resize(static_cast<std::size_t>(fault.writeEcho));
  return reply(request.hash, echo);
}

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
