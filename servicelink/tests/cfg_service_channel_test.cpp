/*
 * Drives CfgServiceChannel against a ScriptedLink that plays back controller answers and records
 * each packet sent. The tests cover command replies, file reads and writes, ending the exchange,
 * the type query, aborts and error codes. Each test queues answers in the order the protocol reads
 * them, then checks the packets sent and, where asked, that the whole script was consumed. Tests
 * that need another link kind or a fresh script build their own ScriptedLink and channel instead
 * of using the fixture's.
 */
#include "servicelink/cfg_service_channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/text/read_all.h"
#include "servicelink/shared_sequences.h"
#include "servicelink/testing/scripted_link.h"
#include "servicelink/tests/channel_fixtures.h"

namespace kelm::servicelink {
namespace {

using testing::ctl;
using testing::packet;
using testing::ScriptedLink;

// Test files go under KELM_TEST_TMP when it is set, otherwise under /tmp, in a cfg subfolder that
// all tests share, so files with the same name overwrite each other.
std::filesystem::path testFolder() {
  const char* tmp = std::getenv("KELM_TEST_TMP");
  auto dir = std::filesystem::path(tmp ? tmp : "/tmp") / "cfg";
  std::filesystem::create_directories(dir);
  return dir;
}

Bytes readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string text = kelm::text::readAll(in);
  return Bytes(text.begin(), text.end());
}

class CfgChannelTest : public ::testing::Test {
 protected:
  ScriptedLink link;
  sysobj::Event abort;
  CfgServiceChannel channel{link, LinkKind::Tcp, &abort};
};

TEST_F(CfgChannelTest, ReadySignalIsTheAnswerSentBackAndReplyEndsWithOneMoreRead) {
  // The channel sends this answer back with number 0, as the check of sent()[1] shows; sent()[3]
  // is the acknowledgement of packet 2.
  link.answer(Bytes{0x55, 0x55, 10, 0, 7, 0});
  link.answer(packet(1, false, testing::replyStart("12:")));
  link.answer(packet(2, true, testing::withZero("30")));
  link.answer(ctl(10, 9));  // read after the last packet
  EXPECT_EQ(channel.ExecuteCommand("GetTime"), std::nullopt);
  // The first packet's 7 preamble bytes and the last packet's final zero byte are dropped, which
  // joins "12:" and "30".
  EXPECT_EQ(channel.replyText(), "12:30");
  ASSERT_EQ(link.sent().size(), 4u);
  EXPECT_EQ(link.sent()[1], ctl(10, 0));
  EXPECT_EQ(link.sent()[3], ctl(10, 2));
  EXPECT_TRUE(link.scriptUsedUp());
}

TEST_F(CfgChannelTest, TwoByteBodyEndsTheReply) {
  link.answer(ctl(10, 1));
  // A 2-byte body ends the reply as a rejection, yet ExecuteCommand still reports no error and
  // leaves the reply text empty.
  link.answer(packet(1, true, Bytes{0, 0}));
  link.answer(ctl(10, 1));
  EXPECT_EQ(channel.ExecuteCommand("SetTime 10:00:00"), std::nullopt);
  EXPECT_EQ(channel.replyText(), "");
  EXPECT_TRUE(link.scriptUsedUp());
}

TEST_F(CfgChannelTest, RepeatWhileHeaderAwaitedSendsLastControlAgain) {
  link.answer(Bytes{0x55, 0x55, 10, 0, 3, 0});
  // A code-20 answer while a header is awaited makes the channel send its last control packet
  // again instead of failing.
  link.answer(ctl(20, 1));
  link.answer(packet(1, true, testing::replyStart(std::string("x") + '\0')));
  link.answer(ctl(10, 1));
  EXPECT_EQ(channel.ExecuteCommand("GetTime"), std::nullopt);
  EXPECT_EQ(link.sent()[2], link.sent()[1]);
}

TEST_F(CfgChannelTest, CommandFailuresGiveError13) {
  const Bytes whole = packet(1, true, Bytes{1});
  const Bytes headerOnly(whole.begin(), whole.begin() + 8);
  // Each script ends the reply read without a complete packet, and all three map to
  // kCfgCommandFailed.
  const std::vector<std::vector<Bytes>> scripts = {
      {ctl(10, 1)},                                // silence
      {ctl(10, 1), Bytes{1}, Bytes{2}, Bytes{3}},  // three short reads
      {ctl(10, 1), headerOnly}};                   // header without body
  for (const auto& script : scripts) {
    ScriptedLink scripted;
    for (const auto& chunk : script) scripted.answer(chunk);
    CfgServiceChannel ch(scripted, LinkKind::Serial);
    EXPECT_EQ(ch.ExecuteCommand("GetTime"), kCfgCommandFailed);
  }
}

TEST_F(CfgChannelTest, LinkFailuresMapByKind) {
  for (auto kind : {LinkKind::Serial, LinkKind::Tcp}) {
    ScriptedLink scripted;
    // fail() with no answers queued makes the very first receive return kLinkReadFailed.
    scripted.fail();
    CfgServiceChannel ch(scripted, kind);
    // A failed receive gives 6 on a serial link and 8 on TCP; a failed Open gives 1 and 3.
    EXPECT_EQ(ch.ExecuteCommand("GetTime"), kind == LinkKind::Serial ? 6 : 8);
    ScriptedLink closed;
    closed.setOpenResult(false);
    CfgServiceChannel ch2(closed, kind);
    EXPECT_EQ(ch2.Connect(), kind == LinkKind::Serial ? 1 : 3);
  }
}

TEST_F(CfgChannelTest, AbortEndsBeforeAnyTraffic) {
  // With the abort event set before the calls, each of the three operations returns kCfgAborted
  // without a single send or receive.
  abort.set();
  EXPECT_EQ(channel.ExecuteCommand("GetTime"), kCfgAborted);
  EXPECT_EQ(channel.GetFile("a", testFolder()), kCfgAborted);
  EXPECT_EQ(channel.EndExchange(), kCfgAborted);
  EXPECT_TRUE(link.sent().empty());
  EXPECT_EQ(link.receives(), 0);
}

TEST_F(CfgChannelTest, ReadVerifiesChecksumsAndDropsBlockPadByte) {
  Bytes first = testing::pattern(200);
  Bytes second = testing::pattern(5);
  auto block1 = testing::readBlock(first, 1);
  auto block2 = testing::readBlock(second, 0);
  // Flipping one bit in the first packet makes it fail the check; the channel answers with ctl(20,
  // 1) (sent()[3]), and the script then supplies the whole block.
  Bytes corrupted = block1[0];
  corrupted[6] ^= 0x40;
  link.answer(ctl(20, 1));  // request not accepted: asked again
  link.answer(ctl(10, 1));
  link.answer(corrupted);
  for (auto& p : block1) link.answer(p);
  link.answer(ctl(10, 1));
  link.answer(ctl(10, 1));  // next-block request accepted
  for (auto& p : block2) link.answer(p);
  link.answer(ctl(10, 1));
  auto folder = testFolder();
  EXPECT_EQ(channel.GetFile("two.bin", folder), std::nullopt);
  // The file holds only the two blocks' data: the status, flag and size fields and each block's
  // pad byte are not written.
  Bytes expected = first;
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(readAll(folder / "two.bin"), expected);
  EXPECT_EQ(link.sent()[0], encodeDataPacket(1, true, fileReadRequestEven("two.bin")));
  // The refused request is sent again byte for byte.
  EXPECT_EQ(link.sent()[1], link.sent()[0]);
  EXPECT_EQ(link.sent()[2], ctl(10, 0));  // ready for the first block
  EXPECT_EQ(link.sent()[3], ctl(20, 1));
  // Ready for the second block: the answer to the next-block request sent
  // back with number 0.
  auto next = std::find(link.sent().begin(), link.sent().end(),
                        encodeDataPacket(1, true, nextBlockRequest()));
  ASSERT_NE(next, link.sent().end());
  EXPECT_EQ(*(next + 1), ctl(10, 0));
}

TEST_F(CfgChannelTest, ReadRequestRefusedThreeTimes) {
  for (int i = 0; i < 3; ++i) link.answer(ctl(20, 1));
  // Three refusals in a row end the read with kCfgReadNotAccepted after exactly three requests.
  EXPECT_EQ(channel.GetFile("a", testFolder()), kCfgReadNotAccepted);
  EXPECT_EQ(link.sent().size(), 3u);
}

TEST_F(CfgChannelTest, ReadIntoFolderThatDoesNotExist) {
  link.answer(ctl(10, 1));
  // The request is accepted, but the target file cannot be created in a folder that does not
  // exist.
  EXPECT_EQ(channel.GetFile("a", testFolder() / "missing"), kCfgTargetNotCreated);
}

TEST_F(CfgChannelTest, TwoByteBodyEndsReadWithWhatCame) {
  link.answer(ctl(10, 1));
  auto block = testing::readBlock(testing::pattern(300), 0);
  link.answer(block[0]);
  link.answer(packet(2, true, Bytes{0, 0}));
  EXPECT_EQ(channel.GetFile("part.bin", testFolder()), std::nullopt);
  // The first packet holds 128 body bytes, 6 of them status, flag and size, so 122 data bytes are
  // kept when the 2-byte body ends the read.
  EXPECT_EQ(readAll(testFolder() / "part.bin").size(), 122u);
}

TEST_F(CfgChannelTest, WriteUses4500ByteBlocksAndClosesWithNumberZero) {
  Bytes content = testing::pattern(5000);
  auto path = testFolder() / "big.dat";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(content.data()),
             static_cast<std::streamsize>(content.size()));
  // N = 7, P = 0, d = 114: block 0 carries 4386 bytes in 35 packets (2..36),
  // block 1 carries 500 + 4 bytes in 4 packets.
  link.answer(ctl(10, 1));
  for (std::uint16_t n = 2; n <= 36; ++n) link.answer(ctl(10, n));
  // The controller's 8 + 2 byte confirmation of the change-over; the code-10 answer after it ends
  // the change-over.
  link.answer(Bytes(8, 0));
  link.answer(Bytes(2, 0));
  link.answer(ctl(10, 1));
  for (std::uint16_t n = 1; n <= 4; ++n) link.answer(ctl(10, n));
  // The close: two 8-byte answers, then ctl(10, 0) with code 10 ends the write.
  link.answer(Bytes(8, 0));
  link.answer(Bytes(8, 0));
  link.answer(ctl(10, 0));
  EXPECT_EQ(channel.PutFile("big.dat", path), std::nullopt);
  EXPECT_TRUE(link.scriptUsedUp());
  const Bytes& header = link.sent()[0];
  EXPECT_EQ(Bytes(header.begin() + 8, header.begin() + 12), (Bytes{0x2F, 0x01, 0x94, 0x11}));
  EXPECT_EQ(link.sent().back(), ctl(10, 0));
}

