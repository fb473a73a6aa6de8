/*
 * Exercises ServiceChannel against a ScriptedLink that replays queued controller answers and
 * records every packet sent. The tests cover commands, block-wise file reads and writes, retry
 * limits and name checks. Each test queues answers first, then makes one channel call and checks
 * the result code, the sent packets and the progress text on the output stream. The channel takes
 * its pauses on a VirtualClock, so tests can measure them without waiting. PromptLink models a
 * controller that answers the instant it is sent to, and SourceFileTest covers readAll directly.
 */
#include "servicelink/service_channel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/sysobj/virtual_clock.h"
#include "servicelink/source_file.h"
#include "servicelink/testing/scripted_link.h"
#include "servicelink/tests/channel_fixtures.h"

namespace kelm::servicelink {
namespace {

using testing::ctl;
using testing::packet;
using testing::ScriptedLink;

class ServiceChannelTest : public ::testing::Test {
 protected:
  ServiceChannelTest() {
    auto owned = std::make_unique<ScriptedLink>();
    // The raw pointer is taken before ownership moves into the channel, so tests can still script
    // and inspect the link. It stays valid as long as channel lives.
    link = owned.get();
    channel = std::make_unique<ServiceChannel>(std::move(owned), out, clock);
  }

  std::filesystem::path writeFile(const std::string& name, const Bytes& content) {
    // KELM_TEST_TMP, when set, replaces the system temporary directory.
    const char* tmp = std::getenv("KELM_TEST_TMP");
    std::filesystem::path dir = tmp ? tmp : std::filesystem::temp_directory_path();
    auto path = dir / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()),
               static_cast<std::streamsize>(content.size()));
    return path;
  }

  std::ostringstream out;
  sysobj::VirtualClock clock;
  ScriptedLink* link;
  std::unique_ptr<ServiceChannel> channel;
};

// ---- commands

TEST_F(ServiceChannelTest, OnePacketReplyLosesPreambleAndTerminator) {
  // The first answer acknowledges request packet 1; the reply packet comes after it.
  link->answer(ctl(10, 1));
  link->answer(packet(1, true, testing::replyStart(std::string("abc") + '\0')));
  EXPECT_EQ(channel->ExecuteCommand("PLCInfo"), kOk);
  EXPECT_EQ(channel->replyText(), "abc");
  // The channel sends the request, then its ready signal, then the acknowledgement of reply packet
  // 1, which is why control packet (10, 1) appears twice.
  ASSERT_EQ(link->sent().size(), 3u);
  EXPECT_EQ(link->sent()[0], encodeDataPacket(1, true, commandRequest("PLCInfo")));
  EXPECT_EQ(link->sent()[1], ctl(10, 1));
  EXPECT_EQ(link->sent()[2], ctl(10, 1));
  // The link is opened and closed exactly once per command.
  EXPECT_EQ(link->counters().opens, 1);
  EXPECT_EQ(link->counters().closes, 1);
}

TEST_F(ServiceChannelTest, ThreePacketReply) {
  link->answer(ctl(10, 1));
  link->answer(packet(1, false, testing::replyStart("Hello, ")));
  link->answer(packet(2, false, testing::text("wide ")));
  link->answer(packet(3, true, testing::withZero("world")));
  EXPECT_EQ(channel->ExecuteCommand("filedir"), kOk);
  EXPECT_EQ(channel->replyText(), "Hello, wide world");
  // The final acknowledgement carries the number of the last reply packet.
  EXPECT_EQ(link->sent().back(), ctl(10, 3));
}

TEST_F(ServiceChannelTest, WrongChecksumIsAnsweredWithRepeat) {
  Bytes good = packet(1, true, testing::replyStart(std::string("ok") + '\0'));
  Bytes bad = good;
  // Byte 6 is the checksum slot of the data header.
  bad[6] = static_cast<std::uint8_t>(bad[6] + 1);
  link->answer(ctl(10, 1));
  link->answer(bad);
  link->answer(good);
  EXPECT_EQ(channel->ExecuteCommand("GetTime"), kOk);
  EXPECT_EQ(channel->replyText(), "ok");
  ASSERT_EQ(link->sent().size(), 4u);
  // The damaged packet is answered with code 20 for number 1. The resent good copy then gets the
  // normal code 10.
  EXPECT_EQ(link->sent()[2], ctl(20, 1));
  EXPECT_EQ(link->sent()[3], ctl(10, 1));
}

