// Simulator devices: a kind registered by name, opened through the port map
// as "sim:<kind>?<options>", and the same device served on a pty.
#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/serial/memory_port.h"
#include "platform/serial/open_port.h"
#include "platform/serial/pty_simulator.h"
#include "platform/serial/sim_device.h"

namespace kelm::serial {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using SteadyClock = std::chrono::steady_clock;

// Echoes every byte back after `delay` milliseconds.
class EchoDevice final : public SimDevice {
 public:
  // The delay is fixed at construction and applied to every reply.
  explicit EchoDevice(std::chrono::milliseconds delay) : delay_(delay) {}
  void onReceive(std::span<const std::uint8_t> bytes, sysobj::Clock::TimePoint wireEnd,
                 SimLine& line) override {
    // Echoes the same bytes, timed from the moment the request's last stop bit left, not from when
    // onReceive runs.
    line.send(bytes, wireEnd + delay_);
  }

 private:
  std::chrono::milliseconds delay_;
};

// Factory for kind "echo". Empty options mean no delay; otherwise the whole option text must be
// "delay=" followed by digits. On failure it returns null and leaves the reason in `error`, which
// the tests read back.
std::unique_ptr<SimDevice> makeEcho(std::string_view options, std::string& error) {
  int delay = 0;
  if (!options.empty()) {
    constexpr std::string_view key = "delay=";
    if (options.substr(0, key.size()) != key) {
      error = "unknown option";
      return nullptr;
    }
    const auto digits = options.substr(key.size());
    // from_chars must use up every character. "delay=3x" stops early and "delay=" has no digits,
    // so both give "bad delay".
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), delay);
    if (ec != std::errc() || end != digits.data() + digits.size()) {
      error = "bad delay";
      return nullptr;
    }
  }
  return std::make_unique<EchoDevice>(std::chrono::milliseconds(delay));
}

class SimDevices : public ::testing::Test {
 protected:
  // The simulator registry outlives each test, so "echo" is registered once per suite and removed
  // after it. The assertion fails the suite if the name is already taken.
  static void SetUpTestSuite() { ASSERT_TRUE(registerSimulator("echo", makeEcho)); }
  static void TearDownTestSuite() { unregisterSimulator("echo"); }
  MemoryPortMapStore store;
};

// Reads against wall-clock time until n bytes have arrived or `limit` has passed. Each read asks
// only for what is still missing, at most 64 bytes. A Timeout still keeps its bytes, while any
// other failure, such as DeviceGone, ends the loop with what was read so far.
Bytes readFor(SerialPort& port, std::size_t n, std::chrono::milliseconds limit) {
  Bytes out;
  const auto end = SteadyClock::now() + limit;
  while (out.size() < n && SteadyClock::now() < end) {
    std::uint8_t buffer[64];
    IoResult r = port.read(std::span(buffer, std::min(sizeof buffer, n - out.size())));
    if (r.status != Status::Ok && r.status != Status::Timeout) break;
    out.insert(out.end(), buffer, buffer + r.count);
  }
  return out;
}

TEST_F(SimDevices, RegistrationRefusesDuplicatesAndBadKinds) {
  // Refused: a kind already registered, an empty kind, a kind containing '?' (which separates the
  // options), and a null factory.
  EXPECT_FALSE(registerSimulator("echo", makeEcho));
  EXPECT_FALSE(registerSimulator("", makeEcho));
  EXPECT_FALSE(registerSimulator("a?b", makeEcho));
  EXPECT_FALSE(registerSimulator("x", nullptr));
  const auto kinds = simulatorKinds();
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), "echo"), kinds.end());

  // The text after "sim:" up to '?' is the kind; the rest, unparsed, is the options.
  const auto parsed = parseSimName("sim:ux5?addr=3&speed=9600");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->kind, "ux5");
  EXPECT_EQ(parsed->options, "addr=3&speed=9600");
  EXPECT_FALSE(parseSimName("sim:"));
  EXPECT_FALSE(parseSimName("/dev/ttyS0"));
}

TEST_F(SimDevices, MappedComPortOpensTheSimulator) {
  ASSERT_EQ(store.store(9, "sim:echo?delay=3"), Status::Ok);
  OpenResult r = openPort("COM9", store);
  ASSERT_EQ(r.status, Status::Ok);
  SerialPort& port = *r.port;
  // The port reports the name it was opened by, not the mapped device text.
  EXPECT_EQ(port.name(), "COM9");
  ASSERT_EQ(port.setTimeouts({MAXDWORD, MAXDWORD, 500, 0, 0}), Status::Ok);

  const Bytes request = {':', '0', '1', '\r', '\n'};
  const auto start = SteadyClock::now();
  ASSERT_EQ(port.write(request).status, Status::Ok);
  EXPECT_EQ(readFor(port, request.size(), 1000ms), request);
  // The 3 ms delay from the options is real time here, so the echo cannot come back sooner.
  EXPECT_GE(SteadyClock::now() - start, 3ms);

  // Like a device, it is open once at a time; closing frees it.
  EXPECT_EQ(openPort("\\\\.\\COM9", store).status, Status::Busy);
  port.close();
  EXPECT_EQ(openPort("COM9", store).status, Status::Ok);
}

