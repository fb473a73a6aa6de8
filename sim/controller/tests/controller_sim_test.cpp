// The simulated controller against both channel forms over TCP loopback.
#include "sim/controller/controller_sim.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/sysobj/clock.h"
#include "platform/text/read_all.h"
#include "servicelink/cfg_service_channel.h"
#include "servicelink/serial_access.h"
#include "servicelink/service_channel.h"
#include "servicelink/tcp_access.h"

namespace kelm::sim::controller {
namespace {

namespace sl = kelm::servicelink;
using sl::Bytes;

// Builds a repeatable byte sequence from the size and seed: byte i is (i*31 + seed + i/97) mod
// 256, so n=3 with seed 0 gives 0, 31, 62, and the i/97 term shifts the sequence so that it does
// not repeat with period 256.
Bytes pattern(std::size_t n, unsigned seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i)
    b[i] = static_cast<std::uint8_t>((i * 31 + seed + i / 97) & 0xFF);
  return b;
}

// Reads the whole file in binary mode, so comparisons with pattern() are exact to the byte.
Bytes readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string text = kelm::text::readAll(in);
  return Bytes(text.begin(), text.end());
}

// Truncates any earlier file, so writing an empty vector leaves an empty file, which the size-0
// cases and the empty listing files rely on.
void writeAll(const std::filesystem::path& path, const Bytes& b) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Each test gets its own root with a plc folder served by the simulator and a pc folder for the
// local side, plus a simulator already listening on loopback.
class ControllerSimTcpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The counter gives each test in the process its own directory (sim1, sim2, ...) under
    // KELM_TEST_TMP, or under /tmp when that is unset.
    static int next = 1;
    const char* tmp = std::getenv("KELM_TEST_TMP");
    root = std::filesystem::path(tmp ? tmp : "/tmp") / ("sim" + std::to_string(next));
    // Clears what an earlier run left, because the listing checks count every file in plc.
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "plc");
    std::filesystem::create_directories(root / "pc");
    ControllerOptions options;
    options.folder = root / "plc";
    // The simulator waits 1500 ms for acknowledgements, longer than the 400 ms the channel's TCP
    // access is given below.
    options.ackTimeoutMs = 1500;
    sim = std::make_unique<ControllerSim>(options);
    ++next;
    // Port 0 asks for any free port; tcpPort() reports the one in use, which channel() and tcp()
    // then connect to.
    ASSERT_TRUE(sim->listenTcp(address, 0));
    port = sim->tcpPort();
  }

  // Each call opens a new service channel on a fresh TCP connection; console text goes to `out`,
  // which the fault tests clear and search.
  std::unique_ptr<sl::ServiceChannel> channel() {
    in_addr a{};
    // inet_pton leaves the address in network byte order in s_addr, and it is passed on as it is.
    inet_pton(AF_INET, address.c_str(), &a);
    return std::make_unique<sl::ServiceChannel>(
        std::make_unique<sl::TCPAccess>(a.s_addr, port, std::chrono::milliseconds(400)), out,
        sysobj::systemClock());
  }

  std::unique_ptr<sl::TCPAccess> tcp() {
    in_addr a{};
    inet_pton(AF_INET, address.c_str(), &a);
    return std::make_unique<sl::TCPAccess>(a.s_addr, port, std::chrono::milliseconds(400));
  }

  std::filesystem::path root;
  const std::string address = "127.0.0.1";
  std::uint16_t port = 0;
  std::unique_ptr<ControllerSim> sim;
  std::ostringstream out;
};

TEST_F(ControllerSimTcpTest, InfoAndConsoleAnswers) {
  struct Case {
    const char* command;
    const char* expected;  // a part of the answer
  };
  // Every case needs only its expected text somewhere in the reply; an out-of-range hour, a
  // three-part mask and an unknown name all get the same refusal text.
  const Case cases[] = {
      {"PLCInfo", "MODEL CTR 720"},
      {"PLCInfo", "Need Target version 2.1.0\r"},
      {"GetTime", ":"},
      {"SetTime 12:30:00", "OK"},
      {"SetTime 25:30:00", "Error in command!"},
      {"SetIP 10.0.0.5", "OK"},
      {"SetMask 255.255.0", "Error in command!"},
      {"NoSuchCommand", "Error in command!"},
  };
  for (const auto& c : cases) {
    auto ch = channel();
    // kOk only means the exchange completed; a refusal by the controller shows in the reply text,
    // not in the return code.
    ASSERT_EQ(ch->ExecuteCommand(c.command), sl::kOk) << c.command;
    EXPECT_NE(ch->replyText().find(c.expected), std::string::npos)
        << c.command << " -> " << ch->replyText();
  }
}

