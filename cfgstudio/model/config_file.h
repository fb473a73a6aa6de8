#pragma once
// The controller's configuration file "DEFAULT.PRG": the configuration block
// (header and the tree of configuration records) somewhere inside it, with
// bytes before and after it that belong to the controller and are carried
// over untouched. Every field the configurator does not edit is kept as it
// came, so an unedited block is written back byte for byte (the size field
// aside, which is always recomputed).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelm::cfgstudio::model {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::string_view kSignature = "CommConf";
inline constexpr std::size_t kHeaderSize = 18;
inline constexpr std::size_t kRecordFixedSize = 39;  // up to the parameter count
inline constexpr std::size_t kChannelEntrySize = 19;
inline constexpr std::size_t kParameterHeadSize = 13;
inline constexpr std::uint32_t kEnableParameterId = 1009;

struct ConfigHeader {
  std::array<std::uint8_t, kHeaderSize> bytes{};
  std::uint32_t configurationSize() const;
  void setConfigurationSize(std::uint32_t size);
};

struct ConfigParameter {
  std::uint32_t id = 0;
  std::array<std::uint8_t, 2> reserved{};  // copied unchanged
  std::uint8_t readOnly = 0;
  std::uint16_t valueType = 0;
  Bytes value;  // its size is the value length L
};

struct ConfigRecord {
  std::array<std::uint8_t, kRecordFixedSize> fixed{};  // copied unchanged but the type id
  std::vector<ConfigParameter> parameters;
  Bytes extra;
  std::uint16_t childCount = 0;
  std::vector<std::array<std::uint8_t, kChannelEntrySize>> channels;

  // Worked out on reading, not stored in the file.
  int parent = -1;  // index in the record list
  int depth = 0;
  int enableParameter = -1;  // position of parameter 1009, or -1
  bool enabled = true;       // no parameter 1009, or its value is 1

  std::uint32_t typeId() const;
  int findParameter(std::uint32_t id) const;
};

struct ConfigFile {
  Bytes prefix;
  ConfigHeader header;
  std::vector<ConfigRecord> records;  // pre-order, the root first
  Bytes tail;
};

enum class ReadError {
  NoSignature,  // no "CommConf" anywhere in the file
  Truncated,    // the block ends before its records do
};

struct ReadResult {
  std::optional<ConfigFile> file;
  ReadError error = ReadError::NoSignature;
  std::size_t errorOffset = 0;  // where the block ran out, for Truncated
};

// Position of the first "CommConf" in `bytes`, or nothing.
std::optional<std::size_t> findSignature(std::string_view bytes);

ReadResult readConfigFile(std::string_view bytes);

// The configuration size the header carries: 2 plus, per record,
// 51 + 17 per channel entry + (13 + L) per parameter (extra data not
// counted), modulo 2^32.
std::uint32_t configurationSize(const std::vector<ConfigRecord>& records);

// The whole file: prefix, header with the recomputed size, records, tail.
std::string writeConfigFile(const ConfigFile& file);

// "DEFAULT.CHK": the 32-bit sum of every byte, little-endian.
std::uint32_t byteSum(std::string_view bytes);
std::string checkFileFor(std::string_view prgBytes);

// Recomputes a record's enabled mark after its parameters changed.
void updateEnabledMark(ConfigRecord& record);

}  // namespace kelm::cfgstudio::model
