/*
 * Registers a server for activation in two places: class and ProgID keys under the current user's
 * Software\Classes, and a pair of systemd user units, a socket on the endpoint address and a
 * service that runs the program with its activation switch. loServerRegister checks its input and
 * builds the service text before touching anything. It then writes the registry entries, then the
 * unit files, and removes both when a unit file cannot be written. Unregistering removes both and
 * does not stop at the first failure.
 */
#include "opcframe/frame/registration.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/registry/registry.h"

namespace kelm::opcframe {
namespace {

using registry::Access;
using registry::Hive;
using registry::OpenMode;
using registry::RegKey;
using registry::Status;

constexpr const char* kClasses = "Software\\Classes";

std::string clsidPath(std::string_view clsid) {
  return std::string(kClasses) + "\\CLSID\\" + std::string(clsid);
}
std::string progIdPath(std::string_view progId) {
  return std::string(kClasses) + "\\" + std::string(progId);
}

// A key name must be one level: no separators, nothing empty.
bool isPlainKeyName(std::string_view name) {
  // A separator in a CLSID or ProgID would reach a key other than the class's own, so store,
  // remove and find all refuse such a name.
  return !name.empty() && name.find('\\') == std::string_view::npos &&
         name.find('/') == std::string_view::npos;
}

bool hasControlCharacter(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// systemd expands '%' specifiers and backslash escapes in ExecStart.
std::string escapeForUnit(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Each '%' and each backslash is written twice so systemd reads it literally; for example,
    // "50%" becomes "50%%".
    if (c == '%') out += '%';
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

bool writeFileAtomically(const std::string& path, const std::string& text) {
  // The text goes to "<path>.tmp" and is renamed over the target, so the unit file is either the
  // old one or the complete new one. Any failure deletes the temporary file.
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
    // The stream is flushed before it is checked, so a write error shows up here rather than only
    // when the stream closes.
    out.flush();
    if (!out) {
      std::remove(temporary.c_str());
      return false;
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

std::string unitDirectory(const UnitPlace& place) {
  return place.directory.empty() ? defaultUnitDirectory() : place.directory;
}

}  // namespace

bool RegistryClassStore::store(const ClassRegistration& r) {
  if (!isPlainKeyName(r.clsid) || !isPlainKeyName(r.progId)) return false;
  registry::Batch batch(Hive::CurrentUser);
  if (batch.status() != Status::Success) return false;
  RegKey cls, server, progIdOfClass, prog, classOfProg;
  // The && chain stops at the first failing step. CLSID\<clsid> gets the description plus
  // LocalServer32 (command line) and ProgID subkeys; <progId> gets the description plus a CLSID
  // subkey that points back.
  const bool ok =
      cls.open(Hive::CurrentUser, clsidPath(r.clsid), Access::Full, OpenMode::Create) ==
          Status::Success &&
      cls.writeString("", r.description) == Status::Success &&
      server.open(cls, "LocalServer32", Access::Full, OpenMode::Create) == Status::Success &&
      server.writeString("", r.commandLine) == Status::Success &&
      progIdOfClass.open(cls, "ProgID", Access::Full, OpenMode::Create) == Status::Success &&
      progIdOfClass.writeString("", r.progId) == Status::Success &&
      prog.open(Hive::CurrentUser, progIdPath(r.progId), Access::Full, OpenMode::Create) ==
          Status::Success &&
      prog.writeString("", r.description) == Status::Success &&
      classOfProg.open(prog, "CLSID", Access::Full, OpenMode::Create) == Status::Success &&
      classOfProg.writeString("", r.clsid) == Status::Success;
  if (!ok) return false;  // the batch undoes what was written
  return batch.commit() == Status::Success;
}

bool RegistryClassStore::remove(std::string_view clsid, std::string_view progId) {
  if (!isPlainKeyName(clsid) || !isPlainKeyName(progId)) return false;
  registry::Batch batch(Hive::CurrentUser);
  if (batch.status() != Status::Success) return false;
  RegKey classes;
  const Status opened = classes.open(Hive::CurrentUser, kClasses, Access::Full);
  if (opened == Status::FileNotFound) return true;  // nothing was ever registered
  if (opened != Status::Success) return false;
  // A key that is already gone counts as removed, so removing twice succeeds.
  auto gone = [](Status s) { return s == Status::Success || s == Status::FileNotFound; };
  if (!gone(classes.deleteTree("CLSID\\" + std::string(clsid)))) return false;
  if (!gone(classes.deleteTree(progId))) return false;
  return batch.commit() == Status::Success;
}

std::optional<ClassRegistration> RegistryClassStore::find(std::string_view clsid) const {
  if (!isPlainKeyName(clsid)) return std::nullopt;
  RegKey cls, server, prog;
  if (cls.open(Hive::CurrentUser, clsidPath(clsid), Access::Read) != Status::Success) {
    return std::nullopt;
  }
  // Only the class key is required; a missing LocalServer32 or ProgID subkey or value leaves that
  // field empty.
  ClassRegistration r;
  r.clsid = std::string(clsid);
  r.description = cls.readString("").value_or("");
  if (server.open(cls, "LocalServer32", Access::Read) == Status::Success) {
    r.commandLine = server.readString("").value_or("");
  }
  if (prog.open(cls, "ProgID", Access::Read) == Status::Success) {
    r.progId = prog.readString("").value_or("");
  }
  return r;
}

std::string defaultUnitDirectory() {
  // Uses $XDG_CONFIG_HOME/systemd/user, else $HOME/.config/systemd/user. It is empty when neither
  // is set, and loServerRegister turns that into ENOENT.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
    return std::string(xdg) + "/systemd/user";
  }
  if (const char* home = std::getenv("HOME"); home && *home) {
    return std::string(home) + "/.config/systemd/user";
  }
  return {};
}

std::string socketUnitText(const ClassRegistration& r, const UnitPlace& place) {
  std::string text;
  text += "[Unit]\n";
  text += "Description=" + escapeForUnit(r.description) + " (OPC UA endpoint)\n\n";
  text += "[Socket]\n";
  // An IPv6 address goes in brackets, or its colons would read as the port's.
  const bool v6 = place.listenAddress.find(':') != std::string::npos;
  const std::string host = v6 ? "[" + place.listenAddress + "]" : place.listenAddress;
  text += "ListenStream=" + host + ":" + std::to_string(place.port) + "\n";
  // Names the service explicitly, which ties this socket to <baseName>.service.
  text += "Service=" + place.baseName + ".service\n\n";
  text += "[Install]\nWantedBy=sockets.target\n";
  return text;
}

std::string serviceUnitText(const ClassRegistration& r, const UnitPlace& place) {
  // A newline in any of these would start a new unit line, so such input gives empty text, which
  // loServerRegister reports as EINVAL.
  if (hasControlCharacter(r.commandLine) || hasControlCharacter(r.description) ||
      hasControlCharacter(place.activationSwitch)) {
    return {};
  }
  std::string text;
  text += "[Unit]\n";
  text += "Description=" + escapeForUnit(r.description) + "\n";
  text += "Requires=" + place.baseName + ".socket\n";
  text += "After=" + place.baseName + ".socket\n\n";
  text += "[Service]\n";
  text += "Type=simple\n";
  // The command line is escaped; the activation switch is not, but it has been checked for control
  // characters.
  text += "ExecStart=" + escapeForUnit(r.commandLine) + " " + place.activationSwitch + "\n";
  return text;
}

int loServerRegister(const RegistrationTarget& target, const ClassRegistration& registration) {
  // Refused before anything is written: no store, no base name, or port 0.
  if (target.store == nullptr || target.units.baseName.empty() || target.units.port == 0) {
    return EINVAL;
  }
  // A '/' in the base name would place the unit files outside the unit directory.
  if (hasControlCharacter(target.units.baseName) ||
      target.units.baseName.find('/') != std::string::npos ||
      hasControlCharacter(target.units.listenAddress)) {
    return EINVAL;
  }
  // The service text is built first, so bad input fails before the registry or the disk is
  // touched.
  const std::string service = serviceUnitText(registration, target.units);
  if (service.empty()) return EINVAL;
  const std::string directory = unitDirectory(target.units);
  if (directory.empty()) return ENOENT;

  std::error_code ec;
  std::filesystem::create_directories(directory, ec);
  if (ec) return ec.value();
  // The registry entries are written only after the directory exists, and before the unit files.
  if (!target.store->store(registration)) return EIO;

  const std::string base = directory + "/" + target.units.baseName;
  if (!writeFileAtomically(base + ".service", service) ||
      !writeFileAtomically(base + ".socket", socketUnitText(registration, target.units))) {
    // errno is read before the cleanup calls below, which can change it. EIO is returned when the
    // failed write left errno at 0.
    const int error = errno != 0 ? errno : EIO;
    // Both files and the registry entries are removed even if only the second write failed, so no
    // half registration remains.
    std::remove((base + ".service").c_str());
    std::remove((base + ".socket").c_str());
    target.store->remove(registration.clsid, registration.progId);
    return error;
  }
  return 0;
}

int loServerUnRegister(const RegistrationTarget& target, std::string_view clsid,
                       std::string_view progId) {
  if (target.store == nullptr || target.units.baseName.empty()) return EINVAL;
  // Removal continues after a failure. The first error is kept, and a registry failure, reported
  // as EIO, comes ahead of any file error.
  int result = 0;
  if (!target.store->remove(clsid, progId)) result = EIO;
  const std::string directory = unitDirectory(target.units);
  // With no unit directory the unit files are not looked for, and the result depends on the
  // registry alone.
  if (!directory.empty()) {
    const std::string base = directory + "/" + target.units.baseName;
    for (const char* suffix : {".socket", ".service"}) {
      const std::string path = base + suffix;
      // A missing unit file is not an error, so unregistering something that was never registered
      // can still return 0.
      if (::unlink(path.c_str()) != 0 && errno != ENOENT && result == 0) result = errno;
    }
  }
  return result;
}

}  // namespace kelm::opcframe
