#pragma once
// A simulated RS-485 bus of instruments as the server's poll procedures see
// it: every parameter instance is a stored value (data bytes) at a bus
// address, found by the request's name hash and index bytes. A read answers
// the stored bytes (index bytes echoed after them); a write stores the value
// and echoes the request's data; a parameter the instrument does not have
// gets the "n.Err" answer. Faults are configurable per address: an error
// code for every request, silence, a delay, garbage before the answer, a
// wrong checksum.
//
// Pure: frames in, answer characters out; the line device around it adds
// the timing.
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "rs485opc/bus/line_parser.h"
#include "sim/rs485/value_formats.h"

namespace kelm::sim {

// The address a request carries, as the parser reports it: an 11-bit address
// as it is, an 8-bit address times 8.
std::uint16_t busAddressKey(int address, bool address11);

// An instrument's error answers ("n.Err" codes).
inline constexpr std::uint8_t kUnknownParameterError = 0x01;

struct Fault {
  std::optional<std::uint8_t> errorCode;  // answer every request with n.Err
  bool silent = false;                    // never answer
  bool badChecksum = false;
  std::string garbageBefore;  // characters sent before the answer
  std::chrono::milliseconds delay{0};
  // Echo at most this many data bytes of a write (-1: all of them).
  int writeEcho = -1;
};

struct WriteRecord {
  std::uint16_t addressKey;
  std::uint16_t hash;
  int index;  // -1 without index bytes
  std::vector<std::uint8_t> value;
};

// Number formats whose values can move with every read (live mode).
enum class LiveFormat { Ieee24, Ieee32, Sdot };

// A request as the bus received it.
struct RequestRecord {
  std::uint16_t addressKey;
  std::uint16_t hash;
  bool read;
  std::vector<std::uint8_t> data;  // index bytes included
};

// A stored parameter instance: where a read request finds it.
struct ParameterRef {
  std::uint16_t addressKey;
  std::uint16_t hash;
  int index;  // -1 without index bytes
};

class InstrumentBus {
 public:
  // A parameter instance; index -1 for one asked without index bytes.
  void setValue(int address, bool address11, std::string_view mnemonic, int index,
                std::vector<std::uint8_t> value);
  std::optional<std::vector<std::uint8_t>> value(int address, bool address11,
                                                 std::string_view mnemonic, int index) const;
  // Marks a stored number as one that moves in live mode: each read then
  // answers the value it was set to plus a slow swing of up to +-5.
  void setLiveFormat(int address, bool address11, std::string_view mnemonic, int index,
                     LiveFormat format);
  void setLive(bool on);
  // The format a stored number is answered in and the one writes to it
  // arrive in: a written value is stored converted, as the instrument keeps
  // it (12.5 written as a decimal reads back as the single 12.5).
  void setFormats(int address, bool address11, std::string_view mnemonic, int index,
                  ValueFormat own, ValueFormat written);
  // Writes that come to another address or with other index bytes than the
  // reads still reach this parameter.
  void setWritePlace(int address, bool address11, std::string_view mnemonic, int index,
                     int writeAddress, int writeIndex);
  // An address answers once it has any parameter or a fault.
  void setFault(int address, bool address11, Fault fault);
  void clearFault(int address, bool address11);
  // Answer delay for every address without a fault of its own.
  void setDefaultDelay(std::chrono::milliseconds delay);

  struct Answer {
    std::string characters;  // garbage included; empty: no answer
    std::chrono::milliseconds delay{0};
  };
  // The answer to one request frame (request flag set: read; clear: write).
  Answer handle(const rs485::BusFrame& request);

  // Every stored parameter instance, in address, hash and index order.
  std::vector<ParameterRef> parameters() const;

  std::vector<WriteRecord> writes() const;
  std::size_t requestCount() const;
  // Every request heard, oldest first.
  std::vector<RequestRecord> requests() const;
  void clearRequests();

 private:
  using Key = std::tuple<std::uint16_t, std::uint16_t, int>;

  struct Live;
  static std::vector<std::uint8_t> moved(Live& live);
  std::vector<std::uint8_t> storedForm(const Key& key,
                                       const std::vector<std::uint8_t>& written) const;

  mutable std::mutex mutex_;
  std::map<Key, std::vector<std::uint8_t>> values_;
  std::set<std::uint16_t> present_;
  struct Live {
    LiveFormat format;
    std::vector<std::uint8_t> start;  // the value as set
    unsigned reads = 0;
  };
  std::map<Key, Live> liveValues_;
  std::map<Key, std::pair<ValueFormat, ValueFormat>> formats_;
  std::map<Key, Key> writePlaces_;
  bool live_ = false;
  std::map<std::uint16_t, Fault> faults_;
  std::chrono::milliseconds defaultDelay_{0};
  std::vector<WriteRecord> writes_;
  std::vector<RequestRecord> requestLog_;
  std::size_t requests_ = 0;
};

// Encodes an answer frame of `data` from the parser's address key.
std::string answerCharacters(std::uint16_t addressKey, std::uint16_t hash,
                             const std::vector<std::uint8_t>& data, bool badChecksum = false);
// Any frame: a request (the request flag set) or an answer.
std::string frameCharacters(std::uint16_t addressKey, std::uint16_t hash, bool request,
                            const std::vector<std::uint8_t>& data, bool badChecksum = false);

}  // namespace kelm::sim
