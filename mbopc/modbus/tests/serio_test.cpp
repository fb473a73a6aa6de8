/*
 * Drives serio, the serial transaction layer, against a MemoryPort on a virtual clock, where a
 * ScriptedDevice answers each request from a queue of Answer records. One test runs on a real
 * pseudo-terminal and one on the system clock with two threads. A transaction encodes the request
 * through the chosen codec, switches RTS or DTR around the transmission when asked, waits for the
 * reply and hands back the checked payload. status() and the log lines tell what happened. Timing
 * is checked exactly through the recorded line edges, the written bytes with their wire times, and
 * last_end.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mbopc/modbus/frame_codec.h"
#include "mbopc/modbus/serio.h"
#include "mbopc/modbus/tests/hex.h"
#include "platform/serial/memory_port.h"
#include "platform/serial/pty.h"
#include "platform/sysobj/virtual_clock.h"

namespace kelm::mbopc {
namespace {

using namespace std::chrono_literals;
using serial::MemoryPort;
using serial::ModemLine;
using test::chars;
using test::hex;
using TimePoint = sysobj::Clock::TimePoint;

// One scripted answer of the device on the other end of the line.
struct Answer {
  byte_vector bytes;                      // empty = silence
  std::chrono::microseconds delay = 2ms;  // after the request's last bit
  std::size_t stop_after = SIZE_MAX;      // bytes sent before the device falls silent
};

class ScriptedDevice final : public serial::SimDevice {
 public:
  // Holds the fixture's queue by reference, so answers pushed after the port is open are still
  // seen.
  explicit ScriptedDevice(std::deque<Answer>& script) : script_(script) {}

  // Each received request pops exactly one Answer, even a silent one, which keeps later answers in
  // step with their transactions. A reply is scheduled at the request's wire end plus the delay.
  void onReceive(std::span<const std::uint8_t>, TimePoint wire_end,
                 serial::SimLine& line) override {
    // With the script empty, the device stays silent.
    if (script_.empty()) return;
    Answer a = std::move(script_.front());
    script_.pop_front();
    // stop_after cuts the reply short to model a device that stops mid-frame.
    if (a.bytes.size() > a.stop_after) a.bytes.resize(a.stop_after);
    if (!a.bytes.empty()) line.send(a.bytes, wire_end + a.delay);
  }

 private:
  std::deque<Answer>& script_;
};

class SerioTest : public ::testing::Test {
 protected:
  SerioTest()
      : io(clock, [this](std::string_view device) {
          opened.emplace_back(device);
          serial::OpenResult r;
          if (device.find("missing") != std::string_view::npos) {
            r.status = serial::Status::NotFound;
            r.systemError = 2;
            return r;
          }
          auto p = std::make_unique<MemoryPort>(clock, std::string(device));
          p->attach(std::make_unique<ScriptedDevice>(script));
          // The raw pointer is kept so tests can inspect the port after ownership moves to io.
          // rs485_capable matters only if it is set before open.
          port = p.get();
          if (rs485_capable) p->setRs485Supported(true);
          r.status = serial::Status::Ok;
          r.port = std::move(p);
          return r;
        }) {
    // The log sink keeps each line exactly as serio formats it, CR LF included.
    io.set_log([this](std::string_view line) { lines.emplace_back(line); });
  }

  bool logged(const std::string& text) const {
    // Only whole lines logged for the port named COM3 can match.
    const std::string line = "serio(COM3): " + text + "\r\n";
    for (const auto& l : lines) {
      if (l == line) return true;
    }
    return false;
  }

  // Keeps the recorded edges of one modem line, in recorded order.
  std::vector<serial::MemoryPort::LineEdge> edges(ModemLine which) const {
    std::vector<serial::MemoryPort::LineEdge> out;
    for (const auto& e : port->edges()) {
      if (e.line == which) out.push_back(e);
    }
    return out;
  }

  // clock and every member the opener uses are declared before io, so they are constructed before
  // io's constructor takes them.
  sysobj::VirtualClock clock;
  std::deque<Answer> script;
  std::vector<std::string> opened;
  std::vector<std::string> lines;
  MemoryPort* port = nullptr;
  bool rs485_capable = false;
  serio io;
  modbus_rtu_codec rtu;
  modbus_ascii_codec ascii;
  byte_vector reply;
};

// Its RTU frame adds C5 CD, and read_reply is the payload 01 03 02 00 01 followed by its CRC.
const byte_vector read_request = hex("01 03 00 00 00 0A");
const byte_vector read_reply = hex("01 03 02 00 01 79 84");

TEST_F(SerioTest, OpenPassesComNamesThroughTheMapAndOthersUnchanged) {
  // Opening logs the default settings 9600 8-n-1 and sets read and write timeout constants of 10
  // and 500.
  ASSERT_TRUE(io.open("COM3"));
  EXPECT_EQ(io.status(), serio_ok);
  EXPECT_EQ(io.name(), "COM3");
  EXPECT_TRUE(logged("установлены новые параметры обмена 9600 8-n-1"));
  EXPECT_EQ(port->timeouts().ReadTotalTimeoutConstant, 10U);
  EXPECT_EQ(port->timeouts().WriteTotalTimeoutConstant, 500U);

  // A second open of an open port still returns true, but with serio_already_open.
  EXPECT_TRUE(io.open("COM3"));
  EXPECT_EQ(io.status(), serio_already_open);

  EXPECT_TRUE(io.close());
  EXPECT_EQ(io.status(), serio_ok);
  EXPECT_FALSE(io.close());
  EXPECT_EQ(io.status(), serio_not_open);

  EXPECT_TRUE(io.open("/dev/ttyUSB0"));
  EXPECT_TRUE(io.close());
  EXPECT_FALSE(io.open("missing"));
  EXPECT_EQ(io.status(), serio_open_failed);
  EXPECT_EQ(io.system_error(), 2);
  EXPECT_EQ(lines.back(), "serio(missing): ошибка открытия порта (2)\r\n");
  EXPECT_EQ(opened, (std::vector<std::string>{"\\\\.\\COM3", "/dev/ttyUSB0", "missing"}));
}

TEST_F(SerioTest, SetParamsChecksInOrderAndLeavesThePortOnRefusal) {
  ASSERT_TRUE(io.open("COM3"));
  const struct {
    int baud, data, parity, stop;
    bool ok;
    int status;
  } cases[] = {
      {9600, 8, 0, 0, true, serio_ok},              // unchanged
      {1000, 6, 9, 1, false, serio_bad_baud},       // baud is looked at first
      {9600, 6, 9, 1, false, serio_bad_data_bits},  // then data bits
      {9600, 8, 9, 1, false, serio_bad_stop_bits},  // then stop bits: 1.5 refused
      {9600, 8, 9, 0, false, serio_bad_parity},     // then parity
      {9600, 8, -1, 0, false, serio_bad_parity},
  };
  for (const auto& c : cases) {
    const std::size_t logged_before = lines.size();
    // Parity 0 is none, 1 odd and 2 even; stop 0 is one bit and 2 is two bits, as the log lines
    // below show.
    EXPECT_EQ(io.set_params(c.baud, c.data, c.parity, c.stop), c.ok) << c.baud << " " << c.stop;
    if (!c.ok) {
      EXPECT_EQ(io.status(), c.status) << c.baud << " " << c.stop;
    }
    // Refusals and an unchanged setting both leave the log untouched, so nothing was reconfigured.
    EXPECT_EQ(lines.size(), logged_before);  // nothing reconfigured
    EXPECT_EQ(port->line().baud, 9600U);
    EXPECT_EQ(port->line().stopBits, serial::StopBits::One);
    // frame_bits counts the start, parity and stop bits around the data: 2 for 8N1, 4 for 7E2, 3
    // for 8O1.
    EXPECT_EQ(io.frame_bits(), 2);
  }

  ASSERT_TRUE(io.set_params(19200, 7, 2, 2));
  EXPECT_EQ(port->line().baud, 19200U);
  EXPECT_EQ(port->line().dataBits, 7);
  EXPECT_EQ(port->line().parity, serial::Parity::Even);
  EXPECT_EQ(port->line().stopBits, serial::StopBits::Two);
  EXPECT_EQ(io.frame_bits(), 4);
  // A 7E2 character is 7 data bits plus 4 framing bits, 11 in all, so it takes 11 * 1e9 / 19200
  // nanoseconds.
  EXPECT_EQ(io.character_ticks(), 11 * 1'000'000'000LL / 19200);
  EXPECT_TRUE(logged("установлены новые параметры обмена 19200 7-e-2"));
  ASSERT_TRUE(io.set_params(115200, 8, 1, 0));
  EXPECT_TRUE(logged("установлены новые параметры обмена 115200 8-o-1"));
  EXPECT_EQ(io.frame_bits(), 3);

  EXPECT_FALSE(io.set_line_control(3));
  EXPECT_EQ(io.status(), serio_bad_line_control);
  EXPECT_EQ(io.line_control(), line_control_none);
}

TEST_F(SerioTest, CounterConversionsAddTheCorrection) {
  // Ticks are nanoseconds: 1000 µs becomes 1,000,000 ticks plus the default 400 µs correction.
  EXPECT_EQ(io.to_ticks(1000), 1'400'000);
  EXPECT_EQ(io.to_ticks(0), 400'000);
  // The reverse conversion adds no correction.
  EXPECT_EQ(io.to_microseconds(9'375'000), 9375);
  io.set_delay(0);
  // The inter-frame delay is the set delay plus the same 400 µs correction.
  EXPECT_EQ(io.inter_frame_delay(), 400'000);
  io.set_delay(5000);
  EXPECT_EQ(io.inter_frame_delay(), 5'400'000);
}

TEST_F(SerioTest, SwitchedLineIsHeldForTheFrameAndOneCharacterMore) {
  const struct {
    int line_control;
    ModemLine line;
    int baud, data, parity, stop;
    std::int64_t held_ns;  // (frame + 1) characters
  } cases[] = {
      // 8 bytes at 9600 8N1: 9 characters of 10 bits, about 9.4 ms.
      {line_control_rts, ModemLine::Rts, 9600, 8, 0, 0, 9 * (10 * 1'000'000'000LL / 9600)},
      {line_control_dtr, ModemLine::Dtr, 9600, 8, 0, 0, 9 * (10 * 1'000'000'000LL / 9600)},
      {line_control_rts, ModemLine::Rts, 19200, 8, 2, 0, 9 * (11 * 1'000'000'000LL / 19200)},
      {line_control_rts, ModemLine::Rts, 115200, 8, 0, 2, 9 * (11 * 1'000'000'000LL / 115200)},
  };
  // Each pass reopens the port and clears the record, so only this transaction's edges count. It
  // switches line control off before the next pass.
  for (const auto& c : cases) {
    ASSERT_TRUE(io.open("COM3"));
    ASSERT_TRUE(io.set_params(c.baud, c.data, c.parity, c.stop));
    ASSERT_TRUE(io.set_line_control(c.line_control));
    io.codec = &rtu;
    script.push_back({read_reply});
    port->clearRecord();
    ASSERT_TRUE(io.transact(read_request, reply, true)) << io.status();

    const auto switched = edges(c.line);
    ASSERT_EQ(switched.size(), 2U);
    EXPECT_TRUE(switched[0].on);
    EXPECT_FALSE(switched[1].on);
    // The line is held for the frame's 8 bytes plus one character: at 9600 8N1 that is 9 *
    // 1,041,666 ns, about 9.37 ms. last_transmit_ticks reports the same span.
    const auto held = (switched[1].at - switched[0].at).count();
    EXPECT_EQ(held, c.held_ns) << c.baud;
    EXPECT_EQ(io.last_transmit_ticks(), held);
    // Every bit of the frame was out before the transmitter was released.
    const auto written = port->written();
    ASSERT_EQ(written.size(), 8U);
    EXPECT_LE(written.back().end, switched[1].at);
    // Only the selected line is switched.
    EXPECT_TRUE(edges(c.line == ModemLine::Rts ? ModemLine::Dtr : ModemLine::Rts).empty());
    ASSERT_TRUE(io.close());
    ASSERT_TRUE(io.set_line_control(line_control_none));
  }
}

TEST_F(SerioTest, KernelRs485ModeTakesOverRtsWhereTheDriverHasIt) {
  rs485_capable = true;
  ASSERT_TRUE(io.open("COM3"));
  ASSERT_TRUE(io.set_line_control(line_control_rts));
  // On a driver that supports RS485, RTS control is handed to the kernel's RS485 mode, and setting
  // line control to none disables it again.
  EXPECT_TRUE(io.kernel_rs485_active());
  ASSERT_TRUE(port->rs485().has_value());
  EXPECT_TRUE(port->rs485()->enabled);
  io.codec = &rtu;
  script.push_back({read_reply});
  ASSERT_TRUE(io.transact(read_request, reply, true));
  EXPECT_EQ(reply, hex("01 03 02 00 01"));
  ASSERT_TRUE(io.set_line_control(line_control_none));
  EXPECT_FALSE(io.kernel_rs485_active());
  EXPECT_FALSE(port->rs485().has_value() && port->rs485()->enabled);
}

TEST_F(SerioTest, SuccessfulTransactionAndItsLogLines) {
  ASSERT_TRUE(io.open("COM3"));
  io.codec = &rtu;
  script.push_back({read_reply});
  ASSERT_TRUE(io.transact(read_request, reply, true));
  EXPECT_EQ(io.status(), serio_ok);
  // The reply hands back the payload without its CRC.
  EXPECT_EQ(reply, hex("01 03 02 00 01"));
  EXPECT_EQ(port->writtenBytes(), hex("01 03 00 00 00 0A C5 CD"));
  // Sent bytes are logged in lower-case hex with a trailing space. The logged transmit time of
  // 9374 µs is the held span of 9 characters at 9600 8N1.
  EXPECT_TRUE(logged(">>> 01 03 00 00 00 0a c5 cd "));
  EXPECT_TRUE(logged("передача блока заняла 9374 мкс"));
  EXPECT_TRUE(logged("<<< 01 03 02 00 01 79 84 "));
  EXPECT_TRUE(logged("принят правильный кадр"));
  EXPECT_NE(io.last_end(), 0);

  // An exception reply is complete at five bytes: no waiting for a gap.
  script.push_back({hex("01 83 02 C0 F1")});
  const auto before = clock.now();
  ASSERT_TRUE(io.transact(read_request, reply, true));
  EXPECT_EQ(reply, hex("01 83 02"));
  // Waiting for a gap would take at least the 50 ms inter-byte time, so a read under 20 ms shows
  // the codec's length rule ended it.
  EXPECT_LT(clock.now() - before, 20ms);
}

TEST_F(SerioTest, FailuresAndTheirStatuses) {
  // Checks run in this order: port open, codec set, codec timing available, then encoding. A
  // failed encode writes nothing.
  EXPECT_FALSE(io.transact(read_request, reply, true));
  EXPECT_EQ(io.status(), serio_not_open);
  ASSERT_TRUE(io.open("COM3"));
  EXPECT_FALSE(io.transact(read_request, reply, true));
  EXPECT_EQ(io.status(), serio_no_codec);
  frame_codec unusable;
  io.codec = &unusable;
  EXPECT_FALSE(io.transact(read_request, reply, true));
  // The base frame_codec gives -1 for every timing, which serio reports as serio_no_timing.
  EXPECT_EQ(io.status(), serio_no_timing);
  io.codec = &rtu;
  EXPECT_FALSE(io.transact(hex("01"), reply, true));
  EXPECT_EQ(io.status(), serio_encode_failed);
  EXPECT_TRUE(logged("ошибка создания фрейма (0)"));
  EXPECT_TRUE(port->writtenBytes().empty());

  const struct {
    const char* name;
    frame_codec* codec;
    Answer answer;
    int status;
    const char* line;
  } cases[] = {
      {"crc mismatch",
       &rtu,
       {hex("01 03 02 00 01 79 85")},
       serio_bad_checksum,
       "ошибка приёма кадра"},
      {"ascii CR CR", &ascii, {chars(":0103020001F9\r\r")}, serio_bad_frame, "ошибка приёма кадра"},
      {"ascii not hex",
       &ascii,
       {chars(":01030200G1F9\r\n")},
       serio_bad_frame,
       "ошибка приёма кадра"},
      {"stops mid-reply",
       &rtu,
       {read_reply, 2ms, 4},
       serio_reply_cut,
       "таймаут ожидания ответа прибора"},
      {"silent", &rtu, {}, serio_no_reply, "очередной байт пакета не пришел в назначенное время"},
  };
  // A CRC mismatch gives serio_bad_checksum and a malformed ASCII frame gives serio_bad_frame. A
  // reply cut after 4 bytes gives serio_reply_cut and silence gives serio_no_reply, each with its
  // own log line.
  for (const auto& c : cases) {
    io.codec = c.codec;
    script.push_back(c.answer);
    lines.clear();
    EXPECT_FALSE(io.transact(read_request, reply, true)) << c.name;
    EXPECT_EQ(io.status(), c.status) << c.name;
    EXPECT_TRUE(logged(c.line)) << c.name;
  }
}

TEST_F(SerioTest, SilentDeviceFailsAfterTheAnswerTime) {
  ASSERT_TRUE(io.open("COM3"));
  io.codec = &rtu;
  // An answer_timeout of 0 falls back to one second, as the expected wait shows.
  for (int answer : {0, 200000}) {
    io.answer_timeout = answer;
    const auto before = clock.now();
    EXPECT_FALSE(io.transact(read_request, reply, true));
    EXPECT_EQ(io.status(), serio_no_reply);
    const auto waited = clock.now() - before;
    // Transmission (~9.4 ms) + answer time + rts_off_correction.
    const auto expected = std::chrono::microseconds((answer ? answer : 1'000'000) + 400) + 9374us;
    EXPECT_GE(waited, expected - 10us) << answer;
    EXPECT_LE(waited, expected + 1ms) << answer;
  }
}

TEST_F(SerioTest, ReplyStoppingMidwayFailsAfterTheInterByteTime) {
  ASSERT_TRUE(io.open("COM3"));
  io.codec = &rtu;
  // The device sends 3 bytes and then goes silent.
  script.push_back({read_reply, 2ms, 3});
  ASSERT_FALSE(io.transact(read_request, reply, true));
  EXPECT_EQ(io.status(), serio_reply_cut);
  EXPECT_TRUE(logged("<<< 01 03 02 "));
  // Silence is judged from the third byte's end: 50 ms + 0.4 ms later.
  const auto third_end = port->written().back().end + 2ms + 3 * (10 * 1'000'000'000LL / 9600) * 1ns;
  const auto end = TimePoint(std::chrono::nanoseconds(io.last_end()));
  EXPECT_GE(end - third_end, 50400us - 10us);
  EXPECT_LE(end - third_end, 50400us + 1ms);
}

TEST_F(SerioTest, RtsOffCorrectionWalksDownToOneHundred) {
  ASSERT_TRUE(io.open("COM3"));
  io.codec = &ascii;
  const struct {
    int after;
    bool logged;
  } steps[] = {{300, true}, {200, true}, {100, true}, {100, false}, {100, false}};
  for (const auto& step : steps) {
    // Each reply here is led by a byte other than the colon and lowers rts_off_correction by 100
    // µs until it reaches 100. Only the actual changes are logged.
    script.push_back({chars("\x7f:0103020001F9\r\n")});
    lines.clear();
    ASSERT_TRUE(io.transact(read_request, reply, true)) << io.status();
    EXPECT_EQ(reply, hex("01 03 02 00 01"));
    EXPECT_EQ(io.rts_off_correction(), step.after);
    EXPECT_EQ(logged("скорректировано время отключения RTS (" + std::to_string(step.after) + ")"),
              step.logged)
        << step.after;
  }
  // The lowered correction now enters every conversion, so to_ticks(0) is 100 µs.
  EXPECT_EQ(io.to_ticks(0), 100'000);
  // A reply that starts right leaves it alone.
  script.push_back({chars(":0103020001F9\r\n")});
  ASSERT_TRUE(io.transact(read_request, reply, true));
  EXPECT_EQ(io.rts_off_correction(), 100);
}

TEST_F(SerioTest, InterFrameGapFollowsTheLastReply) {
  ASSERT_TRUE(io.open("COM3"));
  io.codec = &rtu;
  // The gap runs from the previous reply's last_end to the first bit of the next request. It must
  // be at least the delay plus the 400 µs correction, and less than 1 ms more.
  for (int delay_us : {0, 5000}) {
    io.set_delay(delay_us);
    script.push_back({read_reply});
    ASSERT_TRUE(io.transact(read_request, reply, true));
    const auto end = TimePoint(std::chrono::nanoseconds(io.last_end()));
    port->clearRecord();
    script.push_back({read_reply});
    ASSERT_TRUE(io.transact(read_request, reply, true));
    const auto first_bit = port->written().front().start;
    EXPECT_GE(first_bit - end, std::chrono::microseconds(delay_us + 400)) << delay_us;
    EXPECT_LT(first_bit - end, std::chrono::microseconds(delay_us + 1400)) << delay_us;
  }
}

TEST_F(SerioTest, StaleInputIsDrainedAndRequestsWithoutReplyEndAtOnce) {
  ASSERT_TRUE(io.open("COM3"));
  io.codec = &rtu;
  const byte_vector stale(150, 0x55);
  // 150 bytes arrive before any request; the transaction must discard them rather than read them
  // as the reply.
  port->deliverNow(stale);
  clock.advance(1s);
  script.push_back({read_reply});
  ASSERT_TRUE(io.transact(read_request, reply, true)) << io.status();
  EXPECT_EQ(reply, hex("01 03 02 00 01"));

  // A request without reply has left the wire when the call returns, and the
  // next request does not cut it.
  port->clearRecord();
  ASSERT_TRUE(io.transact(hex("00 06 00 01 00 03"), reply, false));
  EXPECT_EQ(io.status(), serio_ok);
  // last_end is the moment the call returned, and by then the request's last bit was already on
  // the wire.
  EXPECT_EQ(io.last_end(), clock.ticks());
  EXPECT_GE(clock.now(), port->written().back().end);
  script.push_back({});
  io.answer_timeout = 1000;
  // An empty Answer keeps the device silent, and the short answer_timeout ends the wait soon.
  EXPECT_FALSE(io.transact(hex("00 06 00 02 00 04"), reply, true));
  // Both requests appear whole and in order with their CRCs, so the second did not cut the first.
  EXPECT_EQ(port->writtenBytes(), hex("00 06 00 01 00 03 99 DA 00 06 00 02 00 04 28 18"));
}

// A reply that is queued whole is read at once on a real terminal; bytes
// that came with it after the frame are neither part of its payload nor
// taken for the start of the next reply.
TEST(SerioPty, BytesAfterAFrameBelongToNoReply) {
  const struct {
    const char* name;
    bool ascii;
    byte_vector answer;
  } cases[] = {
      {"rtu", false, hex("01 03 02 00 01 79 84 01 03 02 00 02 39 85")},
      {"ascii", true, chars(":0103020001F9\r\n:0103020002F8\r\n")},
  };
  for (const auto& c : cases) {
    // The device thread reads one request on the master side and answers with both frames in a
    // single write.
    auto pty = serial::Pty::create();
    ASSERT_TRUE(pty.has_value());
    serio io;
    modbus_rtu_codec rtu;
    modbus_ascii_codec ascii;
    io.codec = c.ascii ? static_cast<frame_codec*>(&ascii) : &rtu;
    ASSERT_TRUE(io.open(pty->path())) << c.name;
    ASSERT_TRUE(io.set_params(115200, 8, 0, 0));
    // The device answers the first request with the frame and the noise in
    // one write, and stays silent after the second.
    std::thread device([&] {
      std::uint8_t request[64];
      if (::read(pty->master(), request, sizeof request) > 0) {
        EXPECT_EQ(::write(pty->master(), c.answer.data(), c.answer.size()),
                  static_cast<ssize_t>(c.answer.size()));
      }
    });
    byte_vector reply;
    const bool answered = io.transact(read_request, reply, true);
    device.join();
    ASSERT_TRUE(answered) << c.name << " " << io.status();
    EXPECT_EQ(reply, hex("01 03 02 00 01")) << c.name;
    io.answer_timeout = 100000;
    // The second request gets no answer, so serio_no_reply shows the second frame was dropped
    // rather than kept as a reply.
    EXPECT_FALSE(io.transact(read_request, reply, true)) << c.name;
    EXPECT_EQ(io.status(), serio_no_reply) << c.name;
  }
}

TEST_F(SerioTest, LongReplyAtLowBaudOutlastsTheAnswerTime) {
  ASSERT_TRUE(io.open("COM3"));
  ASSERT_TRUE(io.set_params(1200, 8, 0, 0));
  io.codec = &rtu;
  // 125 registers: 255 bytes, about 2.1 s on the wire at 1200 8N1.
  byte_vector payload = hex("01 03 FA");
  // The reply starts 900 ms after the request, inside the default answer time, and then takes
  // longer than that time to arrive. The read must go on while bytes keep coming.
  for (int i = 0; i < 250; ++i) payload.push_back(static_cast<std::uint8_t>(i));
  byte_vector frame;
  rtu.encode(payload, frame);
  script.push_back({frame, 900ms});
  const auto before = clock.now();
  ASSERT_TRUE(io.transact(hex("01 03 00 00 00 7D"), reply, true)) << io.status();
  EXPECT_EQ(reply, payload);
  EXPECT_GT(clock.now() - before, 2s);

  // A stream that never ends is still cut, after the answer time and the
  // wire time of the longest frame.
  byte_vector endless(1000, '0');
  // The colon turns the zero digits that follow into an ASCII frame that never ends.
  endless[0] = ':';
  script.push_back({endless, 10ms});
  io.answer_timeout = 100000;
  io.codec = &ascii;
  const auto stream_start = clock.now();
  EXPECT_FALSE(io.transact(read_request, reply, true));
  EXPECT_EQ(io.status(), serio_reply_cut);
  // 100.4 ms + 515 characters of 10 bits at 1200 baud, well before the
  // stream's 8.3 s end.
  EXPECT_GT(clock.now() - stream_start, 4s);
  // The stream outlasts the limit, so the cut comes well before its last byte.
  EXPECT_LT(clock.now() - stream_start, 5s);
}

// The configuration side may change line parameters while the poll thread
// is in a transaction: the change waits for the transaction to end instead of
// reconfiguring the port under it.
TEST(SerioThreads, SetParamsWaitsForTheTransaction) {
  std::deque<Answer> script;
  serial::MemoryPort* port = nullptr;
  // The system clock is used so the transaction really lasts its 0.1 s while another thread calls
  // set_params.
  serio io(sysobj::systemClock(), [&](std::string_view device) {
    auto p = std::make_unique<MemoryPort>(sysobj::systemClock(), std::string(device));
    p->attach(std::make_unique<ScriptedDevice>(script));
    port = p.get();
    serial::OpenResult r;
    r.status = serial::Status::Ok;
    r.port = std::move(p);
    return r;
  });
  std::mutex log_mutex;
  std::vector<std::string> log;
  // The log callback runs on the poll thread, so the vector is guarded by a mutex.
  io.set_log([&](std::string_view line) {
    std::lock_guard lock(log_mutex);
    log.emplace_back(line);
  });
  modbus_rtu_codec rtu;
  io.codec = &rtu;
  io.answer_timeout = 100000;  // a silent device: the transaction lasts 0.1 s
  ASSERT_TRUE(io.open("COM3"));
  std::thread poll([&] {
    byte_vector reply;
    io.transact(read_request, reply, true);
  });
  // Wait until the request is out, well inside the transaction.
  for (bool sent = false; !sent; std::this_thread::sleep_for(1ms)) {
    // Polls the log every millisecond until the request line appears.
    std::lock_guard lock(log_mutex);
    for (const auto& line : log) sent = sent || line.find(">>>") != std::string::npos;
  }
  // The reconfiguration happens only after the transaction has ended: the no-reply line comes
  // before the new-parameters line.
  ASSERT_TRUE(io.set_params(19200, 8, 0, 0));
  poll.join();
  EXPECT_EQ(port->line().baud, 19200U);
  ASSERT_GE(log.size(), 2U);
  EXPECT_EQ(log[log.size() - 2],
            "serio(COM3): очередной байт пакета не пришел в назначенное время\r\n");
  EXPECT_EQ(log.back(), "serio(COM3): установлены новые параметры обмена 19200 8-n-1\r\n");
}

TEST_F(SerioTest, FrameWithoutLengthRuleEndsAtTheGap) {
  ASSERT_TRUE(io.open("COM3"));
  io.codec = &rtu;
  script.push_back({hex("01 08 00 00 12 34 ED 7C")});
  // Function 8 has no length rule, so the reply ends at the inter-character gap and is judged
  // then.
  ASSERT_TRUE(io.transact(hex("01 08 00 00 12 34"), reply, true)) << io.status();
  EXPECT_EQ(reply, hex("01 08 00 00 12 34"));
}

}  // namespace
}  // namespace kelm::mbopc