TEST_F(ServiceChannelTest, TwoByteReplyIsRejection) {
  link->answer(ctl(10, 1));
  // A reply body of exactly two bytes means the controller refused the command. The channel still
  // acknowledges packet 4.
  link->answer(packet(4, true, Bytes{0xEE, 0xEE}));
  link->answer(ctl(10, 4));
  EXPECT_EQ(channel->ExecuteCommand("bogus"), kCommandRejected);
  EXPECT_EQ(link->sent().back(), ctl(10, 4));
  // The trailing control packet must also be read, otherwise the script would not be used up.
  EXPECT_TRUE(link->scriptUsedUp());
  EXPECT_EQ(link->counters().closes, 1);
}

TEST_F(ServiceChannelTest, CommandFailures) {
  struct Case {
    const char* what;
    std::vector<Bytes> script;
    int expected;
  };
  Bytes header = packet(1, true, testing::replyStart("x"));
  Bytes huge = header;
  huge[2] = 0xF9;  // length 4089: does not fit the packet buffer
  huge[3] = 0x0F;
  // Silence or a cut packet gives kNoAnswer. Short header reads count as failed attempts: even a
  // full header arriving after two of them still ends in kAttemptsExhausted.
  const Case cases[] = {
      {"silence after the request", {ctl(10, 1)}, kNoAnswer},
      {"three short header reads",
       {ctl(10, 1), Bytes{0xAA}, Bytes{0xAA}, Bytes{0xAA}},
       kAttemptsExhausted},
      {"two short reads, then a header",
       {ctl(10, 1), Bytes{0xAA}, Bytes{0xAA}, header},
       kAttemptsExhausted},
      {"header without body", {ctl(10, 1), Bytes(header.begin(), header.begin() + 8)}, kNoAnswer},
      {"length beyond the buffer", {ctl(10, 1), huge}, kNoAnswer},
  };
  for (const auto& c : cases) {
    auto owned = std::make_unique<ScriptedLink>();
    for (const auto& chunk : c.script) owned->answer(chunk);
    // A fresh link and channel per case keeps one case's leftover answers out of the next.
    ServiceChannel ch(std::move(owned), out, clock);
    EXPECT_EQ(ch.ExecuteCommand("PLCInfo"), c.expected) << c.what;
  }
}

TEST_F(ServiceChannelTest, RepeatRequestWhileHeaderAwaitedResendsReady) {
  link->answer(ctl(10, 1));
  // A repeat request (code 20) arriving while the channel awaits the reply header makes it resend
  // its ready signal.
  link->answer(ctl(20, 1));
  link->answer(packet(1, true, testing::replyStart(std::string("t") + '\0')));
  EXPECT_EQ(channel->ExecuteCommand("GetTime"), kOk);
  ASSERT_EQ(link->sent().size(), 4u);
  EXPECT_EQ(link->sent()[2], ctl(10, 1));
}

TEST_F(ServiceChannelTest, LinkThatCannotOpen) {
  // When opening fails, both commands and reads stop before anything is sent.
  link->setOpenResult(false);
  EXPECT_EQ(channel->ExecuteCommand("PLCInfo"), kLinkNotOpened);
  VirtualFile file;
  EXPECT_EQ(channel->GetFile("a.txt", file), kLinkNotOpened);
  EXPECT_TRUE(link->sent().empty());
}

TEST_F(ServiceChannelTest, DeleteReportsCouldNotDelete) {
  link->answer(ctl(10, 1));
  link->answer(packet(1, true, testing::replyStart(std::string("Could not delete file") + '\0')));
  EXPECT_EQ(channel->DeleteFile("x.txt"), kCouldNotDelete);
  // The progress text is compared byte for byte, Cyrillic included. A reply reading "Could not
  // delete file" maps to kCouldNotDelete.
  EXPECT_EQ(out.str(), "Удаление файла x.txt\nОшибка: невозможно удалить файл\n");
  // Deleting is the command "filedelete" followed by a space and the name.
  EXPECT_EQ(link->sent()[0], encodeDataPacket(1, true, commandRequest("filedelete x.txt")));
}

