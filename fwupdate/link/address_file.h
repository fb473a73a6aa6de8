#pragma once
// "local_addres.dat": the controller's MAC and IP address as two text lines,
//   EMAC=00:11:22:33:44:55
//   IP=C0:A8:00:01
// each ended by CR LF. Pure functions: text in, values out.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelm::fwupdate {

// The six MAC octets as typed on the address page (one or two hex digits).
using MacOctets = std::array<std::string, 6>;
using IpOctets = std::array<std::uint8_t, 4>;

// The MAC octets of the file's first word: the word (blanks removed) must be
// 22 characters long; octets are its characters 5-6, 8-9, ... 20-21, and
// must be hexadecimal digits. Nothing when the word does not fit.
std::optional<MacOctets> parseMacWord(std::string_view fileText);

// The IP octets of the file's second word: blanks and ':' removed, the first
// three characters dropped, the rest read as one hexadecimal number (up to
// eight digits; any other character gives 0), most significant byte first.
// Nothing when the file has no second word.
std::optional<IpOctets> parseIpWord(std::string_view fileText);

// The file text. A single-character MAC octet gets a leading "0"; IP octets
// are upper-case hex with two digits.
std::string formatAddressFile(const MacOctets& mac, const IpOctets& ip);

}  // namespace kelm::fwupdate