TEST_F(CfgChannelTest, WriteWithoutAcknowledgementGivesError12) {
  auto path = testFolder() / "s.dat";
  std::ofstream(path) << "x";
  const std::vector<std::vector<Bytes>> scripts = {
      {Bytes{0x55}},                                      // short answer
      {ctl(20, 1), ctl(20, 1), ctl(20, 1), ctl(20, 1)}};  // fourth answer
  for (const auto& script : scripts) {
    ScriptedLink scripted;
    for (const auto& chunk : script) scripted.answer(chunk);
    CfgServiceChannel ch(scripted, LinkKind::Serial);
    // Both a 1-byte answer and the fourth code-20 answer to the header give kCfgNoAcknowledge.
    EXPECT_EQ(ch.PutFile("s.dat", path), kCfgNoAcknowledge);
  }
  EXPECT_EQ(channel.PutFile("none", testFolder() / "none"), kCfgSourceNotOpened);
  // A name that would not fit the header packet is refused before sending.
  auto longName = testFolder() / std::string(121, 'n');
  std::ofstream(longName) << "x";
  EXPECT_EQ(channel.PutFile("long", longName), kCfgSourceNotOpened);
  // Only the fixture's link is checked here: the two refused writes used it, while the scripted
  // writes above used their own links.
  EXPECT_TRUE(link.sent().empty());
}