// ---- file read

TEST_F(ServiceChannelTest, ReadOfTwoBlocksKeepsAnnouncedSizes) {
  Bytes first = testing::pattern(300);
  Bytes second = testing::pattern(40);
  link->answer(ctl(10, 1));
  // The third readBlock argument 1 flags that more blocks follow, which leads the channel to send
  // a next-block request.
  for (auto& p : testing::readBlock(first, 1)) link->answer(p);
  link->answer(ctl(10, 1));
  link->answer(ctl(10, 1));  // answer to the next-block request
  for (auto& p : testing::readBlock(second, 0)) link->answer(p);
  link->answer(ctl(10, 1));
  VirtualFile file;
  EXPECT_EQ(channel->GetFile("data.bin", file), kOk);
  Bytes got(file.Data(), file.Data() + file.Size());
  Bytes expected = first;
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(got, expected);
  EXPECT_EQ(out.str(), "Принимаем data.bin: ..ok\n");
  // A read opens with the plain-field request form.
  EXPECT_EQ(link->sent()[0], encodeDataPacket(1, true, fileReadRequestPlain("data.bin")));
  EXPECT_NE(std::find(link->sent().begin(), link->sent().end(),
                      encodeDataPacket(1, true, nextBlockRequest())),
            link->sent().end());
  EXPECT_TRUE(link->scriptUsedUp());
}

TEST_F(ServiceChannelTest, ReadEndsAfterOneBlockWithoutMoreFlag) {
  link->answer(ctl(10, 1));
  for (auto& p : testing::readBlock(testing::pattern(10), 0)) link->answer(p);
  link->answer(ctl(10, 1));
  VirtualFile file;
  EXPECT_EQ(channel->GetFile("a", file), kOk);
  EXPECT_EQ(file.Size(), 10u);
  // With the more-flag 0, no next-block request is sent.
  EXPECT_EQ(link->sent().size(), 3u);  // request, ready, one acknowledgement
}

TEST_F(ServiceChannelTest, ReadFailures) {
  struct Case {
    const char* what;
    std::vector<Bytes> script;
    bool failRead;
    int expected;
  };
  // Each case first gets the answer to the read request. The scripted failures then hit the read
  // of the first block.
  const Case cases[] = {
      {"non-zero status word", testing::readBlock({}, 0, 3), false, kNoAnswer},
      {"short header", {Bytes{0xAA, 0xAA, 0x06}}, false, kNoAnswer},
      {"body shorter than 6", {packet(1, true, Bytes{0, 0, 0, 0})}, false, kNoAnswer},
      {"link read failure", {}, true, 120},
  };
  for (const auto& c : cases) {
    auto owned = std::make_unique<ScriptedLink>();
    ScriptedLink* scripted = owned.get();
    scripted->answer(ctl(10, 1));
    // The error queued here is meant to reach the caller as the result.
    if (c.failRead) scripted->fail(kLinkReadFailed);
    for (const auto& chunk : c.script) scripted->answer(chunk);
    ServiceChannel ch(std::move(owned), out, clock);
    VirtualFile file;
    EXPECT_EQ(ch.GetFile("a", file), c.expected) << c.what;
    // The link is closed exactly once, whatever the failure.
    EXPECT_EQ(scripted->counters().closes, 1) << c.what;
  }
}

TEST_F(ServiceChannelTest, NameOf61CharactersIsRefusedBeforeOpening) {
  VirtualFile file;
  // Name length is checked before the link is opened, for reads and writes alike.
  EXPECT_EQ(channel->GetFile(std::string(61, 'n'), file), kNameTooLong);
  auto path = writeFile(std::string(61, 'n'), Bytes{1});
  EXPECT_EQ(channel->PutFile("x", path.string()), kNameTooLong);
  EXPECT_EQ(link->counters().opens, 0);
  EXPECT_TRUE(link->sent().empty());
}

// ---- file write

void scriptClosing(ScriptedLink& link) {
  // Closing a write is two 8-byte answers followed by code 10 for packet 1.
  link.answer(Bytes(8, 0x11));
  link.answer(Bytes(8, 0x22));
  link.answer(ctl(10, 1));
}

