#include "mbopc/modbus/serio.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>

#include "platform/serial/open_port.h"
#include "platform/sysobj/thread_priority.h"

namespace kelm::mbopc {

namespace {

using serial::Status;

constexpr std::array<int, 10> allowed_bauds{1200,  2400,  4800,  9600,  14400,
                                            19200, 28800, 38400, 57600, 115200};

constexpr std::uint32_t maxdword = serial::MAXDWORD;
constexpr int min_rts_off_correction = 100;
constexpr int rts_off_correction_step = 100;
// Characters of the longest reply: an ASCII frame of 256 bytes with colon,
// LRC and line end (an RTU frame is at most 256).
constexpr std::int64_t longest_frame_characters = 1 + 2 * 256 + 2;
// One read takes up to this many bytes: any reply already queued whole.
constexpr std::size_t read_piece = longest_frame_characters;

// Errno the port last reported, or a generic I/O error when it gave none.
int port_error(const serial::SerialPort& port) {
  const int e = port.lastSystemError();
  return e != 0 ? e : 5;
}

char parity_letter(int parity) {
  switch (parity) {
    case 1:
      return 'o';
    case 2:
      return 'e';
    default:
      return 'n';
  }
}

// Outcome of a codec status that is neither "incomplete" nor "frame".
int classify(int codec_status) {
  switch (codec_status) {
    case feed_incomplete:
      return serio_reply_cut;
    case feed_bad_line_end:
    case feed_too_short:
    case feed_too_long:
    case feed_bad_character:
      return serio_bad_frame;
    case feed_bad_checksum:
      return serio_bad_checksum;
    case feed_nothing:
      return serio_no_reply;
    default:
      return serio_codec_failed;
  }
}

std::string device_name(std::string_view name) {
  // COMn goes through the port map under its device name.
  if (name.size() > 3 && (name.substr(0, 3) == "COM" || name.substr(0, 3) == "com") &&
      std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return "\\\\.\\" + std::string(name);
  }
  return std::string(name);
}

}  // namespace

std::string_view stop_bits_text(int code) {
  switch (code) {
    case 1:
      return "1.5";
    case 2:
      return "2";
    default:
      return "1";
  }
}

serio::serio(sysobj::Clock& clock, port_opener opener)
    : clock_(clock),
      opener_(opener ? std::move(opener) : port_opener([](std::string_view device) {
        return serial::openPort(device);
      })),
      frequency_(clock.frequency()),
      ticks_per_microsecond_(clock.frequency() / 1'000'000),
      ticks_per_millisecond_(clock.frequency() / 1000),
      spin_margin_(clock.frequency() / 1500),
      read_buffer_(read_piece) {}

serio::~serio() {
  // Also hands the line back to user-space control.
  if (port_) close();
}

std::int64_t serio::to_ticks(std::int64_t microseconds) const {
  return (microseconds + rts_off_correction_) * ticks_per_microsecond_;
}

std::int64_t serio::to_microseconds(std::int64_t ticks) const {
  return frequency_ > 0 ? ticks * 1'000'000 / frequency_ : 0;
}

bool serio::fail(int status) {
  status_ = status;
  return false;
}

void serio::log(std::string_view text) {
  if (!log_) return;
  std::string line = "serio(" + name_ + "): ";
  line += text;
  line += "\r\n";
  log_(line);
}

void serio::logf(const char* format, ...) {
  if (!log_) return;
  char buffer[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  log(buffer);
}

void serio::log_bytes(const char* arrow, std::span<const std::uint8_t> bytes) {
  if (!log_) return;
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 3);
  for (std::uint8_t b : bytes) {
    hex += digits[b >> 4];
    hex += digits[b & 0x0F];
    hex += ' ';
  }
  log(std::string(arrow) + " " + hex);
}

bool serio::open(std::string_view name) {
  std::lock_guard lock(params_);
  if (port_) {
    status_ = serio_already_open;
    return true;
  }
  serial::OpenResult result = opener_(device_name(name));
  if (result.status != Status::Ok || !result.port) {
    system_error_ = result.systemError != 0 ? result.systemError : 2;
    name_ = std::string(name);
    logf("ошибка открытия порта (%u)", static_cast<unsigned>(system_error_));
    return fail(serio_open_failed);
  }
  port_ = std::move(result.port);
  last_transmit_ = 0;
  last_end_ = 0;
  status_ = serio_ok;
  system_error_ = 0;
  name_ = std::string(name);
  // A new handle has the system's time-outs, not ours.
  last_configured_baud_ = -1;
  configure_locked();
  return true;
}

bool serio::close() {
  std::lock_guard lock(params_);
  if (!port_) return fail(serio_not_open);
  if (kernel_rs485_) port_->setRs485({});
  kernel_rs485_ = false;
  port_->close();
  port_.reset();
  status_ = serio_ok;
  return true;
}

void serio::configure() {
  std::lock_guard lock(params_);
  configure_locked();
}

void serio::configure_locked() {
  if (!port_) return;
  serial::LineSettings line;
  line.baud = static_cast<std::uint32_t>(baud_);
  line.dataBits = data_bits_;
  line.parity = static_cast<serial::Parity>(parity_);
  line.stopBits = static_cast<serial::StopBits>(stop_bits_);
  if (port_->setLine(line) != Status::Ok) system_error_ = port_error(*port_);
  port_->purge(serial::PURGE_TXABORT | serial::PURGE_RXABORT | serial::PURGE_TXCLEAR |
               serial::PURGE_RXCLEAR);
  if (baud_ != last_configured_baud_) {
    serial::CommTimeouts t;
    t.ReadIntervalTimeout = maxdword;
    t.ReadTotalTimeoutMultiplier = maxdword;
    t.ReadTotalTimeoutConstant = 10;
    t.WriteTotalTimeoutMultiplier = 0;
    t.WriteTotalTimeoutConstant = 500;
    port_->setTimeouts(t);
    last_configured_baud_ = baud_;
  }
  char_ticks_ = baud_ > 0 ? (frame_bits_ + data_bits_) * frequency_ / baud_ : 0;
  apply_rs485_mode();
  logf("установлены новые параметры обмена %u %u-%c-%s", static_cast<unsigned>(baud_),
       static_cast<unsigned>(data_bits_), parity_letter(parity_),
       std::string(stop_bits_text(stop_bits_)).c_str());
}

// With RTS switching the kernel releases the transmitter exactly when the
// last stop bit has left, which user space cannot promise under load.
void serio::apply_rs485_mode() {
  if (!port_) return;
  const bool want = kernel_rs485_allowed_ && line_control_ == line_control_rts;
  if (want == kernel_rs485_) return;
  serial::Rs485Settings s;
  s.enabled = want;
  const Status st = port_->setRs485(s);
  kernel_rs485_ = want && st == Status::Ok;
}

bool serio::set_params(int baud, int data_bits, int parity, int stop_bits) {
  std::lock_guard lock(params_);
  if (baud == baud_ && data_bits == data_bits_ && parity == parity_ && stop_bits == stop_bits_) {
    return true;
  }
  if (std::find(allowed_bauds.begin(), allowed_bauds.end(), baud) == allowed_bauds.end()) {
    return fail(serio_bad_baud);
  }
  if (data_bits != 7 && data_bits != 8) return fail(serio_bad_data_bits);
  if (stop_bits != 0 && stop_bits != 2) return fail(serio_bad_stop_bits);
  if (parity < 0 || parity > 2) return fail(serio_bad_parity);
  baud_ = baud;
  data_bits_ = data_bits;
  parity_ = parity;
  stop_bits_ = stop_bits;
  frame_bits_ = (stop_bits == 2 ? 3 : 2) + (parity != 0 ? 1 : 0);
  if (port_) configure_locked();
  return true;
}

bool serio::set_line_control(int type) {
  std::lock_guard lock(params_);
  switch (type) {
    case line_control_rts:
      switch_dtr_ = false;
      break;
    case line_control_dtr:
      switch_dtr_ = true;
      break;
    case line_control_none:
      break;
    default:
      return fail(serio_bad_line_control);
  }
  line_control_ = type;
  apply_rs485_mode();
  return true;
}

// A device without modem lines (a pty) cannot switch; the request still goes.
void serio::switch_line(bool on) {
  if (switch_dtr_) {
    port_->setDtr(on);
  } else {
    port_->setRts(on);
  }
}

void serio::set_delay(int microseconds) {
  std::lock_guard lock(params_);
  delay_ticks_ = to_ticks(microseconds);
}

void serio::wait_until_ticks(std::int64_t ticks, bool precise) {
  const std::int64_t now = clock_.ticks();
  if (ticks <= now || frequency_ <= 0) return;
  const auto delta = std::chrono::nanoseconds((ticks - now) * 1'000'000'000 / frequency_);
  if (precise) {
    clock_.preciseWaitUntil(clock_.now() + delta);
  } else {
    clock_.sleepUntil(clock_.now() + delta);
  }
}

// The gap is a minimum, so a long one may end a little late. The shortest
// gaps after a reply (the RTS-off correction alone, with a device that
// answers at once) are shorter than a sleeping thread's usual lateness: a
// sleep would lengthen them several times over, so they are counted out on
// the counter. After a device that did not answer the thread sleeps: a
// silent line must not cost processor time.
void serio::wait_gap(std::int64_t ticks) {
  const std::int64_t left = ticks - clock_.ticks();
  if (left <= 0) return;
  wait_until_ticks(ticks, last_replied_ && left <= spin_margin_);
}

// Reads what arrives before the counter reaches `deadline`: the thread
// sleeps in the port until data comes or the deadline is near, and covers
// only the last fraction of a millisecond with a precise wait. `now` is the
// counter the caller has just read, so the usual read that finds its bytes
// costs no look at the clock; a first wait it makes too short is followed
// by another to the deadline itself.
serial::IoResult serio::read_until(std::span<std::uint8_t> buffer, std::int64_t deadline,
                                   std::int64_t now) {
  const std::int64_t margin = spin_margin_;
  const std::int64_t ticks_per_ms = ticks_per_millisecond_;
  serial::CommTimeouts t = port_->timeouts();
  t.ReadIntervalTimeout = maxdword;
  for (bool first = true;; first = false) {
    const std::int64_t left = deadline - (first ? now : clock_.ticks());
    const std::int64_t wait_ms = ticks_per_ms > 0 ? (left - margin) / ticks_per_ms : 0;
    if (wait_ms >= 1) {
      t.ReadTotalTimeoutMultiplier = maxdword;
      t.ReadTotalTimeoutConstant =
          static_cast<std::uint32_t>(std::min<std::int64_t>(wait_ms, 0x7FFFFFFF));
    } else {
      t.ReadTotalTimeoutMultiplier = 0;
      t.ReadTotalTimeoutConstant = 0;
    }
    port_->setTimeouts(t);
    const serial::IoResult r = port_->read(buffer);
    if (r.count > 0 || (r.status != Status::Ok && r.status != Status::Timeout)) return r;
    if (wait_ms < 1) {
      if (left <= 0) return r;
      wait_until_ticks(deadline, true);
      // One last look at the deadline itself.
      t.ReadTotalTimeoutMultiplier = 0;
      t.ReadTotalTimeoutConstant = 0;
      port_->setTimeouts(t);
      return port_->read(buffer);
    }
  }
}

bool serio::transact(std::span<const std::uint8_t> request, byte_vector& reply, bool expect_reply) {
  // Parameters change only between transactions.
  std::lock_guard lock(params_);
  status_ = serio_ok;
  system_error_ = 0;
  if (!port_) return fail(serio_not_open);
  if (!codec) return fail(serio_no_codec);
  if (codec->timing(timing_probe, baud_, data_bits_, 0) < 0) return fail(serio_no_timing);

  int answer = answer_timeout;
  if (answer == 0) {
    answer = codec->timing(timing_answer, baud_, data_bits_, 0);
    if (answer < 0) return fail(serio_no_timing);
  }

  // A request of ours may still be leaving the port after a reply that
  // failed early; purging now would cut it.
  // last_end_ is in the past, so a request that left before it needs no look
  // at the clock.
  if (wire_free_ > last_end_ && wire_free_ > clock_.ticks()) wait_until_ticks(wire_free_, false);
  discard_stale_bytes();

  if (delay_ticks_ != 0 && last_end_ != 0) wait_gap(last_end_ + delay_ticks_);
  last_replied_ = false;

  byte_vector& frame = frame_;
  frame.clear();
  if (codec->encode(request, frame) < 0) {
    logf("ошибка создания фрейма (%u)", static_cast<unsigned>(system_error_));
    return fail(serio_encode_failed);
  }
  if (log_) log_bytes(">>>", frame);

  std::int64_t t0 = 0;
  if (!transmit(frame, t0)) return false;
  // Where the converter switches by itself the request may still be on the
  // wire; it ends at the computed time.
  const std::int64_t sent = std::max(clock_.ticks(), wire_free_);
  if (log_) {
    logf("передача блока заняла %u мкс", static_cast<unsigned>(to_microseconds(sent - t0)));
  }

  if (!expect_reply) {
    // Returning earlier would let a close or the next purge cut the request.
    wait_until_ticks(sent, false);
    // The gap before the next request also follows a request without reply.
    last_end_ = clock_.ticks();
    status_ = serio_ok;
    return true;
  }
  return receive(reply, sent, answer);
}

// Input still queued belongs to an earlier exchange. Flushing the input
// queue drops it in one system call whether or not anything is there, and
// costs the kernel no more than a read that finds the queue empty; it never
// reaches the device. Output needs a purge only after a write that failed:
// otherwise our last request has left the port by now.
void serio::discard_stale_bytes() {
  unsigned flags = serial::PURGE_RXABORT | serial::PURGE_RXCLEAR;
  if (output_unsure_) {
    flags |= serial::PURGE_TXABORT | serial::PURGE_TXCLEAR;
    output_unsure_ = false;
  }
  port_->purge(flags);
}

bool serio::transmit(const byte_vector& frame, std::int64_t& t0) {
  const std::int64_t frame_ticks = char_ticks_ * static_cast<std::int64_t>(frame.size() + 1);
  t0 = clock_.ticks();
  const bool switched = line_control_ == line_control_rts || line_control_ == line_control_dtr;
  if (line_control_ < line_control_none || line_control_ > line_control_dtr) {
    return fail(serio_bad_line_control);
  }

  if (!switched || kernel_rs485_) {
    const std::int64_t deadline = t0 + frame_ticks;
    const serial::IoResult w = port_->write(frame);
    if (w.status != Status::Ok || w.count != frame.size()) {
      system_error_ = port_error(*port_);
      output_unsure_ = true;
      logf("ошибка передачи блока (%u)", static_cast<unsigned>(system_error_));
      last_end_ = clock_.ticks();
      return fail(serio_io_failed);
    }
    // Nothing to release here: the converter or the driver switches the
    // line. Reception starts at once; its time-outs count from the computed
    // end of the request, and a reply cannot come earlier on a real line.
    wire_free_ = deadline;
    return true;
  }

  serial::SerialPort& port = *port_;
  auto release = [&] {
    switch_line(false);
    sysobj::setCurrentThreadPriority(sysobj::ThreadPriority::Normal);
  };
  sysobj::setCurrentThreadPriority(sysobj::ThreadPriority::AboveNormal);
  const std::int64_t t1 = clock_.ticks();
  switch_line(true);
  const std::int64_t deadline = clock_.ticks() + frame_ticks;
  if (frame.size() > 1) {
    const auto head = std::span(frame).first(frame.size() - 1);
    const serial::IoResult w = port.write(head);
    if (w.status != Status::Ok || w.count != head.size()) {
      system_error_ = port_error(port);
      output_unsure_ = true;
      release();
      last_end_ = clock_.ticks();
      logf("ошибка передачи блока (%u)", static_cast<unsigned>(system_error_));
      return fail(serio_io_failed);
    }
  }
  // The last byte goes ahead of the driver's buffer so that it is on the wire
  // when the computed end comes.
  if (port.transmitChar(frame.back()) != Status::Ok) {
    system_error_ = port_error(port);
    output_unsure_ = true;
    release();
    last_end_ = clock_.ticks();
    logf("ошибка передачи символа (%u)", static_cast<unsigned>(system_error_));
    return fail(serio_io_failed);
  }
  wait_until_ticks(deadline, true);
  switch_line(false);
  wire_free_ = clock_.ticks();
  last_transmit_ = wire_free_ - t1;
  sysobj::setCurrentThreadPriority(sysobj::ThreadPriority::Normal);
  return true;
}

bool serio::finish_frame(int codec_status, byte_vector& reply, std::int64_t reception_start,
                         const byte_vector& received) {
  last_end_ = clock_.ticks();
  if (codec_status == feed_frame) {
    // A valid reply proves the slave heard the whole request: the line is
    // free even if the computed end has not come (a pty has no wire time).
    wire_free_ = std::min(wire_free_, last_end_);
    codec->take_payload(reply);
    last_replied_ = true;
    if (log_) {
      log_bytes("<<<", received);
      // On a line without wire time (a pty) the reply may be complete before
      // the request's computed end.
      const std::int64_t took = std::max<std::int64_t>(0, last_end_ - reception_start);
      logf("приём блока занял %u мкс", static_cast<unsigned>(to_microseconds(took)));
      log("принят правильный кадр");
    }
    status_ = serio_ok;
    return true;
  }
  status_ = classify(codec_status);
  log_bytes("<<<", received);
  log("ошибка приёма кадра");
  return false;
}

bool serio::receive(byte_vector& reply, std::int64_t reception_start, int answer) {
  const int inter_byte = codec->timing(timing_inter_byte, baud_, data_bits_, 0);
  const std::int64_t answer_ticks = to_ticks(answer);
  // Without its own inter-byte limit a reply may pause as long as the answer.
  const std::int64_t inter_ticks = inter_byte >= 1 ? to_ticks(inter_byte) : answer_ticks;

  codec->reset();
  const std::int64_t reply_deadline = reception_start + answer_ticks;
  byte_vector& received = received_;
  received.clear();
  // Each read takes whatever is queued, so a reply that is already in
  // arrives in one read; the codec uses no more of it than the frame needs,
  // and what follows a frame belongs to no request of ours.
  const std::span<std::uint8_t> buffer(read_buffer_);

  serial::IoResult first = read_until(buffer, reply_deadline, reception_start);
  if (first.count == 0) {
    if (first.status != Status::Ok && first.status != Status::Timeout) {
      system_error_ = port_error(*port_);
    }
    last_end_ = clock_.ticks();
    log("очередной байт пакета не пришел в назначенное время");
    return fail(serio_no_reply);
  }
  if (!codec->is_frame_start(buffer[0]) && rts_off_correction_ > min_rts_off_correction) {
    // A reply that seems to start in the middle: our transmitter was
    // probably still on while its first characters arrived.
    rts_off_correction_ -= rts_off_correction_step;
    logf("скорректировано время отключения RTS (%u)", static_cast<unsigned>(rts_off_correction_));
  }
  std::span<const std::uint8_t> fresh(buffer.data(), first.count);
  // The answer time is for the first byte. A reply that has begun may take
  // as long as the longest frame needs on the wire (over two seconds at 1200
  // baud); only a stream that goes on beyond that is cut.
  const std::int64_t reply_limit = reply_deadline + char_ticks_ * longest_frame_characters;

  for (;;) {
    // The record of received bytes serves only the log.
    if (log_) received.insert(received.end(), fresh.begin(), fresh.end());
    std::size_t consumed = 0;
    const int st = codec->feed(feed_chunk, fresh, consumed);
    if (st != feed_incomplete) return finish_frame(st, reply, reception_start, received);
    // Silence after the last byte is judged from here: the bytes just fed
    // came at most this long ago.
    const std::int64_t last_byte = clock_.ticks();
    if (last_byte >= reply_limit) break;

    if (codec->remaining() == 0) {
      last_end_ = clock_.ticks();
      return fail(serio_codec_stuck);
    }
    // Once a reply has begun, only the gap after its last byte limits the
    // wait; the reply deadline is looked at when bytes come.
    const serial::IoResult r = read_until(buffer, last_byte + inter_ticks, last_byte);
    if (r.count == 0 && r.status != Status::Ok && r.status != Status::Timeout) {
      system_error_ = port_error(*port_);
      logf("ошибка ReadFile (%u)", static_cast<unsigned>(system_error_));
      last_end_ = clock_.ticks();
      return fail(serio_io_failed);
    }
    if (r.count == 0) {
      // Silence after the last byte. A codec that cannot know the length
      // (an RTU function without a length rule) takes the gap as the end.
      if (codec->remaining() < 0) {
        const int final_status = codec->feed(feed_final, {}, consumed);
        if (final_status == feed_frame) {
          return finish_frame(final_status, reply, reception_start, received);
        }
      }
      log_bytes("<<<", received);
      log("таймаут ожидания ответа прибора");
      last_end_ = clock_.ticks();
      return fail(serio_reply_cut);
    }
    fresh = std::span<const std::uint8_t>(buffer.data(), r.count);
  }

  std::size_t consumed = 0;
  const int st = codec->feed(feed_final, {}, consumed);
  return finish_frame(st, reply, reception_start, received);
}

}  // namespace kelm::mbopc
