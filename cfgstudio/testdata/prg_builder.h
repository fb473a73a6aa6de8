#pragma once
// Builds "DEFAULT.PRG" files for tests and benchmarks straight from the
// file layout, byte by byte, without the configurator's reader or writer.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kelm::cfgstudio::testdata {

struct PrgParameter {
  std::uint32_t id = 0;
  std::uint16_t type = 4;
  std::string value;  // raw bytes; its size is the value length
  std::uint8_t readOnly = 0;
};

struct PrgRecord {
  std::uint32_t typeId = 0;
  std::vector<PrgParameter> parameters;
  std::string extra;
  int channels = 0;
  std::vector<PrgRecord> children;
};

// Little-endian bytes of an integer of `width` bytes.
std::string le(std::uint32_t value, int width);
// A type 8 value: Windows-1251 bytes and the zero byte.
std::string textValue(const std::string& cp1251);

// The configuration size the header should carry for `root`.
std::uint32_t expectedSize(const PrgRecord& root);

// prefix + 18-byte header (size field `size`) + records + tail. Fields the
// configurator never interprets are filled with patterns that differ from
// record to record, so that a writer that does not copy them is caught.
std::string buildPrg(const std::string& prefix, const PrgRecord& root, const std::string& tail,
                     std::uint32_t size);

// The configuration of the fixture target: a controller with an analog
// input module (with a submodule) and a relay module that is switched off.
PrgRecord fixtureConfiguration();
// A prefix with false starts of the signature in it.
std::string fixturePrefix();
std::string fixtureTail();
std::string fixturePrg();

// The folder with the fixture target ("plc.tnf", "IOModules").
std::string fixtureTargetFolder();
// The controller type code that the fixture target's id fits.
inline constexpr std::uint32_t kFixtureTypeCode = 0x4B454C4D;

}  // namespace kelm::cfgstudio::testdata