TEST_F(ServiceChannelTest, SmallFileTravelsInTheHeaderPacket) {
  Bytes content = testing::pattern(50);
  auto path = writeFile("file1.txt", content);
  link->answer(ctl(10, 1));
  scriptClosing(*link);
  EXPECT_EQ(channel->PutFile("file1.txt", path.string()), kOk);
  // Code 0x002F, file size 50, name field 10 (nine characters and a zero, already even, so no
  // pad), then the name and the data. That gives 6 + 10 + 50 = 66 bytes.
  Bytes body{0x2F, 0x00, 50, 0, 10, 0};
  for (char ch : std::string("file1.txt")) body.push_back(static_cast<std::uint8_t>(ch));
  body.push_back(0);
  body.insert(body.end(), content.begin(), content.end());
  ASSERT_EQ(body.size(), 66u);
  EXPECT_EQ(link->sent()[0], encodeDataPacket(1, true, body));
  EXPECT_EQ(link->sent()[1], ctl(10, 1));
  EXPECT_EQ(out.str(), "Загружаем file1.txt: .ok\n");
  EXPECT_TRUE(link->scriptUsedUp());
}

TEST_F(ServiceChannelTest, EvenNameGetsPadByte) {
  auto path = writeFile("abcd", Bytes{7});
  link->answer(ctl(10, 1));
  scriptClosing(*link);
  EXPECT_EQ(channel->PutFile("abcd", path.string()), kOk);
  const Bytes& header = link->sent()[0];
  // Offset 12 is past the 8-byte header, the code and the size. "abcd" plus its zero is odd, so
  // the field is 6 with a 0xCD pad, and the data starts at 20.
  EXPECT_EQ(Bytes(header.begin() + 12, header.begin() + 20),
            (Bytes{6, 0, 'a', 'b', 'c', 'd', 0, 0xCD}));
  EXPECT_EQ(header[20], 7);
}

TEST_F(ServiceChannelTest, ThreeThousandBytesGoInThreeBlocks) {
  Bytes content = testing::pattern(3000);
  auto path = writeFile("file1.txt", content);
  link->answer(ctl(10, 1));
  // Block 0 is 1024 bytes: 112 in the header packet and 912 in packets 2 to 9. The 8-byte and
  // 2-byte answers confirm the block change-over.
  for (std::uint16_t n = 2; n <= 9; ++n) link->answer(ctl(10, n));  // 912 bytes
  link->answer(Bytes(8, 0));
  link->answer(Bytes(2, 0));
  link->answer(ctl(10, 1));
  for (std::uint16_t n = 1; n <= 9; ++n) link->answer(ctl(10, n));  // 1028 bytes
  link->answer(Bytes(8, 0));
  link->answer(Bytes(2, 0));
  link->answer(ctl(10, 1));
  for (std::uint16_t n = 1; n <= 8; ++n) link->answer(ctl(10, n));  // 956 bytes
  scriptClosing(*link);
  ASSERT_EQ(channel->PutFile("file1.txt", path.string()), kOk);
  EXPECT_TRUE(link->scriptUsedUp());

  // Header: code 0x012F, first-block size 1024, 112 file bytes.
  const Bytes& header = link->sent()[0];
  EXPECT_EQ(Bytes(header.begin() + 8, header.begin() + 12), (Bytes{0x2F, 0x01, 0x00, 0x04}));
  // 6 fixed bytes, a 10-byte name field and 112 data bytes. The last flag at index 7 is 0 because
  // more packets follow.
  EXPECT_EQ(header.size(), 8u + 128u);
  EXPECT_EQ(header[7], 0);

  // Collect the data packets of each block and put the file back together.
  std::vector<Bytes> blocks(1);
  // Skips the 8-byte packet header, the 6 fixed bytes and the 10-byte name field, leaving the 112
  // file bytes.
  Bytes rebuilt(header.begin() + 8 + 6 + 10, header.end());
  for (std::size_t i = 1; i < link->sent().size(); ++i) {
    const Bytes& p = link->sent()[i];
    // Control packets lack the 0xAA marker. The control packet (10, 0) the channel sends marks
    // where the next block begins.
    if (p[0] != 0xAA) {
      if (p == ctl(10, 0)) blocks.emplace_back();
      continue;
    }
    blocks.back().insert(blocks.back().end(), p.begin() + 8, p.end());
  }
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].size(), 912u);
  EXPECT_EQ(blocks[1].size(), 1028u);
  EXPECT_EQ(blocks[2].size(), 956u);
  // Later blocks lead with 0x30 0x01 and their size, low byte first: 0x0400 = 1024, and 0x03B8 =
  // 952, which is 3000 - 112 - 912 - 1024.
  EXPECT_EQ(Bytes(blocks[1].begin(), blocks[1].begin() + 4), (Bytes{0x30, 0x01, 0x00, 0x04}));
  EXPECT_EQ(Bytes(blocks[2].begin(), blocks[2].begin() + 4), (Bytes{0x30, 0x01, 0xB8, 0x03}));
  rebuilt.insert(rebuilt.end(), blocks[0].begin(), blocks[0].end());
  rebuilt.insert(rebuilt.end(), blocks[1].begin() + 4, blocks[1].end());
  rebuilt.insert(rebuilt.end(), blocks[2].begin() + 4, blocks[2].end());
  EXPECT_EQ(rebuilt, content);
  // The dot count is fixed by the channel's output rules, so the text is compared whole.
  EXPECT_EQ(out.str(), "Загружаем file1.txt: ....ok\n");
}

