/*
 * Drives FrameAssembler and parseLine with lines made by the frame builder or by hand. It checks
 * what is decoded, the eight-byte limit, each rejection rule, recovery after noise and overlong
 * lines, listen mode, the instrument error code, and SioProtocol's record of the last request and
 * error code. Each rejection case uses a fresh assembler, so no held characters carry over.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rs485opc/bus/frame.h"
#include "rs485opc/bus/line_parser.h"

namespace kelm::rs485 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// An answer as an instrument sends it.
std::string answer(int address, std::uint16_t hash, const Bytes& data, bool address11 = false,
                   bool request = false) {
  return encodeFrameCharacters(*buildFrameBytes(address11, address, request, hash, data));
}

// Frame bytes as given, with a checksum computed over them.
std::string rawLine(Bytes bytes) {
  // The count field is left as given, so a line can have a valid checksum and still a count that
  // does not match its length.
  const auto sum = frameChecksum(bytes);
  bytes.push_back(static_cast<std::uint8_t>(sum >> 8));
  bytes.push_back(static_cast<std::uint8_t>(sum));
  return encodeFrameCharacters(bytes);
}

// Feeds every character; returns how many complete frames came out.
int feedAll(FrameAssembler& assembler, const std::string& characters,
            const ParseContext& context = {}) {
  int complete = 0;
  for (char c : characters) complete += assembler.feed(c, context) ? 1 : 0;
  return complete;
}

const std::uint16_t kReadHash = nameHash("rEAd");

TEST(LineParser, DeliversDataHashAndAddressOfAnAnswer) {
  FrameAssembler assembler;
  ASSERT_EQ(feedAll(assembler, answer(16, kReadHash, {0x41, 0x20, 0x00, 0x00})), 1);
  const auto& f = assembler.frame();
  EXPECT_EQ(f.hash, kReadHash);
  // The parser packs the address as for 11 bits, so 8-bit address 16 comes back as 128.
  EXPECT_EQ(f.address, 16 << 3);
  EXPECT_FALSE(f.request);
  EXPECT_EQ(Bytes(f.bytes().begin(), f.bytes().end()), (Bytes{0x41, 0x20, 0x00, 0x00}));
  EXPECT_EQ(f.errorCode, 0);

  ASSERT_EQ(feedAll(assembler, answer(1000 + 5, kReadHash, {0x01}, true)), 1);
  // An 11-bit address comes back unchanged.
  EXPECT_EQ(assembler.frame().address, 1005);
}

TEST(LineParser, AcceptsEightDataBytesButNotNine) {
  FrameAssembler assembler;
  // Eight data bytes make 14 bytes, 28 characters plus "#", within the 30 allowed with the
  // carriage return; nine need two more characters and are dropped.
  EXPECT_EQ(feedAll(assembler, answer(1, kReadHash, Bytes(8, 0x11))), 1);
  EXPECT_EQ(assembler.frame().count, 8);
  EXPECT_EQ(feedAll(assembler, answer(1, kReadHash, Bytes(9, 0x11))), 0);
  // The assembler recovers for the next answer.
  EXPECT_EQ(feedAll(assembler, answer(2, kReadHash, {0x05})), 1);
}

struct Rejection {
  const char* what;
  std::string line;
};

TEST(LineParser, RejectsMalformedLines) {
  std::string badChecksum = answer(16, kReadHash, {0x01, 0x02});
  // Swaps the last checksum character between G and H, changing one nibble.
  badChecksum[badChecksum.size() - 2] = badChecksum[badChecksum.size() - 2] == 'G' ? 'H' : 'G';
  const std::string one = answer(16, kReadHash, {0x01});
  // Replaces the carriage return by one more nibble character and a new carriage return, leaving
  // an odd number of characters after "#".
  const std::string oddLength = one.substr(0, one.size() - 1) + "G\r";
  // The assembler holds a second "#" like any other frame character, and parseLine then rejects it
  // as no nibble; "#\r" and "#GGGG" have fewer than three bytes.
  const Rejection cases[] = {
      {"checksum", badChecksum},
      {"count above length", rawLine({0x10, 0x03, 0x87, 0x84, 0x01, 0x02})},
      {"count below length", rawLine({0x10, 0x01, 0x87, 0x84, 0x01, 0x02})},
      {"fewer than three bytes", "#GGGG\r"},
      {"nothing but the start", "#\r"},
      {"odd character count", oddLength},
      {"second # inside", "#HG#HGONOKVKHN\r"},
  };
  for (const auto& c : cases) {
    FrameAssembler assembler;
    EXPECT_EQ(feedAll(assembler, c.line), 0) << c.what;
  }
}

TEST(LineParser, StrayCharacterDropsThePartialFrame) {
  FrameAssembler assembler;
  const std::string whole = answer(16, kReadHash, {0x01, 0x02});
  // 'x' is no frame character, so it clears the partial frame; the nibble characters after it are
  // ignored while nothing is held.
  const std::string line = whole.substr(0, 5) + "x" + whole.substr(5);
  EXPECT_EQ(feedAll(assembler, line), 0);
  // The rest of the broken frame after the stray character is ignored
  // until a new "#", and then a good frame goes through.
  EXPECT_EQ(feedAll(assembler, std::string("noise").append(answer(16, kReadHash, {0x07}))), 1);
  EXPECT_EQ(assembler.frame().data[0], 0x07);
}

TEST(LineParser, TooManyHeldCharactersAreDropped) {
  FrameAssembler assembler;
  // Once more than kMaxLineLength characters are held, the next character clears them; the
  // remaining G characters and the carriage return then find nothing held.
  EXPECT_EQ(feedAll(assembler, std::string("#").append(40, 'G')), 0);
  EXPECT_LE(assembler.held().size(), kMaxLineLength + 1);
  EXPECT_EQ(feedAll(assembler, "\r"), 0);
  EXPECT_EQ(feedAll(assembler, answer(3, kReadHash, {})), 1);
}

TEST(LineParser, ListenModeRejectsRequestsOfAnotherMaster) {
  const std::string request = answer(16, kReadHash, {}, false, true);
  struct Case {
    ParseContext context;
    int complete;
  } cases[] = {
      {{true, true, kReadHash}, 0},
      // A listening port builds no frames of its own: a request is still
      // another master's.
      {{true, false, kReadHash}, 0},
      {{false, true, kReadHash}, 1},
  };
  for (const auto& c : cases) {
    FrameAssembler assembler;
    // A request is dropped in listen mode whatever lastRequest says; outside listen mode the same
    // request frame is delivered.
    EXPECT_EQ(feedAll(assembler, request, c.context), c.complete)
        << c.context.listenMode << c.context.lastRequest;
  }
}

TEST(LineParser, ErrorAnswerKeepsTheInstrumentsCode) {
  const std::string errorAnswer = answer(16, kErrorAnswerHash, {0x05});
  struct Case {
    ParseContext context;
    std::uint8_t errorCode;
  } cases[] = {
      {{false, true, kReadHash}, 0x05},
      // Asking for "n.Err" itself gets its value, not an error.
      {{false, true, kErrorAnswerHash}, 0x00},
      {{true, false, kReadHash}, 0x00},
  };
  for (const auto& c : cases) {
    FrameAssembler assembler;
    // The code is taken only outside listen mode, and only when the last request was not for the
    // error hash itself.
    ASSERT_EQ(feedAll(assembler, errorAnswer, c.context), 1);
    EXPECT_EQ(assembler.frame().errorCode, c.errorCode);
  }
  // Without its code byte an error answer cannot pass for a good answer.
  FrameAssembler assembler;
  EXPECT_EQ(feedAll(assembler, answer(16, kErrorAnswerHash, {}), {false, true, kReadHash}), 0);
}

TEST(SioProtocol, RecordsTheLastRequestAndTheErrorCode) {
  SioProtocol sio;
  const auto frame = sio.buildFrame(false, 16, true, "rEAd", {});
  ASSERT_TRUE(frame);
  EXPECT_EQ(*frame, "#HGHGONOKVKHN\r");
  EXPECT_EQ(sio.context().lastRequestHash, kReadHash);
  EXPECT_TRUE(sio.context().lastRequest);

  sio.startAnswer();
  int complete = 0;
  // Outside listen mode, feeding through SioProtocol copies the frame's error code once the frame
  // is complete.
  for (char c : answer(16, kErrorAnswerHash, {0x03})) complete += sio.feed(c) ? 1 : 0;
  EXPECT_EQ(complete, 1);
  EXPECT_EQ(sio.errorCode(), 3);

  sio.startAnswer();
  EXPECT_EQ(sio.errorCode(), 0);
  // startAnswer also resets the held frame, so the previous answer's count is gone.
  EXPECT_EQ(sio.answer().count, 0);

  const Bytes data = {0x00, 0x01};
  ASSERT_TRUE(sio.buildFrame(false, 16, false, "DCNT", data));
  EXPECT_FALSE(sio.context().lastRequest);
  // Address 300 is above the 8-bit maximum, so no frame is built and the context still holds DCNT.
  EXPECT_FALSE(sio.buildFrame(false, 300, true, "rEAd", {}));
  EXPECT_EQ(sio.context().lastRequestHash, nameHash("DCNT"));  // a refused frame records nothing
}

}  // namespace
}  // namespace kelm::rs485