TEST_F(ControllerSimTcpTest, PutGetDirDeleteRoundTrip) {
  // Runs from an empty file and a single byte up to 70000 bytes, with neighbouring sizes; each
  // file is checked on the controller's disk and again after reading it back.
  const std::size_t sizes[] = {0, 1, 50, 112, 113, 1000, 1024, 3000, 4096, 70000};
  auto ch = channel();
  for (std::size_t size : sizes) {
    std::string name = "f" + std::to_string(size) + ".bin";
    Bytes content = pattern(size, static_cast<unsigned>(size));
    writeAll(root / "pc" / name, content);
    ASSERT_EQ(ch->PutFile(name, (root / "pc" / name).string()), sl::kOk) << size;
    EXPECT_EQ(readAll(root / "plc" / name), content) << size;
    sl::VirtualFile file;
    ASSERT_EQ(ch->GetFile(name, file), sl::kOk) << size;
    EXPECT_EQ(Bytes(file.Data(), file.Data() + file.Size()), content) << size;
  }
  // Nothing is deleted yet, so the listing must show all ten files, one for each size.
  ASSERT_EQ(ch->ExecuteCommand("filedir"), sl::kOk);
  EXPECT_NE(ch->replyText().find("f70000.bin"), std::string::npos);
  EXPECT_NE(ch->replyText().find("10 file(s)"), std::string::npos);
  EXPECT_EQ(ch->DeleteFile("f50.bin"), sl::kOk);
  EXPECT_FALSE(std::filesystem::exists(root / "plc" / "f50.bin"));
  // A second delete of a name already gone must report kCouldNotDelete rather than succeed.
  EXPECT_EQ(ch->DeleteFile("f50.bin"), sl::kCouldNotDelete);
}

// The stored file stays open through a write of several blocks; writing the
// same name again replaces it, longer or shorter.
TEST_F(ControllerSimTcpTest, WritingAFileAgainReplacesIt) {
  // Sizes that shrink (3000 to 1000, 50 to 0) show that no tail of a longer earlier version
  // survives.
  const std::size_t sizes[] = {3000, 1000, 4096, 50, 0, 2049};
  auto ch = channel();
  for (std::size_t size : sizes) {
    Bytes content = pattern(size, static_cast<unsigned>(size) + 7);
    writeAll(root / "pc" / "same.bin", content);
    ASSERT_EQ(ch->PutFile("same.bin", (root / "pc" / "same.bin").string()), sl::kOk) << size;
    EXPECT_EQ(readAll(root / "plc" / "same.bin"), content) << size;
  }
}

TEST_F(ControllerSimTcpTest, MultiPacketReply) {
  // Thirty empty files make a listing longer than 1000 bytes, and the summary line must still say
  // 0 bytes.
  for (int i = 0; i < 30; ++i) writeAll(root / "plc" / ("file" + std::to_string(i) + ".txt"), {});
  auto ch = channel();
  ASSERT_EQ(ch->ExecuteCommand("filedir"), sl::kOk);
  EXPECT_GT(ch->replyText().size(), 1000u);
  EXPECT_NE(ch->replyText().find("file29.txt"), std::string::npos);
  EXPECT_NE(ch->replyText().find("30 file(s), 0 bytes"), std::string::npos);
}

TEST_F(ControllerSimTcpTest, MissingFileAndUnsafeNames) {
  auto ch = channel();
  // A missing name, a parent-directory name and a name with a slash all get kNoAnswer, so nothing
  // outside the simulator's folder is read.
  for (const char* name : {"missing.txt", "../escape", "a/b"}) {
    sl::VirtualFile file;
    EXPECT_EQ(ch->GetFile(name, file), sl::kNoAnswer) << name;
  }
  // "../plc" would name the served folder itself; the delete must fail and the folder must remain.
  EXPECT_EQ(ch->DeleteFile("../plc"), sl::kCouldNotDelete);
  EXPECT_TRUE(std::filesystem::exists(root / "plc"));
}