TEST_F(ServiceChannelTest, HeaderAnsweredWrongFourTimes) {
  auto path = writeFile("f.txt", Bytes{1});
  for (int i = 0; i < 4; ++i) link->answer(ctl(20, 1));
  EXPECT_EQ(channel->PutFile("f.txt", path.string()), kAttemptsExhausted);
  // The header is sent four times, once per refusal, before the channel gives up.
  EXPECT_EQ(link->sent().size(), 4u);
}

TEST_F(ServiceChannelTest, HeaderShortAnswer) {
  auto path = writeFile("f.txt", Bytes{1});
  // Two bytes are too short for a six-byte control packet.
  link->answer(Bytes{0x55, 0x55});
  EXPECT_EQ(channel->PutFile("f.txt", path.string()), kNoAnswer);
}

TEST_F(ServiceChannelTest, DataPacketNeverAcknowledged) {
  auto path = writeFile("f.txt", testing::pattern(500));
  link->answer(ctl(10, 1));
  for (int i = 0; i < 12; ++i) link->answer(ctl(20, 2));
  EXPECT_EQ(channel->PutFile("f.txt", path.string()), kAttemptsExhausted);
  // One header plus twelve tries of data packet 2. Each refusal is logged with its attempt number,
  // its code and the marker in hex.
  EXPECT_EQ(link->sent().size(), 13u);
  EXPECT_NE(out.str().find("[ ош.№2, type=20. a=5555]"), std::string::npos);
  EXPECT_NE(out.str().find("[ ош.№12, type=20. a=5555]"), std::string::npos);
}

TEST_F(ServiceChannelTest, MissingSourceFile) {
  EXPECT_EQ(channel->PutFile("none", "/nonexistent/none"), kSourceNotOpened);
  EXPECT_EQ(link->counters().opens, 0);
}

TEST_F(ServiceChannelTest, ClosingThatNeverEndsIsBounded) {
  auto path = writeFile("f.txt", Bytes{1});
  link->answer(ctl(10, 1));
  link->answer(Bytes(8, 0));
  link->answer(Bytes(8, 0));
  for (int i = 0; i < 100; ++i) link->answer(ctl(20, 1));
  // A hundred repeat codes after the confirmation must not keep the closing going forever.
  EXPECT_EQ(channel->PutFile("f.txt", path.string()), kAttemptsExhausted);
}

// ---- faults a user can cause

