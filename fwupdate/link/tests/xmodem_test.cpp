// The XMODEM-CRC sender on an in-memory port and a virtual clock: block
// layout and padding, numbering, NAK repeats and their limit, CAN, EOT, the
// receiver going silent and the user cancelling.
#include "fwupdate/link/xmodem.h"

#include <gtest/gtest.h>

#include <numeric>
#include <sstream>

#include "fwupdate/link/errors.h"
#include "fwupdate/link/port_link.h"
#include "fwupdate/link/tests/scripted_receiver.h"
#include "platform/serial/memory_port.h"
#include "platform/sysobj/virtual_clock.h"

namespace kelm::fwupdate {
namespace {

using testing::ScriptedReceiver;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

Bytes pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return b;
}

class XmodemSend : public ::testing::Test {
 protected:
  XmodemSend() : port(clock) {
    auto owned = std::make_unique<ScriptedReceiver>();
    receiver = owned.get();
    port.attach(std::move(owned));
    port.setLine({115200, 8, serial::Parity::None, serial::StopBits::One});
    port.setTimeouts(bootTimeouts(kFlashReadConstantMs));
  }

  xmodem::Result send(const Bytes& file) {
    std::istringstream in(std::string(file.begin(), file.end()));
    xmodem::Hooks hooks;
    hooks.blockSent = [&](std::size_t n) { progress += n; };
    hooks.cancelledByReceiver = [&] { ++cancelMessages; };
    return xmodem::send(link, in, hooks);
  }

  sysobj::VirtualClock clock;
  serial::MemoryPort port;
  ScriptedReceiver* receiver = nullptr;
  sysobj::Event abort;
  PortLink link{port, &abort};
  std::size_t progress = 0;
  int cancelMessages = 0;
};

TEST(XmodemCrc, CheckValueAndBlockLayout) {
  const std::string check = "123456789";
  EXPECT_EQ(xmodem::crc16(std::span(reinterpret_cast<const std::uint8_t*>(check.data()), 9)),
            0x31C3);
  const Bytes data = pattern(44);
  const xmodem::Block block = xmodem::buildBlock(3, data);
  EXPECT_EQ(block[0], 0x01);
  EXPECT_EQ(block[1], 3);
  EXPECT_EQ(block[2], 252);
  const std::uint16_t crc = xmodem::crc16(std::span(block).subspan(3, 128));
  EXPECT_EQ(block[131], crc >> 8);
  EXPECT_EQ(block[132], crc & 0xFF);
  // Numbers are taken modulo 256: block 256 is number 0, complement 255.
  const xmodem::Block wrapped = xmodem::buildBlock(256, data);
  EXPECT_EQ(wrapped[1], 0);
  EXPECT_EQ(wrapped[2], 255);
}

struct SizeCase {
  std::size_t size;
  std::size_t blocks;
  std::size_t dataInLast;  // file bytes in the last block; the rest is 0x1A
};

class XmodemSizes : public XmodemSend, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(XmodemSizes, BlocksNumberedAndPadded) {
  const SizeCase c = GetParam();
  const Bytes file = pattern(c.size);
  const xmodem::Result r = send(file);
  ASSERT_EQ(r.code, kSuccess);
  const auto& blocks = receiver->blocks();
  ASSERT_EQ(blocks.size(), c.blocks);
  Bytes carried;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(blocks[i][1], (i + 1) & 0xFF) << "block " << i;
    EXPECT_EQ(blocks[i][2], 255 - ((i + 1) & 0xFF));
    carried.insert(carried.end(), blocks[i].begin() + 3, blocks[i].begin() + 131);
  }
  EXPECT_TRUE(std::equal(file.begin(), file.end(), carried.begin()));
  const auto& last = blocks.back();
  for (std::size_t i = c.dataInLast; i < 128; ++i) ASSERT_EQ(last[3 + i], 0x1A) << i;
  EXPECT_EQ(receiver->eots(), 1);
  EXPECT_EQ(progress, 128 * c.blocks);
}