TEST_F(ControllerSimTcpTest, FaultsAndHowTheChannelMeetsThem) {
  writeAll(root / "pc" / "w.bin", pattern(600, 3));
  const std::string src = (root / "pc" / "w.bin").string();
  struct Case {
    const char* what;
    Faults faults;
    int operation;  // 0 command, 1 put
    int expected;
    // An empty string is found at position 0 of any output, so the cases that leave it empty check
    // only the return code.
    const char* printed;  // a part of the console output, or empty
  };
  Faults corrupt;
  corrupt.corruptChecksums = 1;
  Faults reject;
  reject.rejected = {"GetTime"};
  Faults dropOne;
  dropOne.dropRequestAcks = 1;
  Faults silent;
  silent.silentRequests = 1;
  Faults disconnect;
  disconnect.disconnects = 1;
  Faults repeat;
  repeat.repeatAnswers = 2;
  const Case cases[] = {
      {"checksum error is repeated", corrupt, 0, sl::kOk, ""},
      {"2-byte rejection", reject, 0, sl::kCommandRejected, ""},
      {"lost header acknowledgement", dropOne, 1, sl::kNoAnswer, ""},
      {"silence", silent, 0, sl::kNoAnswer, ""},
      {"disconnect", disconnect, 0, sl::kNoAnswer, ""},
      {"closing answered with code 20", repeat, 1, sl::kOk, "ok\n"},
  };
  for (const auto& c : cases) {
    // Each case replaces the faults before its new channel connects, so no case sees the faults of
    // the one before.
    sim->setFaults(c.faults);
    // Clears the console text so the search below looks only at this case's output.
    out.str("");
    auto ch = channel();
    // A command case always sends GetTime, which is the name the rejection case lists; a put case
    // sends the 600-byte file.
    int r = c.operation == 0 ? ch->ExecuteCommand("GetTime") : ch->PutFile("w.bin", src);
    EXPECT_EQ(r, c.expected) << c.what;
    EXPECT_NE(out.str().find(c.printed), std::string::npos) << c.what << ": " << out.str();
  }
}

// Loses one data acknowledgement during a put; the transfer must still finish with the exact
// content.
TEST_F(ControllerSimTcpTest, LostDataAcknowledgementIsRepeated) {
  writeAll(root / "pc" / "w.bin", pattern(600, 3));
  Faults faults;
  faults.dropAcks = 1;
  sim->setFaults(faults);
  auto ch = channel();
  ASSERT_EQ(ch->PutFile("w.bin", (root / "pc" / "w.bin").string()), sl::kOk);
  EXPECT_EQ(readAll(root / "plc" / "w.bin"), pattern(600, 3));
  // The first data packet went twice; its second answer is reported.
  EXPECT_NE(out.str().find("[ ош.№2, type=10. a=5555]"), std::string::npos) << out.str();
}

// The configurator form talks over one TCP link that a second channel reuses after EndExchange.
TEST_F(ControllerSimTcpTest, ConfiguratorForm) {
  auto link = tcp();
  sl::CfgServiceChannel ch(*link, sl::LinkKind::Tcp);
  // These calls return nullopt on success and an error value otherwise.
  ASSERT_EQ(ch.Connect(), std::nullopt);
  ASSERT_EQ(ch.ExecuteCommand("PLCInfo"), std::nullopt);
  EXPECT_NE(ch.replyText().find("MODEL CTR 720"), std::string::npos);
  std::uint32_t type = 0;
  ASSERT_EQ(ch.QueryType(type), std::nullopt);
  // Without options the reported type equals the default typeCode.
  EXPECT_EQ(type, ControllerOptions{}.typeCode);

  // 10 bytes fit in one short block, 4500 fill one block exactly, 10000 need two full blocks and a
  // short one.
  for (std::size_t size : {std::size_t{10}, std::size_t{4500}, std::size_t{10000}}) {
    std::string name = "c" + std::to_string(size) + ".prg";
    Bytes content = pattern(size, 9);
    writeAll(root / "pc" / name, content);
    ASSERT_EQ(ch.PutFile(name, root / "pc" / name), std::nullopt) << size;
    EXPECT_EQ(readAll(root / "plc" / name), content) << size;
    // Removes the local copy so GetFile has to recreate it; GetFile takes a folder and writes the
    // file there under the same name.
    std::filesystem::remove(root / "pc" / name);
    ASSERT_EQ(ch.GetFile(name, root / "pc"), std::nullopt) << size;
    EXPECT_EQ(readAll(root / "pc" / name), content) << size;
  }
  EXPECT_EQ(ch.EndExchange(), std::nullopt);
  // After EndExchange a new channel on the same link must still work, even with two corrupted
  // checksums to recover from.
  sl::CfgServiceChannel again(*link, sl::LinkKind::Tcp);
  Faults corrupt;
  corrupt.corruptChecksums = 2;
  sim->setFaults(corrupt);
  ASSERT_EQ(again.ExecuteCommand("GetTime"), std::nullopt);
}