TEST_F(ServiceChannelTest, SourceThatCannotBeReadFailsBeforeOpening) {
  // The probe file only serves to find the temporary folder.
  const std::filesystem::path folder = writeFile("probe", Bytes{}).parent_path() / "a-folder";
  std::filesystem::create_directories(folder);
  const struct {
    const char* what;
    std::string path;
  } cases[] = {{"a directory", folder.string()}, {"a missing file", "/nonexistent/none"}};
  for (const auto& c : cases) {
    EXPECT_EQ(channel->PutFile("x", c.path), kSourceNotOpened) << c.what;
  }
  EXPECT_EQ(link->counters().opens, 0);
  EXPECT_TRUE(link->sent().empty());
}

TEST(SourceFileTest, ReadErrorAnywhereFailsTheWholeFile) {
  const struct {
    const char* what;
    // A piece of 0 tells readAll the file has ended.
    std::vector<long> pieces;  // bytes per read; -1 = a failing read
    bool ok;
    std::size_t size;
  } cases[] = {
      {"whole file", {100, 28, 0}, true, 128},
      {"empty file", {0}, true, 0},
      {"error at once", {-1}, false, 0},
      {"error in the middle", {100, -1, 50, 0}, false, 0},
  };
  for (const auto& c : cases) {
    std::size_t next = 0;
    auto read = [&](std::uint8_t* buffer, std::size_t n) -> long {
      const long piece = c.pieces.at(next++);
      if (piece < 0) {
        // readAll sees errno EIO together with the -1 return.
        errno = EIO;
        return -1;
      }
      // The callback can report more bytes than it filled. Every case keeps its pieces within the
      // 128-byte total.
      std::fill_n(buffer, std::min<std::size_t>(n, static_cast<std::size_t>(piece)), 0x5A);
      return piece;
    };
    // out starts non-empty, so the sizes show it is replaced on success and emptied on failure.
    Bytes out{1, 2, 3};
    EXPECT_EQ(readAll(read, out), c.ok) << c.what;
    EXPECT_EQ(out.size(), c.size) << c.what;
  }
}

TEST_F(ServiceChannelTest, NamesOutsideWindows1251AreRefusedBeforeAnythingIsSent) {
  // U+4E2D has no Windows-1251 code, so every operation stops before opening the link.
  const std::string name = "a\u4e2db.txt";
  auto path = writeFile(name, Bytes{1, 2, 3});
  VirtualFile file;
  EXPECT_EQ(channel->PutFile(name, path.string()), kNameNotEncodable);
  EXPECT_EQ(channel->GetFile(name, file), kNameNotEncodable);
  EXPECT_EQ(channel->DeleteFile(name), kNameNotEncodable);
  EXPECT_EQ(link->counters().opens, 0);
  EXPECT_TRUE(link->sent().empty());
  // Cyrillic names are fine: they have Windows-1251 codes.
  link->setOpenResult(false);
  // Opening is set to fail, so kLinkNotOpened shows that the Cyrillic name got past the encoding
  // check.
  EXPECT_EQ(channel->GetFile("отчёт.txt", file), kLinkNotOpened);
}

TEST_F(ServiceChannelTest, ReplyThatNeverEndsIsCutOff) {
  link->answer(ctl(10, 1));
  const Bytes body(kMaxBody, 'x');
  // Full-size packets, none flagged last, that together go past kMaxReplyBytes. The channel must
  // stop before taking them all.
  const std::size_t packets = kMaxReplyBytes / kMaxBody + 2;
  for (std::size_t i = 0; i < packets; ++i) {
    link->answer(packet(static_cast<std::uint16_t>(i + 1), false, body));
  }
  EXPECT_EQ(channel->ExecuteCommand("filedir"), kNoAnswer);
  EXPECT_FALSE(link->scriptUsedUp());
}

