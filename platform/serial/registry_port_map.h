#pragma once
// The port map kept in the settings registry: values "COMn" (REG_SZ, the
// device) under "Software\KELM\SerialPorts". Machine-wide entries
// (HKEY_LOCAL_MACHINE) are read first and the user's (HKEY_CURRENT_USER)
// override them; changes go to the user's hive unless another is chosen.
#include "platform/registry/registry.h"
#include "platform/serial/port_map.h"

namespace kelm::serial {

inline constexpr const char* kPortMapKey = "Software\\KELM\\SerialPorts";
// Where the present-ports list is published for programs that read it from
// the registry.
inline constexpr const char* kSerialCommKey = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

class RegistryPortMapStore final : public PortMapStore {
 public:
  explicit RegistryPortMapStore(registry::Hive writeHive = registry::Hive::CurrentUser)
      : writeHive_(writeHive) {}

  std::map<int, std::string> load() override;
  Status store(int number, const std::string& device) override;

 private:
  registry::Hive writeHive_;
};

// Writes the present ports to HARDWARE\DEVICEMAP\SERIALCOMM of `hive` in one
// transaction, replacing what was there: one value per port, named after the
// device, whose data is "COMn", as Windows lists them.
Status publishSerialComm(const std::vector<PresentPort>& ports,
                         registry::Hive hive = registry::Hive::LocalMachine);

}  // namespace kelm::serial
