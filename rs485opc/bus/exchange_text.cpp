/*
 * Builds the text the poll engine writes for a bus exchange. A head names the port, address and
 * command with its data bytes, and either an answer tail or a timeout tail completes it. Helpers
 * also give a packed output key, an answer timeout and a line-error text. Each piece is printed
 * with snprintf into a small stack buffer and turned into a string through fromBuffer.
 */
#include "rs485opc/bus/exchange_text.h"

#include <cstdio>

namespace kelm::rs485 {

namespace {

// A negative snprintf result gives an empty string.
std::string fromBuffer(const char* buffer, int n) {
  return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0u);
}

}  // namespace

std::string exchangeLogHead(int lineIndex, int address, bool address11, bool request,
                            std::string_view mnemonic, std::span<const std::uint8_t> data) {
  char buffer[64];
  int n = std::snprintf(buffer, sizeof buffer, "COM%d: адрес %d(%d) ", lineIndex + 1, address,
                        address11 ? 11 : 8);
  std::string line = fromBuffer(buffer, n);
  line += request ? "чтение" : "запись";
  line += " команда(";
  line += mnemonic;
  line += ") параметры(";
  for (std::uint8_t b : data) {
    // "%2x" pads with a space and adds no separator: the bytes 0x05 and 0x1a give " 51a".
    n = std::snprintf(buffer, sizeof buffer, "%2x", static_cast<unsigned>(b));
    line += fromBuffer(buffer, n);
  }
  line += ")";
  return line;
}

std::string exchangeAnswerTail(std::span<const std::uint8_t> answer, std::uint8_t errorCode) {
  char buffer[32];
  std::string tail = "<<";
  for (std::uint8_t b : answer) {
    const int n = std::snprintf(buffer, sizeof buffer, "0x%2x ", static_cast<unsigned>(b));
    tail += fromBuffer(buffer, n);
  }
  if (errorCode != 0) {
    const int n =
        std::snprintf(buffer, sizeof buffer, " - n.Err=0x%2x", static_cast<unsigned>(errorCode));
    tail += fromBuffer(buffer, n);
  }
  tail += "\r\n";
  return tail;
}

std::string exchangeTimeoutTail(long delayMs, std::string_view received) {
  char buffer[64];
  const int n =
      std::snprintf(buffer, sizeof buffer, " D(%ld),RSz(%zu)={", delayMs, received.size());
  std::string tail = fromBuffer(buffer, n);
  tail += received;
  tail += "}timeout\r\n";
  return tail;
}

std::uint32_t outputWindowKey(int lineIndex, bool address11, int address) {
  return (static_cast<std::uint32_t>(lineIndex) & 0x1Fu) | (address11 ? 0x20u : 0u) |
         ((static_cast<std::uint32_t>(address) & 0x7FFu) << 6);
}

// At 9600 baud with 50 ms additional: 50 + 160 + 336000/9600 (35) = 245 ms.
std::uint32_t answerTimeoutMs(std::uint32_t additionalMs, std::uint32_t baudRate) {
  // A rate of 0 would divide by zero; such a line gets only the fixed part.
  return additionalMs + 160u + (baudRate == 0 ? 0u : 336000u / baudRate);
}

std::string lineErrorText(std::uint32_t errorMask) {
  char buffer[48];
  // The mask is printed in hex.
  const int n = std::snprintf(buffer, sizeof buffer, "Comm err msk=%x \r\n", errorMask);
  return fromBuffer(buffer, n);
}

}  // namespace kelm::rs485
