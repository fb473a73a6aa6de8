#pragma once
// Registering a server so clients can start it. On Linux that is two
// things: the class registration (CLSID, ProgID, description, command line)
// kept in the registry layer where Windows kept it (HKEY_CURRENT_USER
// Software\Classes), and systemd user units: a socket unit listening on the
// server's OPC UA port and a service that runs the command line with the
// activation switch once a client connects.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelm::opcframe {

struct ClassRegistration {
  std::string clsid;
  std::string progId;
  std::string description;
  std::string commandLine;  // the program's full path in double quotes, maybe " /c"
};

// Where class registrations are kept.
class ClassStore {
 public:
  virtual ~ClassStore() = default;
  virtual bool store(const ClassRegistration& registration) = 0;
  // Removes both the CLSID and the ProgID entries; false when either could
  // not be removed (missing entries are not an error).
  virtual bool remove(std::string_view clsid, std::string_view progId) = 0;
  virtual std::optional<ClassRegistration> find(std::string_view clsid) const = 0;
};

// The registry layer's HKEY_CURRENT_USER\Software\Classes: CLSID\{...} with
// the description, LocalServer32 (command line) and ProgID; <ProgID> with
// the description and CLSID.
class RegistryClassStore final : public ClassStore {
 public:
  bool store(const ClassRegistration& registration) override;
  bool remove(std::string_view clsid, std::string_view progId) override;
  std::optional<ClassRegistration> find(std::string_view clsid) const override;
};

// The systemd user units of one server.
struct UnitPlace {
  std::string directory;  // empty: $XDG_CONFIG_HOME/systemd/user (or ~/.config/...)
  std::string baseName;   // "kelm-rs485opc": .socket and .service
  std::string listenAddress = "127.0.0.1";
  std::uint16_t port = 0;
  std::string activationSwitch = "-Embedding";
};

struct RegistrationTarget {
  ClassStore* store = nullptr;
  UnitPlace units;
};

std::string defaultUnitDirectory();
std::string socketUnitText(const ClassRegistration& registration, const UnitPlace& place);
// Empty when the command line cannot be put into a unit safely (control
// characters, which would start new unit lines).
std::string serviceUnitText(const ClassRegistration& registration, const UnitPlace& place);

// Stores the registration and writes both units. 0 on success; otherwise an
// errno value, and nothing stays registered (a half-written registration is
// undone).
int loServerRegister(const RegistrationTarget& target, const ClassRegistration& registration);
// Removes the registration and both units. 0 on success (also when nothing
// was registered); otherwise an errno value.
int loServerUnRegister(const RegistrationTarget& target, std::string_view clsid,
                       std::string_view progId);

}  // namespace kelm::opcframe
