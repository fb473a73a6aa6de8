/*
 * Tests the rs485 server's Sio exchange code against the InstrumentBus simulator. The SimulatedBus
 * fixture gives Sio an opener that builds an in-memory port on a virtual clock, with an
 * InstrumentLine attached to a shared bus. Each test sets values or faults on the bus, then checks
 * both what exchange returns and what the bus recorded. Further tests check parsing of the
 * simulator's option string, opening the registered "sim:rs485" kind on the system clock, and
 * listen mode on a pty where a simulated second master does the polling.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "platform/serial/memory_port.h"
#include "platform/serial/open_port.h"
#include "platform/serial/pty_simulator.h"
#include "platform/sysobj/virtual_clock.h"
#include "rs485opc/poll/sio.h"
#include "sim/rs485/instrument_line.h"

namespace kelm::sim {
namespace {

using namespace std::chrono_literals;

// Keeps only the last posted line, which later tests search for "timeout". The mutex serialises
// posts.
struct NullSink : rs485::OutputSink {
  void post(std::string text, std::int32_t) override {
    std::lock_guard lock(mutex);
    last = std::move(text);
  }
  std::mutex mutex;
  std::string last;
};

// The server's own exchange code talks to the simulated bus on an
// in-memory line with a virtual clock.
class SimulatedBus : public ::testing::Test {
 protected:
  void SetUp() override {
    bus = std::make_shared<InstrumentBus>();
    // sio->open calls this opener. Each call makes a fresh port attached to the same shared bus,
    // so values set on bus reach whatever port Sio holds.
    sio = std::make_unique<rs485::Sio>(clock, sink, [this](const std::string&) {
      auto port = std::make_unique<serial::MemoryPort>(clock, "COM1");
      port->attach(std::make_unique<InstrumentLine>(bus));
      return serial::OpenResult{serial::Status::Ok, 0, std::move(port)};
    });
    rs485::SioSettings s;
    s.speedIndex = 2;
    ASSERT_EQ(sio->open(s), rs485::SioPort::kOpened);
  }

  struct Result {
    int ok;
    std::vector<std::uint8_t> data;
  };
  // Copies the request into a 16-byte buffer. length goes in as the request size and comes back as
  // the answer size. The result is ok plus the first length bytes. Example: reading "SP" at 1000
  // with {0, 1} returns 5 bytes, the 3 value bytes followed by the index bytes 0 and 1.
  Result exchange(std::string_view mnemonic, bool read, int address, bool address11,
                  std::vector<std::uint8_t> data = {}) {
    std::array<std::uint8_t, 16> buffer{};
    std::copy(data.begin(), data.end(), buffer.begin());
    std::size_t length = data.size();
    const int ok = sio->exchange(mnemonic, read, address, address11, buffer, length);
    return {ok, {buffer.begin(), buffer.begin() + static_cast<long>(length)}};
  }

  sysobj::VirtualClock clock;
  NullSink sink;
  std::shared_ptr<InstrumentBus> bus;
  std::unique_ptr<rs485::Sio> sio;
};

TEST_F(SimulatedBus, ReadsAndWritesWithAndWithoutIndexBytes) {
  // Index -1 stores a value without an index. SP uses the address11 form with index 1.
  bus->setValue(16, false, "rEAd", -1, {0x41, 0x20, 0x00});
  bus->setValue(1000, true, "SP", 1, {0x42, 0x48, 0x00});

  EXPECT_EQ(exchange("rEAd", true, 16, false).data, (std::vector<std::uint8_t>{0x41, 0x20, 0x00}));
  EXPECT_EQ(exchange("SP", true, 1000, true, {0, 1}).data,
            (std::vector<std::uint8_t>{0x42, 0x48, 0x00, 0, 1}));

  // A write carries the value bytes first, then the index bytes. The bus applies the new value to
  // index 1 and records one write.
  const auto written = exchange("SP", false, 1000, true, {0x43, 0x00, 0x00, 0, 1});
  EXPECT_EQ(written.ok, 1);
  EXPECT_EQ(written.data.size(), 5u) << "a write is confirmed with the request's data";
  EXPECT_EQ(bus->value(1000, true, "SP", 1), (std::vector<std::uint8_t>{0x43, 0x00, 0x00}));
  ASSERT_EQ(bus->writes().size(), 1u);
  EXPECT_EQ(bus->writes()[0].index, 1);
}

TEST_F(SimulatedBus, UnknownParametersAndFaults) {
  bus->setValue(16, false, "rEAd", -1, {1, 2});
  // An unknown mnemonic fails with kUnknownParameterError.
  EXPECT_EQ(exchange("dEv", true, 16, false).ok, 0);
  EXPECT_EQ(sio->errorCode(), kUnknownParameterError);

  // With no instrument at 17, the exchange times out, and the sink's last line says so.
  EXPECT_EQ(exchange("rEAd", true, 17, false).ok, 0) << "nobody at 17";
  EXPECT_NE(sink.last.find("timeout"), std::string::npos);

  Fault refusing;
  refusing.errorCode = 0x66;
  bus->setFault(16, false, refusing);
  // An error code reported by the instrument is passed through as Sio's errorCode.
  EXPECT_EQ(exchange("rEAd", true, 16, false).ok, 0);
  EXPECT_EQ(sio->errorCode(), 0x66);

  Fault corrupt;
  corrupt.badChecksum = true;
  bus->setFault(16, false, corrupt);
  // A bad checksum also fails, but leaves errorCode at 0, which sets it apart from an error the
  // instrument reports.
  EXPECT_EQ(exchange("rEAd", true, 16, false).ok, 0);
  EXPECT_EQ(sio->errorCode(), 0);

  Fault noisy;
  noisy.garbageBefore = "zz\x01";
  noisy.delay = 40ms;
  // Leading garbage and a 40 ms delay still give a successful exchange, and the virtual clock
  // moves on by at least the delay.
  bus->setFault(16, false, noisy);
  const auto before = clock.now();
  EXPECT_EQ(exchange("rEAd", true, 16, false).ok, 1);
  EXPECT_GE(clock.now() - before, 40ms);
}

TEST(SimulatorOptions, ConfigureAndRefuse) {
  InstrumentBus bus;
  std::string error;
  // Values are comma-separated, and options are joined by "&". "16:rEAd:41200000" puts bytes 41 20
  // 00 00 at address 16 with no index. "1000/11:SP#3:0102" puts bytes 1, 2 at address 1000 in the
  // 11-bit form with index 3.
  ASSERT_TRUE(configureFromOptions("value=16:rEAd:41200000,1000/11:SP#3:0102&delay=2", bus, error))
      << error;
  EXPECT_EQ(bus.value(16, false, "rEAd", -1), (std::vector<std::uint8_t>{0x41, 0x20, 0, 0}));
  EXPECT_EQ(bus.value(1000, true, "SP", 3), (std::vector<std::uint8_t>{1, 2}));

  // Each string must be refused with a non-empty error. A fresh bus per case keeps one case's
  // partial setup out of the next.
  for (const char* bad : {"value=300:rEAd:00", "value=16:rEAd:0", "value=16:rEAd", "delay=x",
                          "colour=red", "value=16:SP#300:00"}) {
    InstrumentBus other;
    EXPECT_FALSE(configureFromOptions(bad, other, error)) << bad;
    EXPECT_FALSE(error.empty());
  }
}

TEST(SimulatorKind, OpensByNameOnTheSystemClock) {
  registerRs485Simulator();
  // Registering again is harmless; the kind still opens by name below.
  registerRs485Simulator();  // a second registration changes nothing
  NullSink sink;
  rs485::Sio sio(sysobj::systemClock(), sink, [](const std::string&) {
    return serial::openPort("sim:rs485?value=16:dEv:0102");
  });
  rs485::SioSettings s;
  s.speedIndex = 8;
  ASSERT_EQ(sio.open(s), rs485::SioPort::kOpened);
  std::array<std::uint8_t, 16> data{};
  std::size_t length = 0;
  EXPECT_EQ(sio.exchange("dEv", true, 16, false, data, length), 1);
  // The two bytes are 01 02 from the option string.
  EXPECT_EQ(length, 2u);
}

}  // namespace
}  // namespace kelm::sim

namespace kelm::sim {
namespace {

// Another master on a pty: the server's line code in listen mode hears its
// requests and the instruments' answers and fills the listen cache; when the
// other master stops, nothing new is heard.
// (A listen pass lasts until the line is quiet for 20 ms, so the other
// master leaves gaps longer than that, as real masters between requests.)
TEST(SecondMaster, ListenModeHearsTheOtherMasterOnAPty) {
  auto bus = std::make_shared<InstrumentBus>();
  bus->setValue(16, false, "rEAd", -1, {0x41, 0x20, 0x00});
  bus->setValue(1000, true, "SP", 2, {0x42, 0x48, 0x00});
  LineOptions options;
  std::string error;
  // "master=40" sets options.secondMaster, so the InstrumentLine also plays a second master
  // sending requests.
  ASSERT_TRUE(configureFromOptions("master=40", *bus, error, &options)) << error;
  ASSERT_TRUE(options.secondMaster.has_value());
  auto pty = serial::Pty::create();
  ASSERT_TRUE(pty.has_value());
  auto simulator = std::make_unique<serial::PtySimulator>(
      std::make_unique<InstrumentLine>(bus, options), std::move(*pty));
  ASSERT_TRUE(simulator->start());
  const std::string path = simulator->path();

  NullSink sink;
  rs485::Sio sio(sysobj::systemClock(), sink,
                 [&](const std::string&) { return serial::openPort(path); });
  rs485::SioSettings s;
  s.speedIndex = 8;
  s.listen = true;
  ASSERT_EQ(sio.open(s), rs485::SioPort::kOpened);
  // The loop allows up to 200 passes and stops once the cache holds both parameters. Each pass
  // ends after 20 ms of quiet on the line.
  for (int pass = 0; pass < 200 && sio.listenCache().size() < 2; ++pass) sio.listenPass();
  const auto read = sio.listenCache().lookup("rEAd", 16, false, -1);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->data, (std::vector<std::uint8_t>{0x41, 0x20, 0x00}));
  const auto sp = sio.listenCache().lookup("SP", 1000, true, 2);
  ASSERT_TRUE(sp.has_value());
  // The heard SP answer includes its index bytes 0, 2 after the value.
  EXPECT_EQ(sp->data, (std::vector<std::uint8_t>{0x42, 0x48, 0x00, 0, 2}));

  const std::size_t asked = bus->requestCount();
  EXPECT_GE(asked, 2u);
  simulator->stop();
  // The first pass after stopping drains bytes still in flight. Only then is the timestamp taken,
  // so the next pass must leave it unchanged.
  sio.listenPass();  // whatever was still on its way
  const FileTime heard = sio.listenCache().entry(0).timeStamp();
  sio.listenPass();
  EXPECT_EQ(sio.listenCache().entry(0).timeStamp(), heard) << "nothing new once the master stops";
}

}  // namespace
}  // namespace kelm::sim