TEST_F(CfgChannelTest, EndExchangeSequence) {
  link.answer(Bytes{0x55, 0x55, 10, 0, 5, 0});
  link.answer(Bytes(8, 0));
  link.answer(Bytes(2, 0));
  link.answer(ctl(10, 1));
  EXPECT_EQ(channel.EndExchange(), std::nullopt);
  ASSERT_EQ(link.sent().size(), 3u);
  EXPECT_EQ(link.sent()[0], encodeDataPacket(1, true, endExchangeRequest()));
  // EndExchange sends the request, then {10, 0} after the first answer and {10, 1} after the 8 + 2
  // byte pair.
  EXPECT_EQ(link.sent()[1], (Bytes{0x55, 0x55, 10, 0, 0, 0}));
  EXPECT_EQ(link.sent()[2], (Bytes{0x55, 0x55, 10, 0, 1, 0}));
  EXPECT_TRUE(link.scriptUsedUp());
}

TEST_F(CfgChannelTest, TypeQuery) {
  link.answer(ctl(10, 1));
  link.answer(Bytes(8, 0));
  // The 4-byte body after an 8-byte header is read little-endian: 78 56 34 12 gives 0x12345678.
  link.answer(Bytes{0x78, 0x56, 0x34, 0x12});
  link.answer(ctl(10, 1));
  std::uint32_t type = 0;
  EXPECT_EQ(channel.QueryType(type), std::nullopt);
  EXPECT_EQ(type, 0x12345678u);
}

