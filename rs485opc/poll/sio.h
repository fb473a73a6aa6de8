#pragma once
// A line's port object `Sio`: the serial side (SioPort) and the protocol
// side (SioProtocol) put together into one request/answer exchange, and the
// passive listen pass that fills the listen cache.
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/sysobj/clock.h"
#include "rs485opc/bus/line_parser.h"
#include "rs485opc/bus/listen_cache.h"
#include "rs485opc/poll/output_sink.h"
#include "rs485opc/poll/sio_port.h"

namespace kelm::rs485 {

class Sio {
 public:
  Sio(sysobj::Clock& clock, OutputSink& output, PortOpener opener = {});

  int open(const SioSettings& settings);
  void close() { port_.close(); }
  bool isOpen() const { return port_.isOpen(); }

  // One exchange: sends the request and waits for the answer until
  // "additional time-out + 160 + 336000 / baud" ms after the end of the
  // transmission. `data` holds `length` bytes to send; on return it holds
  // the answer's data and `length` their count. Returns 1 on an answer
  // without instrument error, 0 otherwise (errorCode() tells which error).
  int exchange(std::string_view mnemonic, bool request, int address, bool address11,
               std::span<std::uint8_t> data, std::size_t& length);

  // Reads everything heard on the line into the listen cache; returns when
  // the line has been quiet for 20 ms.
  void listenPass();

  std::uint8_t errorCode() const { return protocol_.errorCode(); }
  int consecutiveTimeouts() const { return consecutiveTimeouts_; }
  const ListenCache& listenCache() const { return listenCache_; }
  SioPort& port() { return port_; }
  OutputSink& output() { return output_; }
  SioProtocol& protocol() { return protocol_; }

 private:
  // Waits up to `ms` for the first byte, then returns what is queued.
  serial::IoResult readWaiting(std::span<std::uint8_t> buffer, std::uint32_t ms);
  bool restoreTimeouts();

  sysobj::Clock& clock_;
  OutputSink& output_;
  SioPort port_;
  SioProtocol protocol_;
  ListenCache listenCache_;
  int consecutiveTimeouts_ = 0;
};

}  // namespace kelm::rs485
