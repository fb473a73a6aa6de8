#pragma once
// The protocol side of one request/answer exchange that the line driver
// performs: the trace line shown in the output window, the key that routes
// it there, and the answer time-out.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kelm::rs485 {

// "COMn: адрес A(11|8) чтение|запись команда(M) параметры( xx xx)".
std::string exchangeLogHead(int lineIndex, int address, bool address11, bool request,
                            std::string_view mnemonic, std::span<const std::uint8_t> data);

// Appended after an answer: "<<0x..  ... - n.Err=0x..\r\n".
std::string exchangeAnswerTail(std::span<const std::uint8_t> answer, std::uint8_t errorCode);

// Appended after a time-out: " D(delay),RSz(n)={received}timeout\r\n".
std::string exchangeTimeoutTail(long delayMs, std::string_view received);

// The line index in bits 4..0, the 11-bit flag in bit 5, the address in
// bits 16..6.
std::uint32_t outputWindowKey(int lineIndex, bool address11, int address);

// Milliseconds to wait for an answer after transmission.
std::uint32_t answerTimeoutMs(std::uint32_t additionalMs, std::uint32_t baudRate);

// The log line when the line reports errors while waiting.
std::string lineErrorText(std::uint32_t errorMask);

// Above this many received characters an exchange gives up.
inline constexpr std::size_t kMaxExchangeCharacters = 256;

}  // namespace kelm::rs485
