/*
 * Reads and writes the two-word address file. A shared splitter cuts the text at whitespace. The
 * MAC reader checks fixed positions in the first word. The IP reader takes the second word as one
 * hexadecimal number. The writer pads MAC octets so its text passes the MAC reader again.
 */
#include "fwupdate/link/address_file.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

namespace kelm::fwupdate {

namespace {

constexpr std::size_t kMacWordLength = 22;
constexpr std::size_t kIpPrefixLength = 3;  // "IP="
constexpr std::size_t kMaxIpDigits = 8;

bool isBlank(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Whitespace-delimited words of the text, in order.
std::vector<std::string> words(std::string_view text, std::size_t wanted) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (out.size() < wanted) {
    while (i < text.size() && isBlank(text[i])) ++i;
    if (i == text.size()) break;
    std::size_t start = i;
    while (i < text.size() && !isBlank(text[i])) ++i;
    out.emplace_back(text.substr(start, i - start));
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<MacOctets> parseMacWord(std::string_view fileText) {
  auto w = words(fileText, 1);
  if (w.empty()) return std::nullopt;
  std::string word = w[0];
  std::erase(word, ' ');
  // Example: "EMAC=00:11:22:33:44:55" is 22 characters; a one-digit octet makes 21 and a
  // three-digit one 23, and both give nothing.
  if (word.size() != kMacWordLength) return std::nullopt;
  MacOctets mac;
  for (std::size_t i = 0; i < mac.size(); ++i) {
    // Octet i starts at 5 + 3i: 5, 8, 11, 14, 17, 20; the characters before and between them are
    // not examined.
    const std::size_t at = 5 + 3 * i;
    if (hexValue(word[at]) < 0 || hexValue(word[at + 1]) < 0) return std::nullopt;
    mac[i] = word.substr(at, 2);
  }
  return mac;
}

std::optional<IpOctets> parseIpWord(std::string_view fileText) {
  auto w = words(fileText, 2);
  if (w.size() < 2) return std::nullopt;
  std::string word = w[1];
  std::erase_if(word, [](char c) { return c == ' ' || c == ':'; });
  word.erase(0, std::min(word.size(), kIpPrefixLength));
  std::uint32_t value = 0;
  if (word.size() <= kMaxIpDigits) {
    for (char c : word) {
      int digit = hexValue(c);
      if (digit < 0) {
        value = 0;
        break;
      }
      // Each digit shifts in four bits. Example: "IP=c0:a8:0:1" loses its colons to become
      // "IP=c0a801", then its prefix to become "c0a801". That is 0xC0A801, which gives octets 0,
      // 192, 168, 1.
      value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
  }
  return IpOctets{static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                  static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

std::string formatAddressFile(const MacOctets& mac, const IpOctets& ip) {
  std::string text = "EMAC=";
  for (std::size_t i = 0; i < mac.size(); ++i) {
    if (i > 0) text += ':';
    if (mac[i].size() == 1) text += '0';
    text += mac[i];
  }
  text += "\r\nIP=";
  for (std::size_t i = 0; i < ip.size(); ++i) {
    char octet[4];
    // Four bytes hold two digits and the terminator, since a uint8_t never exceeds FF; 192 becomes
    // "C0".
    std::snprintf(octet, sizeof octet, "%02X", ip[i]);
    if (i > 0) text += ':';
    text += octet;
  }
  text += "\r\n";
  return text;
}

}  // namespace kelm::fwupdate
