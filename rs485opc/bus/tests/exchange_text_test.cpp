/*
 * Checks the log line texts, the packing of the output window key and the answer time-out at a few
 * baud rates against fixed expected values.
 */
#include <gtest/gtest.h>

#include <vector>

#include "rs485opc/bus/exchange_text.h"

namespace kelm::rs485 {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(ExchangeText, LogLineOfARequestAndOfAWrite) {
  EXPECT_EQ(exchangeLogHead(0, 16, false, true, "rEAd", {}),
            "COM1: адрес 16(8) чтение команда(rEAd) параметры()");
  const Bytes data = {0x00, 0x1A, 0xFF};
  EXPECT_EQ(exchangeLogHead(31, 1000, true, false, "Prt ", data),
            "COM32: адрес 1000(11) запись команда(Prt ) параметры( 01aff)");
}

TEST(ExchangeText, AnswerAndTimeoutTails) {
  const Bytes data = {0x05, 0xAB};
  EXPECT_EQ(exchangeAnswerTail(data, 0), "<<0x 5 0xab \r\n");
  EXPECT_EQ(exchangeAnswerTail(Bytes{0x05}, 5), "<<0x 5  - n.Err=0x 5\r\n");
  // RSz counts the received characters: three for "#HG".
  EXPECT_EQ(exchangeTimeoutTail(3, "#HG"), " D(3),RSz(3)={#HG}timeout\r\n");
  EXPECT_EQ(exchangeTimeoutTail(0, ""), " D(0),RSz(0)={}timeout\r\n");
  EXPECT_EQ(lineErrorText(0x12), "Comm err msk=12 \r\n");
}

TEST(ExchangeText, OutputWindowKeyPacksLineModeAndAddress) {
  EXPECT_EQ(outputWindowKey(0, false, 16), 16u << 6);
  EXPECT_EQ(outputWindowKey(31, true, 2047), 31u | 0x20u | (2047u << 6));
  // With address 0 and the 8-bit mode, only the line index is left in the key.
  EXPECT_EQ(outputWindowKey(2, false, 0), 2u);
}

TEST(ExchangeText, AnswerTimeoutGrowsAsTheLineSlowsDown) {
  struct Case {
    std::uint32_t additional, baud, expected;
  } cases[] = {
      {0, 9600, 195}, {0, 115200, 162}, {0, 2400, 300}, {100, 19200, 277}, {0, 0, 160},
  };
  for (const auto& c : cases)
    EXPECT_EQ(answerTimeoutMs(c.additional, c.baud), c.expected) << c.baud;
}

}  // namespace
}  // namespace kelm::rs485