TEST(CfgErrorTextTest, Texts) {
  // Codes 5 and 7 share one text, as do 6 and 8, and as do 9 and 13.
  const std::pair<int, std::string_view> cases[] = {{0, "Прервана передача."},
                                                    {1, "Com порт занят."},
                                                    {2, "Не удалось создать сокет."},
                                                    {3, "Соединение не установлено."},
                                                    {4, "Не удалось настроить com порт."},
                                                    {5, "Ошибка в передаче данных."},
                                                    {7, "Ошибка в передаче данных."},
                                                    {6, "Ошибка в получении данных."},
                                                    {8, "Ошибка в получении данных."},
                                                    {9, "Неизвестная ошибка."},
                                                    {13, "Неизвестная ошибка."}};
  for (auto [error, text] : cases) EXPECT_EQ(cfgErrorText(error), text) << error;
}

TEST_F(CfgChannelTest, WriteFaultsEndBeforeOrAtTheChangeOver) {
  // A folder and a name without Windows-1251 codes never reach the link.
  EXPECT_EQ(channel.PutFile("folder", testFolder()), kCfgSourceNotOpened);
  auto foreign = testFolder() / "a\u4e2db.dat";
  std::ofstream(foreign) << "x";
  EXPECT_EQ(channel.PutFile("foreign", foreign), kCfgSourceNotOpened);
  // A name with a character outside Windows-1251 also stops a read before any request is sent.
  EXPECT_EQ(channel.GetFile("a\u4e2db.dat", testFolder()), kCfgTargetNotCreated);
  EXPECT_TRUE(link.sent().empty());

  // A short answer during the change-over ends the write at once.
  Bytes content = testing::pattern(5000);
  auto path = testFolder() / "big.dat";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(content.data()),
             static_cast<std::streamsize>(content.size()));
  ScriptedLink scripted;
  scripted.answer(ctl(10, 1));
  for (std::uint16_t n = 2; n <= 36; ++n) scripted.answer(ctl(10, n));
  scripted.answer(Bytes(8, 0));
  scripted.answer(Bytes(2, 0));
  // A 2-byte answer comes where the code-10 answer closing the change-over was expected; the write
  // ends at once with kCfgNoAcknowledge and leaves ctl(10, 1) unread.
  scripted.answer(Bytes{0x55, 0x55});
  scripted.answer(ctl(10, 1));
  CfgServiceChannel ch(scripted, LinkKind::Serial);
  EXPECT_EQ(ch.PutFile("big.dat", path), kCfgNoAcknowledge);
  EXPECT_FALSE(scripted.scriptUsedUp());
}

TEST_F(CfgChannelTest, ReplyThatNeverEndsIsCutOff) {
  link.answer(ctl(10, 1));
  const Bytes body(kBodyReadPiece, 'x');
  // Two packets more than kMaxReplyBytes / kBodyReadPiece (8192 + 2 = 8194 packets of 128 bytes)
  // push the reply past the limit, so the read stops with script left over.
  const std::size_t packets = kMaxReplyBytes / kBodyReadPiece + 2;
  for (std::size_t i = 0; i < packets; ++i) {
    link.answer(packet(static_cast<std::uint16_t>(i + 1), false, body));
  }
  EXPECT_EQ(channel.ExecuteCommand("GetTime"), kCfgCommandFailed);
  EXPECT_FALSE(link.scriptUsedUp());
}

}  // namespace
}  // namespace kelm::servicelink