TEST_F(SimDevices, UnknownKindsAndBadOptionsFailCleanly) {
  ASSERT_EQ(store.store(5, "sim:nosuchkind"), Status::Ok);
  ASSERT_EQ(store.store(6, "sim:echo?speed=fast"), Status::Ok);
  EXPECT_EQ(openPort("COM5", store).status, Status::NotFound);
  // An unregistered kind gives NotFound. A kind whose factory refuses its options ("speed=fast" is
  // an unknown option) gives InvalidSetting.
  EXPECT_EQ(openPort("COM6", store).status, Status::InvalidSetting);
  std::string error;
  EXPECT_EQ(makeSimDevice("sim:echo?delay=x", error), nullptr);
  EXPECT_EQ(error, "bad delay");
}

TEST_F(SimDevices, ServedOnAPtyForTheTermiosBackend) {
  int error = 0;
  auto pty = Pty::create({}, &error);
  ASSERT_TRUE(pty) << systemErrorText(error);
  // The simulator takes ownership of both the device and the pty. Once started, its path() opens
  // through openPort like a device node.
  PtySimulator simulator(std::make_unique<EchoDevice>(0ms), std::move(*pty));
  ASSERT_TRUE(simulator.start(&error)) << systemErrorText(error);

  OpenResult r = openPort(simulator.path(), store);
  ASSERT_EQ(r.status, Status::Ok);
  ASSERT_EQ(r.port->setTimeouts({MAXDWORD, MAXDWORD, 500, 0, 0}), Status::Ok);
  for (int round = 0; round < 3; ++round) {
    // Each round carries CR, 0xFF and NUL, checking that they pass through raw.
    const Bytes request = {static_cast<std::uint8_t>(round), 0x0D, 0xFF, 0x00};
    ASSERT_EQ(r.port->write(request).status, Status::Ok);
    EXPECT_EQ(readFor(*r.port, request.size(), 1000ms), request) << round;
  }

  // Unplugged while the program waits for an answer.
  std::thread unplug([&] {
    std::this_thread::sleep_for(20ms);
    simulator.unplug();
  });
  std::uint8_t b[4];
  // No interval or multiplier, only a 2000 ms total, so the read is still waiting when the unplug
  // comes after 20 ms.
  ASSERT_EQ(r.port->setTimeouts({0, 0, 2000, 0, 0}), Status::Ok);
  const IoResult gone = r.port->read(b);
  unplug.join();
  EXPECT_EQ(gone.status, Status::DeviceGone);
}

// Answers once, then pulls its own plug: the fault of an adapter removed
// in the middle of a conversation.
class UnplugAfterAnswer final : public SimDevice {
 public:
  void onReceive(std::span<const std::uint8_t> bytes, sysobj::Clock::TimePoint wireEnd,
                 SimLine& line) override {
    if (answered_) {
      // Every request after the first makes the device disconnect instead of answering.
      line.disconnect();
      return;
    }
    answered_ = true;
    // The first request is echoed at once, at its own wire end.
    line.send(bytes, wireEnd);
  }

 private:
  bool answered_ = false;
};

TEST_F(SimDevices, DeviceCanPullThePlugInProcessAndOnAPty) {
  // The in-process port runs on the system clock, so the same loop drives both ports in real time.
  auto inProcess = std::make_unique<MemoryPort>(sysobj::systemClock(), "COM4");
  inProcess->attach(std::make_unique<UnplugAfterAnswer>());

  int error = 0;
  auto pty = Pty::create({}, &error);
  ASSERT_TRUE(pty) << systemErrorText(error);
  PtySimulator simulator(std::make_unique<UnplugAfterAnswer>(), std::move(*pty));
  ASSERT_TRUE(simulator.start(&error));
  OpenResult onPty = openPort(simulator.path(), store);
  ASSERT_EQ(onPty.status, Status::Ok);

  for (SerialPort* port : {static_cast<SerialPort*>(inProcess.get()), onPty.port.get()}) {
    ASSERT_EQ(port->setTimeouts({MAXDWORD, MAXDWORD, 500, 0, 0}), Status::Ok);
    ASSERT_EQ(port->write(Bytes{1, 2}).status, Status::Ok);
    // The port name in the message shows which of the two ports failed.
    EXPECT_EQ(readFor(*port, 2, 1000ms), (Bytes{1, 2})) << port->name();
    ASSERT_EQ(port->write(Bytes{3}).status, Status::Ok);
    std::uint8_t b[1];
    IoResult r{Status::Ok, 0};
    // The pty's hang-up reaches the port when the simulator thread gets to it.
    for (int i = 0; i < 100 && r.status != Status::DeviceGone; ++i) r = port->read(b);
    EXPECT_EQ(r.status, Status::DeviceGone) << port->name();
  }
}

}  // namespace
}  // namespace kelm::serial
