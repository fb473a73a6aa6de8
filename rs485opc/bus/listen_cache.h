#pragma once
// Passive reception on a line another master drives: every answer heard is
// kept per parameter instance, so that items can be served from what went
// past on the line.
#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/variant/filetime.h"
#include "rs485opc/bus/line_parser.h"

namespace kelm::rs485 {

class ListenComData {
 public:
  ListenComData(const BusFrame& frame, FileTime when);

  std::uint16_t hash() const { return hash_; }
  std::uint16_t address() const { return address_; }
  std::span<const std::uint8_t> bytes() const { return {data_.data(), count_}; }

  // Whether this entry takes a frame heard on the line (same address and
  // hash, unless the two carry different index bytes).
  bool accepts(const BusFrame& frame) const;
  void update(const BusFrame& frame, FileTime when);

  // The tag side reads the time stamp while the poll thread writes it.
  FileTime timeStamp() const;

 private:
  std::uint16_t hash_;
  std::uint16_t address_;
  std::array<std::uint8_t, kMaxFrameData> data_{};
  std::uint8_t count_ = 0;
  mutable std::mutex timeLock_;
  FileTime time_;
};

struct ListenData {
  std::vector<std::uint8_t> data;  // index bytes included
  FileTime time;
};

class ListenCache {
 public:
  // Stores a frame in the first entry that accepts it, or a new entry.
  void store(const BusFrame& frame, FileTime when);

  // The entry for a parameter of an instrument; index -1 for a parameter
  // without index bytes.
  std::optional<ListenData> lookup(std::string_view mnemonic, int address, bool address11,
                                   int index) const;

  std::size_t size() const { return entries_.size(); }
  const ListenComData& entry(std::size_t i) const { return entries_[i]; }

 private:
  std::deque<ListenComData> entries_;  // stable addresses: entries hold a mutex
};

// Address as the parser reports it for an instrument's configured address.
std::uint16_t listenAddressKey(int address, bool address11);

}  // namespace kelm::rs485