// The same configurator form over a pseudo-terminal, with the serial timeouts that form uses.
TEST(ControllerSimPtyTest, ConfiguratorFormOverPty) {
  const char* tmp = std::getenv("KELM_TEST_TMP");
  auto root = std::filesystem::path(tmp ? tmp : "/tmp") / "cfgpty";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "plc");
  std::filesystem::create_directories(root / "pc");
  ControllerOptions options;
  options.folder = root / "plc";
  ControllerSim sim(options);
  std::string path = sim.openPty();
  ASSERT_FALSE(path.empty());
  sl::SerialAccess link(path, sl::kCfgStudioTimeouts);
  sl::CfgServiceChannel ch(link, sl::LinkKind::Serial);
  ASSERT_EQ(ch.Connect(), std::nullopt);
  ASSERT_EQ(ch.ExecuteCommand("PLCInfo"), std::nullopt);
  EXPECT_NE(ch.replyText().find("Need Target version 2.1.0"), std::string::npos);
  std::uint32_t type = 0;
  ASSERT_EQ(ch.QueryType(type), std::nullopt);
  EXPECT_EQ(type, options.typeCode);
  Bytes content = pattern(9100, 4);  // two full 4500-byte blocks and a short one
  writeAll(root / "pc" / "DEFAULT.PRG", content);
  ASSERT_EQ(ch.PutFile("DEFAULT.PRG", root / "pc" / "DEFAULT.PRG"), std::nullopt);
  EXPECT_EQ(readAll(root / "plc" / "DEFAULT.PRG"), content);
  std::filesystem::remove(root / "pc" / "DEFAULT.PRG");
  ASSERT_EQ(ch.GetFile("DEFAULT.PRG", root / "pc"), std::nullopt);
  EXPECT_EQ(readAll(root / "pc" / "DEFAULT.PRG"), content);
  EXPECT_EQ(ch.EndExchange(), std::nullopt);
  // After EndExchange the channel still runs commands, and the SetDate reply is exactly "OK".
  EXPECT_EQ(ch.ExecuteCommand("SetDate 31.12.2026"), std::nullopt);
  EXPECT_EQ(ch.replyText(), "OK");
}

// A configurator test can make the controller answer with the exact text and
// type code of a real controller it was seen with.
TEST(ControllerSimPtyTest, AnswersAGivenPlcInfoWordForWordAndTypeCode) {
  const char* tmp = std::getenv("KELM_TEST_TMP");
  auto root = std::filesystem::path(tmp ? tmp : "/tmp") / "cfginfo";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  ControllerOptions options;
  options.folder = root;
  // A given plcInfo replaces the built-in answer; the reply must match it byte for byte, CR LF
  // included.
  options.plcInfo = "CPU: X 2\r\nNeed Target version 3.0.7 (build 12)\r\n";
  options.typeCode = 0x12345678;
  ControllerSim sim(options);
  std::string path = sim.openPty();
  ASSERT_FALSE(path.empty());
  sl::SerialAccess link(path, sl::kCfgStudioTimeouts);
  sl::CfgServiceChannel ch(link, sl::LinkKind::Serial);
  ASSERT_EQ(ch.Connect(), std::nullopt);
  ASSERT_EQ(ch.ExecuteCommand("PLCInfo"), std::nullopt);
  EXPECT_EQ(ch.replyText(), *options.plcInfo);
  std::uint32_t type = 0;
  ASSERT_EQ(ch.QueryType(type), std::nullopt);
  EXPECT_EQ(type, 0x12345678u);
}

}  // namespace
}  // namespace kelm::sim::controller
