/*
 * Implements kelm-ports, which shows and edits the table that maps COM port numbers to serial
 * devices. runPortsCommand picks a handler from the command word and the operand count. Each
 * handler reads or writes through the context's store; set and remove write entries, and add goes
 * through set after choosing a number. Results go to out and diagnostics to err. The exit code is
 * 1 when a store or registry write fails or no number is free, and 2 for usage errors and bad
 * names.
 */
#include "tools/kelm-ports/ports_command.h"

#include <filesystem>
#include <ostream>
#include <set>

#include "platform/serial/registry_port_map.h"
#include "platform/serial/sim_device.h"

namespace kelm::tools {

namespace {

constexpr const char* kUsage =
    "Usage: kelm-ports [COMMAND]\n"
    "Shows and edits how COM port names map to serial devices.\n"
    "\n"
    "Commands:\n"
    "  list                 present ports, map entries whose device is missing,\n"
    "                       and adapters not yet mapped (the default)\n"
    "  map                  the map as stored, with KELM_SERIAL_PORTS applied\n"
    "  set COMn DEVICE      map COMn to DEVICE (a path, or sim:<kind>?<options>)\n"
    "  add DEVICE           map DEVICE to the lowest free COM number\n"
    "  remove COMn          remove the entry; COMn is /dev/ttyS(n-1) again\n"
    "  resolve NAME         print the device a port name opens\n"
    "  publish              write the present ports to HARDWARE\\DEVICEMAP\\SERIALCOMM\n"
    "  --help               this text\n"
    "\n"
    "The map lives in the registry under Software\\KELM\\SerialPorts (machine entries\n"
    "first, the user's on top). KELM_SERIAL_PORTS=\"COM3=/dev/pts/4;COM5=sim:echo\"\n"
    "overrides entries for one run.\n";

// A device is a simulator when parseSimName recognises it; simulators skip set's absolute-path
// check and its existence note.
bool isSimulator(const std::string& device) {
  return serial::parseSimName(device).has_value();
}

// Prints three sections: ports present now, map entries whose number is not among them, and
// devices with no entry. shown collects the present numbers so that the second section skips them.
// Ports marked "(serial port)" are present without coming from the map.
int list(PortsCommandContext& c, std::ostream& out) {
  const auto present = serial::presentPorts(c.store, c.roots);
  std::set<int> shown;
  out << "Present ports:\n";
  if (present.empty()) out << "  (none)\n";
  for (const auto& p : present) {
    out << "  " << p.name << "\t" << p.device << (p.mapped ? "" : "\t(serial port)") << "\n";
    shown.insert(p.number);
  }
  // The heading is printed only before the first missing entry, so the section is absent when none
  // is missing.
  bool header = false;
  for (const auto& [number, device] : serial::effectivePortMap(c.store)) {
    if (shown.count(number)) continue;
    if (!header) out << "Mapped, device missing:\n";
    header = true;
    out << "  " << serial::comName(number) << "\t" << device << "\n";
  }
  const auto unmapped = serial::unmappedDevices(c.store, c.roots);
  if (!unmapped.empty()) {
    out << "Not mapped (kelm-ports add DEVICE):\n";
    for (const auto& d : unmapped) out << "  " << d << "\n";
  }
  return 0;
}

// Compares the effective map with the stored one. An entry absent from storage, or stored with a
// different device, is marked as coming from the environment variable.
int showMap(PortsCommandContext& c, std::ostream& out) {
  const auto stored = c.store.load();
  const auto effective = serial::effectivePortMap(c.store);
  if (effective.empty()) out << "(no entries: COMn is /dev/ttyS(n-1))\n";
  for (const auto& [number, device] : effective) {
    auto it = stored.find(number);
    const bool overridden = it == stored.end() || it->second != device;
    out << serial::comName(number) << "\t" << device
        << (overridden ? "\t(from " + std::string(serial::kPortMapEnvironment) + ")" : "") << "\n";
  }
  return 0;
}

// Turns a store status into an exit code, printing the reason when it is not Ok. Callers return
// early on a nonzero result.
int reportStore(serial::Status s, std::ostream& err) {
  if (s == serial::Status::Ok) return 0;
  err << "kelm-ports: cannot change the map: " << serial::statusName(s) << "\n";
  return 1;
}

int set(PortsCommandContext& c, const std::string& name, const std::string& device,
        std::ostream& out, std::ostream& err) {
  const auto number = serial::parseComName(name);
  if (!number) {
    err << "kelm-ports: not a COM port name: " << name << "\n";
    return 2;
  }
  if (device.empty()) {
    err << "kelm-ports: no device given\n";
    return 2;
  }
  // Only the first character is checked: /dev/ttyUSB0 passes and ttyUSB0 is refused. The device
  // need not exist yet.
  if (!isSimulator(device) && device.front() != '/') {
    err << "kelm-ports: a device is an absolute path or sim:<kind>?<options>: " << device << "\n";
    return 2;
  }
  if (int r = reportStore(c.store.store(*number, device), err)) return r;
  out << serial::comName(*number) << "\t" << device << "\n";
  std::error_code ec;
  // The entry is already stored, so a missing device only adds a note. The error_code overload
  // keeps exists from throwing.
  if (!isSimulator(device) && !std::filesystem::exists(device, ec))
    out << "(the device does not exist now; the port is listed once it does)\n";
  return 0;
}

// A number is taken if it is in the effective map or belongs to a present port, and the search
// runs upward from 1. With COM1 and COM2 present and COM4 mapped, the device goes to COM3.
int add(PortsCommandContext& c, const std::string& device, std::ostream& out, std::ostream& err) {
  std::set<int> taken;
  for (const auto& [number, mapped] : serial::effectivePortMap(c.store)) taken.insert(number);
  for (const auto& p : serial::presentPorts(c.store, c.roots)) taken.insert(p.number);
  for (int n = 1; n <= serial::kMaxComNumber; ++n) {
    if (!taken.count(n)) return set(c, serial::comName(n), device, out, err);
  }
  err << "kelm-ports: every COM number is taken\n";
  return 1;
}

int remove(PortsCommandContext& c, const std::string& name, std::ostream& out, std::ostream& err) {
  const auto number = serial::parseComName(name);
  if (!number) {
    err << "kelm-ports: not a COM port name: " << name << "\n";
    return 2;
  }
  // Storing an empty device removes the entry. The line printed afterwards shows what the name
  // resolves to now.
  if (int r = reportStore(c.store.store(*number, ""), err)) return r;
  out << serial::comName(*number) << "\t" << serial::resolvePortName(name, c.store) << "\n";
  return 0;
}

int publish(PortsCommandContext& c, std::ostream& out, std::ostream& err) {
  const auto present = serial::presentPorts(c.store, c.roots);
  // publishToUserHive selects the current user's hive instead of the machine hive.
  const auto hive =
      c.publishToUserHive ? registry::Hive::CurrentUser : registry::Hive::LocalMachine;
  const serial::Status s = serial::publishSerialComm(present, hive);
  if (s != serial::Status::Ok) {
    err << "kelm-ports: cannot write " << registry::hiveName(hive) << "\\" << serial::kSerialCommKey
        << ": " << serial::statusName(s) << "\n";
    return 1;
  }
  out << present.size() << " port(s) published\n";
  return 0;
}

}  // namespace

int runPortsCommand(const std::vector<std::string>& args, PortsCommandContext& context,
                    std::ostream& out, std::ostream& err) {
  // No arguments means list; operands counts everything after the command word.
  const std::string command = args.empty() ? "list" : args[0];
  const std::size_t operands = args.empty() ? 0 : args.size() - 1;
  auto usage = [&]() {
    err << kUsage;
    return 2;
  };
  // Help goes to out with exit 0, whereas a wrong command or operand count prints the same text to
  // err with exit 2.
  if (command == "--help" || command == "-h" || command == "help") {
    out << kUsage;
    return 0;
  }
  if (command == "list" && operands == 0) return list(context, out);
  if (command == "map" && operands == 0) return showMap(context, out);
  if (command == "set" && operands == 2) return set(context, args[1], args[2], out, err);
  if (command == "add" && operands == 1) return add(context, args[1], out, err);
  if (command == "remove" && operands == 1) return remove(context, args[1], out, err);
  // resolve always returns 0, printing whatever resolvePortName gives for the name.
  if (command == "resolve" && operands == 1) {
    out << serial::resolvePortName(args[1], context.store) << "\n";
    return 0;
  }
  if (command == "publish" && operands == 0) return publish(context, out, err);
  return usage();
}

}  // namespace kelm::tools
