#pragma once
// How a target's numeric id (from "plc.tnf" or the target registry) is
// matched with the type code a controller reports: a fixed mix of the id's
// four bytes with each other and with constant bytes. The mix is one to one,
// so every type code has exactly one id that fits it.
#include <cstdint>

namespace kelm::cfgstudio::targets {

std::uint32_t typeCodeForTargetId(std::uint32_t id);
std::uint32_t targetIdForTypeCode(std::uint32_t typeCode);

inline bool targetIdFits(std::uint32_t id, std::uint32_t typeCode) {
  return typeCodeForTargetId(id) == typeCode;
}

}  // namespace kelm::cfgstudio::targets
