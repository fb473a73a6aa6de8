#pragma once
// The configuration of rs485opc: 32 lines (line 0 is COM1), each with its
// port settings and 128 instrument slots, plus one global option.
#include <array>
#include <cstdint>

namespace kelm::rs485 {

inline constexpr int kLineCount = 32;
inline constexpr int kSlotCount = 128;

struct OneDevCfg {
  int adrType = -1;  // 0 = 8-bit, 1 = 11-bit address
  int adr = -1;      // bus address
  int devType = -1;  // instrument type code 0..35, -1 = empty slot

  bool isEmpty() const { return devType < 0; }
  friend bool operator==(const OneDevCfg&, const OneDevCfg&) = default;
};

struct _OneLineCfg {
  int used = 0;
  int speed = 0;                // speed index 0..8
  int parity = 0;               // 0 none, 1 even, 2 odd
  int stopBits = 0;             // 0 one, 1 one and a half, 2 two
  std::uint32_t period = 1000;  // poll period, ms
  int waitTime = 10;            // pause between retries, ms
  int restarts = 2;             // retries after a failed exchange
  int auto485 = 0;              // automatic RS-485 converter
  int listen = 0;               // listen mode
  int transmCtrl = 0;           // transmit line: 0 RTS, 1 DTR
  int dataBits = 0;             // 0 = 7 bits, 1 = 8 bits
  int oldMode = 0;
  int isRadio = 0;     // additional answer timeout enabled
  int addTimeout = 0;  // ms, 0..3000
  std::array<OneDevCfg, kSlotCount> devices{};

  friend bool operator==(const _OneLineCfg&, const _OneLineCfg&) = default;
};

struct _DriverCfg {
  std::array<_OneLineCfg, kLineCount> lines{};
  int showAllPorts = 0;

  friend bool operator==(const _DriverCfg&, const _DriverCfg&) = default;
};

}  // namespace kelm::rs485
