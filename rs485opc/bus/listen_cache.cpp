/*
 * Keeps one entry per heard parameter instance. store hands each parsed frame to the first entry
 * that accepts it, or appends a new one; lookup finds an entry by address key, the mnemonic's name
 * hash and, optionally, the index in the last data byte. Of an entry's fields, only the time stamp
 * is read and written under its lock.
 */
#include "rs485opc/bus/listen_cache.h"

#include "rs485opc/bus/frame.h"

namespace kelm::rs485 {

ListenComData::ListenComData(const BusFrame& frame, FileTime when)
    : hash_(frame.hash), address_(frame.address) {
  update(frame, when);
}

bool ListenComData::accepts(const BusFrame& frame) const {
  if (frame.address != address_ || frame.hash != hash_) return false;
  // Entries where both the stored and the new data end in a zero byte followed by differing last
  // bytes are kept apart: {x, 0, 1} and {y, 0, 2} with one address and hash make two entries.
  const bool frameIndexed = frame.count >= 3 && frame.count <= 5;
  if (frameIndexed && count_ > 2 && frame.data[frame.count - 2] == 0 && data_[count_ - 2u] == 0 &&
      frame.data[frame.count - 1] != data_[count_ - 1u]) {
    return false;  // another index of the same parameter has its own entry
  }
  return true;
}

void ListenComData::update(const BusFrame& frame, FileTime when) {
  data_ = frame.data;
  count_ = frame.count;
  std::lock_guard lock(timeLock_);
  time_ = when;
}

FileTime ListenComData::timeStamp() const {
  std::lock_guard lock(timeLock_);
  return time_;
}

void ListenCache::store(const BusFrame& frame, FileTime when) {
  for (auto& entry : entries_) {
    if (entry.accepts(frame)) {
      entry.update(frame, when);
      return;
    }
  }
  entries_.emplace_back(frame, when);
}

std::uint16_t listenAddressKey(int address, bool address11) {
  // An 8-bit address is shifted by 3 to match the parser's packing, so address 16 looks up 128.
  return static_cast<std::uint16_t>(address11 ? address : address << 3);
}

std::optional<ListenData> ListenCache::lookup(std::string_view mnemonic, int address,
                                              bool address11, int index) const {
  const std::uint16_t key = listenAddressKey(address, address11);
  const std::uint16_t hash = nameHash(mnemonic);
  for (const auto& entry : entries_) {
    if (entry.address() != key || entry.hash() != hash) continue;
    const auto bytes = entry.bytes();
    if (index >= 0) {
      const std::size_t n = bytes.size();
      // An index above 255 never equals the byte, so it finds nothing.
      if (n < 3 || bytes[n - 2] != 0 || bytes[n - 1] != index) continue;
    }
    return ListenData{{bytes.begin(), bytes.end()}, entry.timeStamp()};
  }
  return std::nullopt;
}

}  // namespace kelm::rs485