INSTANTIATE_TEST_SUITE_P(Table, XmodemSizes,
                         ::testing::Values(SizeCase{300, 3, 44}, SizeCase{256, 3, 0},
                                           SizeCase{0, 1, 0}, SizeCase{1, 1, 1},
                                           SizeCase{128, 2, 0}, SizeCase{129, 2, 1}));

TEST_F(XmodemSend, NakRepeatsTheSameBlockAndCNoiseIsSkipped) {
  // Blocks 1-4 acknowledged (the second after 'C's), block 5 refused once.
  receiver->script({{0x06}, {'C', 'C', 0x06}, {0x06}, {0x06}, {0x15}});
  const Bytes file = pattern(1000);
  ASSERT_EQ(send(file).code, kSuccess);
  // Blocks 1..8 and one repeat of block 5.
  const auto& blocks = receiver->blocks();
  ASSERT_EQ(blocks.size(), 9u);
  EXPECT_EQ(blocks[4][1], 5);
  EXPECT_EQ(blocks[5], blocks[4]);
  EXPECT_EQ(blocks[6][1], 6);
  EXPECT_EQ(progress, 8u * 128);  // a repeat is not new progress
}

TEST_F(XmodemSend, ThirdNakOfTheTransferEndsItWithErrorZero) {
  // One NAK each on blocks 1 and 2, the third on block 3.
  receiver->script({{0x15}, {0x06}, {0x15}, {0x06}, {0x15}});
  const xmodem::Result r = send(pattern(1000));
  EXPECT_EQ(r.code, kTooManyNaks);
  EXPECT_EQ(r.lastBlock, 3u);
  EXPECT_EQ(receiver->eots(), 0);
}

TEST_F(XmodemSend, CanEndsTheTransferWithErrorThreeAndOneMessage) {
  receiver->script({{0x06}, {0x18}});
  const xmodem::Result r = send(pattern(1000));
  EXPECT_EQ(r.code, kNotAcknowledged);
  EXPECT_EQ(r.lastBlock, 2u);
  EXPECT_EQ(cancelMessages, 1);
  EXPECT_EQ(receiver->blocks().size(), 2u);
}

TEST_F(XmodemSend, EotIsRepeatedUntilAcknowledgedThreeTimesAtMost) {
  receiver->script({{0x06}, {0x15}, {0x06}});  // block, EOT refused, EOT accepted
  EXPECT_EQ(send(pattern(10)).code, kSuccess);
  EXPECT_EQ(receiver->eots(), 2);

  receiver->script({{0x06}, {0x15}, {0x15}, {0x15}});
  const xmodem::Result r = send(pattern(10));
  EXPECT_EQ(r.code, kNotAcknowledged);
  EXPECT_TRUE(r.inEot);
  EXPECT_EQ(receiver->eots(), 2 + 3);
}

TEST_F(XmodemSend, LineNoiseDoesNotAcknowledgeABlock) {
  receiver->script({{0x55}});
  const auto started = clock.now();
  const xmodem::Result r = send(pattern(200));
  // The stray byte was skipped and the wait went on until the time-out.
  EXPECT_EQ(r.code, kNoAnswer);
  EXPECT_EQ(r.lastBlock, 1u);
  EXPECT_GE(clock.now() - started, 7000ms);
}

TEST_F(XmodemSend, SilentReceiverEndsWithErrorFiveAfterTheReadTimeout) {
  receiver->script({{}});
  const auto started = clock.now();
  const xmodem::Result r = send(pattern(200));
  EXPECT_EQ(r.code, kNoAnswer);
  // One byte asked: 20 ms per byte plus the 7000 ms constant.
  EXPECT_GE(clock.now() - started, 7020ms);
}

TEST_F(XmodemSend, AbortSetBeforeAWriteEndsWithErrorTwo) {
  abort.set();
  const xmodem::Result r = send(pattern(200));
  EXPECT_EQ(r.code, kCancelled);
  EXPECT_TRUE(receiver->blocks().empty());
}

}  // namespace
}  // namespace kelm::fwupdate
