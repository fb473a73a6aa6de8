#pragma once
// Timed serial I/O for the Modbus master: one object per COM port. It opens
// and configures the line, switches an RS-485 transmitter through RTS or DTR
// when the line needs it, sends one framed request and collects the reply
// with the codec of the device being polled. One transact() call is one whole
// request/reply exchange; retries belong to the caller.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "mbopc/modbus/frame_codec.h"
#include "platform/serial/serial_port.h"
#include "platform/sysobj/clock.h"

namespace kelm::mbopc {

// Last-status values of serio.
enum serio_status : int {
  serio_ok = 0,
  serio_open_failed = 2,
  serio_not_open = 3,
  serio_bad_baud = 4,
  serio_bad_data_bits = 5,
  serio_bad_parity = 6,
  serio_bad_stop_bits = 7,
  serio_bad_line_control = 8,
  serio_already_open = 9,
  serio_no_codec = 10,
  serio_io_failed = 11,
  serio_encode_failed = 12,
  serio_no_timing = 13,
  serio_reply_cut = 14,
  serio_no_reply = 15,
  serio_bad_checksum = 16,
  serio_codec_failed = 18,
  serio_bad_frame = 20,
  serio_codec_stuck = 21,
};

// Who switches the transmitter.
enum serio_line_control : int {
  line_control_none = 0,  // the converter switches by itself
  line_control_rts = 1,   // RTS asserted while transmitting
  line_control_dtr = 2,   // DTR asserted while transmitting
};

class serio {
 public:
  // Receives every log line, already formatted as "serio(NAME): text\r\n".
  using log_sink = std::function<void(std::string_view line)>;
  // Opens a port by the name the system knows it under.
  using port_opener = std::function<serial::OpenResult(std::string_view device)>;

  explicit serio(sysobj::Clock& clock = sysobj::systemClock(), port_opener opener = {});
  serio(const serio&) = delete;
  serio& operator=(const serio&) = delete;

  // The slot order of these operations is part of the interface.
  virtual ~serio();
  // Sends `request` (slave address + PDU) framed by the codec and, when a
  // reply is expected, stores its payload in `reply`.
  virtual bool transact(std::span<const std::uint8_t> request, byte_vector& reply,
                        bool expect_reply);

  // "COM3" opens the mapped device behind \\.\COM3; other names are passed
  // on unchanged.
  bool open(std::string_view name);
  bool close();
  void configure();
  bool set_params(int baud, int data_bits, int parity, int stop_bits);
  bool set_line_control(int type);
  void set_delay(int microseconds);

  // Set before each device is polled.
  frame_codec* codec = nullptr;  // not owned
  int answer_timeout = 0;        // microseconds; 0 = the codec's default

  void set_log(log_sink sink) { log_ = std::move(sink); }
  // Lets the kernel switch RTS (RS-485 mode) when the driver offers it.
  void set_kernel_rs485(bool allowed) { kernel_rs485_allowed_ = allowed; }

  int status() const { return status_; }
  int system_error() const { return system_error_; }
  const std::string& name() const { return name_; }
  bool is_open() const { return port_ != nullptr; }
  int baud() const { return baud_; }
  int data_bits() const { return data_bits_; }
  int parity() const { return parity_; }
  int stop_bits() const { return stop_bits_; }
  int frame_bits() const { return frame_bits_; }
  int line_control() const { return line_control_; }
  bool kernel_rs485_active() const { return kernel_rs485_; }
  int rts_off_correction() const { return rts_off_correction_; }
  std::int64_t character_ticks() const { return char_ticks_; }
  std::int64_t inter_frame_delay() const { return delay_ticks_; }
  std::int64_t last_transmit_ticks() const { return last_transmit_; }
  std::int64_t last_end() const { return last_end_; }

  // Counter conversions; microseconds to ticks adds rts_off_correction.
  std::int64_t to_ticks(std::int64_t microseconds) const;
  std::int64_t to_microseconds(std::int64_t ticks) const;

  // The port itself, for tests that look at the line.
  serial::SerialPort* port() { return port_.get(); }

 private:
  bool fail(int status);
  void log(std::string_view text);
  void logf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void log_bytes(const char* arrow, std::span<const std::uint8_t> bytes);
  void configure_locked();
  void apply_rs485_mode();
  void switch_line(bool on);
  // Precise waits spin for the last fraction of a millisecond; the others
  // only promise not to end early.
  void wait_until_ticks(std::int64_t ticks, bool precise);
  void wait_gap(std::int64_t ticks);
  void discard_stale_bytes();
  bool transmit(const byte_vector& frame, std::int64_t& t0);
  // `answer` is the wait for the first reply byte in microseconds.
  bool receive(byte_vector& reply, std::int64_t reception_start, int answer);
  bool finish_frame(int codec_status, byte_vector& reply, std::int64_t reception_start,
                    const byte_vector& received);
  serial::IoResult read_until(std::span<std::uint8_t> buffer, std::int64_t deadline,
                              std::int64_t now);

  sysobj::Clock& clock_;
  port_opener opener_;
  log_sink log_;
  std::unique_ptr<serial::SerialPort> port_;
  // Line parameters, line-control type, the port during use. No public
  // operation calls another while holding it.
  std::mutex params_;

  int line_control_ = line_control_none;
  bool switch_dtr_ = false;  // the transmitter line: RTS, or DTR
  int baud_ = 9600;
  int data_bits_ = 8;
  int parity_ = 0;
  int stop_bits_ = 0;
  int frame_bits_ = 2;
  std::int64_t char_ticks_ = 0;
  int last_configured_baud_ = -1;
  int status_ = serio_ok;
  int system_error_ = 0;
  std::int64_t frequency_;
  std::int64_t ticks_per_microsecond_;
  std::int64_t ticks_per_millisecond_;
  // The last fraction of a millisecond of a wait that is spun, not slept.
  std::int64_t spin_margin_;
  std::int64_t last_transmit_ = 0;
  int rts_off_correction_ = 400;
  std::int64_t delay_ticks_ = 0;
  std::int64_t last_end_ = 0;
  std::int64_t wire_free_ = 0;  // when our last request has left the wire
  bool output_unsure_ = false;  // a write failed: the output queue may hold its rest
  bool last_replied_ = false;   // the last transaction ended with a valid reply
  // Kept between transactions so that one costs no allocations.
  byte_vector frame_;
  byte_vector received_;
  byte_vector read_buffer_;  // fixed size, allocated once
  std::string name_;
  bool kernel_rs485_allowed_ = true;
  bool kernel_rs485_ = false;
};

// Text for the stop-bit code of a line ("1", "1.5", "2").
std::string_view stop_bits_text(int code);

}  // namespace kelm::mbopc