// A 1100-byte file "f.txt" goes in two blocks: block 0 in packets 2..9, then
// the change-over, then block 1 (80 bytes) in packet 1.
TEST_F(ServiceChannelTest, BlockChangeOverFailures) {
  const auto path = writeFile("f.txt", testing::pattern(1100));
  const Bytes shortAnswer{0x55, 0x55};
  struct Case {
    const char* what;
    std::vector<Bytes> changeOver;  // the controller's answers from the confirmation on
    bool finishes;                  // the write goes on to block 1 and the closing
    int expected;
    int pauses;  // 50 ms pauses taken
  };
  std::vector<Bytes> otherCodes{Bytes(8, 0), Bytes(2, 0)};
  // Confirmation followed by kControllerLoopLimit repeat codes, never code 10.
  for (int i = 0; i < kControllerLoopLimit; ++i) otherCodes.push_back(ctl(20, 1));
  const Case cases[] = {
      {"answered at once", {Bytes(8, 0), Bytes(2, 0), ctl(10, 1)}, true, kOk, 0},
      {"confirmation cut short", {Bytes(6, 0)}, false, kNoAnswer, 0},
      {"confirmation without its last two bytes", {Bytes(8, 0)}, false, kNoAnswer, 0},
      {"two short answers, then code 10",
       {Bytes(8, 0), Bytes(2, 0), shortAnswer, shortAnswer, ctl(10, 1)},
       true,
       kOk,
       2},
      {"three short answers",
       {Bytes(8, 0), Bytes(2, 0), shortAnswer, shortAnswer, shortAnswer},
       false,
       kNoAnswer,
       2},
      {"another code, then code 10",
       {Bytes(8, 0), Bytes(2, 0), ctl(20, 1), ctl(10, 1)},
       true,
       kOk,
       0},
      {"other codes without end", otherCodes, false, kAttemptsExhausted, 0},
  };
  for (const auto& c : cases) {
    auto owned = std::make_unique<ScriptedLink>();
    ScriptedLink& scripted = *owned;
    // Each case gets its own clock, so its pauses are measured on their own.
    sysobj::VirtualClock caseClock;
    ServiceChannel ch(std::move(owned), out, caseClock);
    scripted.answer(ctl(10, 1));
    // Acknowledges the header and packets 2 to 9, which carry all of block 0.
    for (std::uint16_t n = 2; n <= 9; ++n) scripted.answer(ctl(10, n));
    for (const auto& chunk : c.changeOver) scripted.answer(chunk);
    if (c.finishes) {
      scripted.answer(ctl(10, 1));
      scriptClosing(scripted);
    }
    const auto start = caseClock.now();
    EXPECT_EQ(ch.PutFile("f.txt", path.string()), c.expected) << c.what;
    // Every case must use up its script, so the channel reads exactly the answers listed and no
    // more.
    EXPECT_TRUE(scripted.scriptUsedUp()) << c.what;
    EXPECT_EQ(caseClock.now() - start, c.pauses * std::chrono::milliseconds(50)) << c.what;
  }
}

// A controller that answers the moment a packet arrives: each send makes its
// answer readable at once, and a purge throws away whatever is readable.
class PromptLink : public AbstractAccess {
 public:
  // Answers are released one per Send, in order, no matter what was sent.
  explicit PromptLink(std::vector<Bytes> answers) : answers_(std::move(answers)) {}
  // The timeout is ignored. With nothing readable, the call returns 0 at once.
  int ReceiveWithTimeout(std::uint8_t* buffer, int n, int) override {
    const int take = std::min(n, static_cast<int>(readable_.size()));
    std::copy_n(readable_.begin(), take, buffer);
    readable_.erase(readable_.begin(), readable_.begin() + take);
    return take;
  }
  int Send(const std::uint8_t*, int n) override {
    if (next_ < answers_.size()) {
      const Bytes& answer = answers_[next_++];
      readable_.insert(readable_.end(), answer.begin(), answer.end());
    }
    return n;
  }
  bool Open() override { return true; }
  bool Close() override { return true; }
  // Anything released but not yet read is lost.
  void Purge() override { readable_.clear(); }

 private:
  std::vector<Bytes> answers_;
  std::size_t next_ = 0;
  Bytes readable_;
};

// The reply becomes readable during the send of the ready signal. The test passes only if the
// channel purges nothing between that send and reading the reply.
TEST_F(ServiceChannelTest, ReplyComingAtOnceAfterTheReadySignalIsKept) {
  std::vector<Bytes> answers{ctl(10, 1),
                             packet(1, true, testing::replyStart(std::string("now") + '\0'))};
  ServiceChannel ch(std::make_unique<PromptLink>(answers), out, clock);
  EXPECT_EQ(ch.ExecuteCommand("filedir"), kOk);
  EXPECT_EQ(ch.replyText(), "now");
}

}  // namespace
}  // namespace kelm::servicelink
