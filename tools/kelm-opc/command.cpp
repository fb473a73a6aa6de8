/*
 * Runs the kelm-opc command line. The "pki" and "users" words go to their own runners; otherwise
 * argv[1] picks one of four handlers, argv[2] is the server URL and the rest are handed to the
 * handler. A SIGINT handler is installed, a UaClient is connected, the handler runs against it,
 * and the client is then disconnected. Each handler prints results to `out` and diagnostics to
 * `err`, and returns one of the exit codes below. The watch loop reads gInterrupted, which only
 * the signal handler sets.
 */
#include "tools/kelm-opc/command.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "opcua/client/ua_client.h"
#include "opcua/encoding/status.h"
#include "tools/kelm-opc/pki_command.h"
#include "tools/kelm-opc/users_command.h"
#include "tools/kelm-opc/value_text.h"

namespace kelm::opcua::cli {

namespace {

// Printed together with the users and pki usage texts, so the help covers every subcommand.
constexpr const char* kUsage =
    "usage: kelm-opc COMMAND URL [ARGUMENTS]\n"
    "       kelm-opc pki COMMAND PROGRAM [ARGUMENT]\n"
    "       kelm-opc users ACTION PROGRAM [NAME] [--role read|write]\n"
    "  browse URL [NODEID]              list the nodes under NODEID (default: Objects, i=85)\n"
    "  read URL NODEID...               print value, type, status and source time\n"
    "  write URL NODEID VALUE [TYPE]    write VALUE (TYPE: Boolean, Int32, Double, String, ...;\n"
    "                                   default: the node's DataType)\n"
    "  watch URL NODEID... [-i MS] [-n COUNT] [-t SECONDS]\n"
    "                                   print each change (publishing interval MS, default 500;\n"
    "                                   stop after COUNT changes or SECONDS)\n"
    "NODEID: i=2258, ns=1;s=Line1/Dev16/Temp, or an item ID alone (namespace 1)\n"
    "URL: opc.tcp://127.0.0.1:4841 (rs485opc), :4842 (mbopc), :4843 (rs232opc)\n";

void printUsage(std::FILE* to) {
  std::fputs(kUsage, to);
  std::fputs(kUsersUsage, to);
  std::fputs(kPkiUsage, to);
}

// Exit codes shared by every handler here; 3 covers both a failed service call and a bad status on
// a single value.
constexpr int kExitOk = 0;
constexpr int kExitConnection = 1;
constexpr int kExitUsage = 2;
constexpr int kExitBadStatus = 3;

// Set by the SIGINT handler and checked at the top of each watch loop turn, so the subscription is
// still deleted before exit.
std::atomic<bool> gInterrupted{false};

// Text that parseNodeId rejects becomes a string id in namespace 1, so "Types/R8" names
// ns=1;s=Types/R8.
NodeId nodeArgument(const std::string& text) {
  NodeId id;
  if (parseNodeId(text, id)) return id;
  return NodeId::str(1, text);
}

// Any class outside the eight listed prints as "-".
const char* nodeClassName(NodeClass c) {
  switch (c) {
    case NodeClass::Object:
      return "Object";
    case NodeClass::Variable:
      return "Variable";
    case NodeClass::Method:
      return "Method";
    case NodeClass::ObjectType:
      return "ObjectType";
    case NodeClass::VariableType:
      return "VariableType";
    case NodeClass::ReferenceType:
      return "ReferenceType";
    case NodeClass::DataType:
      return "DataType";
    case NodeClass::View:
      return "View";
    default:
      return "-";
  }
}

// One line per value: name, formatted value, type name, status name and source time, separated by
// spaces.
void printValue(std::FILE* out, const std::string& name, const DataValue& d) {
  std::fprintf(out, "%s = %s (%s) %s %s\n", name.c_str(), formatValue(d.value).c_str(),
               typeName(d.value.type).c_str(), status::name(d.status).c_str(),
               formatDateTime(d.sourceTimestamp).c_str());
}

// With no argument, browsing starts at the numeric Objects folder id in namespace 0. A nonzero
// service status ends with 3, and nothing is listed.
int browseCommand(client::UaClient& c, const std::vector<std::string>& args, std::FILE* out,
                  std::FILE* err) {
  NodeId start = args.empty() ? NodeId::num(0, id::ObjectsFolder) : nodeArgument(args[0]);
  std::vector<client::ReferenceDescription> refs;
  StatusCode s = c.browse(start, refs);
  if (s != 0) {
    std::fprintf(err, "kelm-opc: browse %s: %s\n", toString(start).c_str(),
                 status::name(s).c_str());
    return kExitBadStatus;
  }
  for (const auto& r : refs)
    std::fprintf(out, "%-40s %-9s %s\n", toString(r.nodeId).c_str(), nodeClassName(r.nodeClass),
                 r.displayName.c_str());
  return kExitOk;
}

// Every argument's Value attribute goes into one read request. A failed call, or a reply whose
// count differs from the request, ends with 3 and prints only the service status. Otherwise every
// value is printed, and the exit code is 3 if any of them is bad.
int readCommand(client::UaClient& c, const std::vector<std::string>& args, std::FILE* out,
                std::FILE* err) {
  if (args.empty()) {
    printUsage(err);
    return kExitUsage;
  }
  std::vector<client::ReadValueId> nodes;
  // The request keeps the arguments' order, so values[i] below matches nodes[i].
  for (const auto& a : args) nodes.push_back({nodeArgument(a), AttributeId::Value});
  std::vector<DataValue> values;
  StatusCode s = c.read(nodes, values);
  if (s != 0 || values.size() != nodes.size()) {
    std::fprintf(err, "kelm-opc: read: %s\n", status::name(s).c_str());
    return kExitBadStatus;
  }
  bool allGood = true;
  for (std::size_t i = 0; i < values.size(); ++i) {
    printValue(out, toString(nodes[i].nodeId), values[i]);
    allGood = allGood && !status::isBad(values[i].status);
  }
  return allGood ? kExitOk : kExitBadStatus;
}

// Takes NODEID VALUE and an optional TYPE. Without TYPE, the node's DataType attribute is read
// first. Only a namespace-0 numeric id from 1 to 25 maps directly to a BuiltinType; for example
// i=6 becomes static_cast<BuiltinType>(6). Any other DataType leaves the type Null, and parseValue
// receives that Null type.
int writeCommand(client::UaClient& c, const std::vector<std::string>& args, std::FILE* out,
                 std::FILE* err) {
  if (args.size() < 2 || args.size() > 3) {
    printUsage(err);
    return kExitUsage;
  }
  NodeId node = nodeArgument(args[0]);
  BuiltinType type = BuiltinType::Null;
  if (args.size() == 3) {
    type = typeFromName(args[2]);
    // typeFromName signals an unknown name with Null, so Null is never a type the user can ask
    // for.
    if (type == BuiltinType::Null) {
      std::fprintf(err, "kelm-opc: unknown type %s\n", args[2].c_str());
      return kExitUsage;
    }
  } else {
    std::vector<DataValue> dataType;
    StatusCode s = c.read({{node, AttributeId::DataType}}, dataType);
    if (s != 0 || dataType.empty() || status::isBad(dataType[0].status) ||
        dataType[0].value.type != BuiltinType::NodeId) {
      std::fprintf(err, "kelm-opc: cannot read the data type of %s: %s\n", toString(node).c_str(),
                   status::name(s != 0 || dataType.empty() ? s : dataType[0].status).c_str());
      return kExitBadStatus;
    }
    // The NodeId alternative is read here only after the check above has seen BuiltinType::NodeId.
    const auto& typeId = std::get<NodeId>(dataType[0].value.values.front());
    if (typeId.ns == 0 && typeId.kind == NodeId::Kind::Numeric && typeId.numeric >= 1 &&
        typeId.numeric <= 25)
      type = static_cast<BuiltinType>(typeId.numeric);
  }
  Variant value;
  std::string reason;
  // A value that does not parse for the chosen type counts as a usage error (2), not as a server
  // failure.
  if (!parseValue(args[1], type, value, reason)) {
    std::fprintf(err, "kelm-opc: %s: %s\n", args[1].c_str(), reason.c_str());
    return kExitUsage;
  }
  // `s` is the service status and `result` is the node's own write status. The line below is
  // printed even when `result` is bad, and then the exit code is 3.
  StatusCode result = 0;
  StatusCode s = c.write(node, value, result);
  if (s != 0) {
    std::fprintf(err, "kelm-opc: write: %s\n", status::name(s).c_str());
    return kExitBadStatus;
  }
  std::fprintf(out, "%s <- %s (%s) %s\n", toString(node).c_str(), formatValue(value).c_str(),
               typeName(type).c_str(), status::name(result).c_str());
  return status::isBad(result) ? kExitBadStatus : kExitOk;
}

// Options and node ids can appear in any order. A value of -1 for count or seconds means no limit.
// atof and atol turn non-numeric text into 0, so "-n x" gives zero changes and the loop never
// runs. The monitored items get half the publishing interval: for "-i 100" that is 50.
int watchCommand(client::UaClient& c, const std::vector<std::string>& args, std::FILE* out,
                 std::FILE* err) {
  std::vector<NodeId> nodes;
  double interval = 500;
  long count = -1;
  double seconds = -1;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto& a = args[i];
    bool hasNext = i + 1 < args.size();
    // An option as the last argument has no value to consume, so it counts as a usage error.
    if ((a == "-i" || a == "-n" || a == "-t") && !hasNext) {
      printUsage(err);
      return kExitUsage;
    }
    if (a == "-i")
      interval = std::atof(args[++i].c_str());
    else if (a == "-n")
      count = std::atol(args[++i].c_str());
    else if (a == "-t")
      seconds = std::atof(args[++i].c_str());
    else
      nodes.push_back(nodeArgument(a));
  }
  if (nodes.empty()) {
    printUsage(err);
    return kExitUsage;
  }
  std::uint32_t subscription = 0;
  if (StatusCode s = c.createSubscription(interval, subscription); s != 0) {
    std::fprintf(err, "kelm-opc: subscription: %s\n", status::name(s).c_str());
    return kExitBadStatus;
  }
  std::vector<client::MonitoredItemResult> results;
  // A reply with fewer results than nodes would break the index pairing used below, so it ends the
  // command.
  if (StatusCode s = c.createMonitoredItems(subscription, nodes, interval / 2, 10, results);
      s != 0 || results.size() != nodes.size()) {
    std::fprintf(err, "kelm-opc: monitored items: %s\n", status::name(s).c_str());
    return kExitBadStatus;
  }
  // Items that failed to be created are reported, and watching goes on with the rest.
  for (std::size_t i = 0; i < results.size(); ++i)
    if (status::isBad(results[i].status))
      std::fprintf(err, "kelm-opc: %s: %s\n", toString(nodes[i]).c_str(),
                   status::name(results[i].status).c_str());
  auto started = std::chrono::steady_clock::now();
  long seen = 0;
  int rc = kExitOk;
  // The loop ends on SIGINT, on reaching `count`, on the time limit or on a publish error. The
  // time is checked only before each publish, so a publish that waits can run past `seconds`.
  while (!gInterrupted && (count < 0 || seen < count)) {
    if (seconds >= 0 &&
        std::chrono::steady_clock::now() - started >= std::chrono::duration<double>(seconds))
      break;
    client::PublishResult p;
    StatusCode s = c.publish(p);
    if (s != 0) {
      std::fprintf(err, "kelm-opc: publish: %s\n", status::name(s).c_str());
      rc = kExitBadStatus;
      break;
    }
    for (const auto& n : p.notifications) {
      // clientHandle indexes `nodes` by position. A handle out of range is not printed but is
      // still counted toward `count`.
      if (n.clientHandle < nodes.size()) printValue(out, toString(nodes[n.clientHandle]), n.value);
      ++seen;
    }
    // Flushes after each publish so the changes appear at once even when `out` is a pipe or file.
    std::fflush(out);
  }
  // Reached on every loop exit, errors included; its status is ignored.
  c.deleteSubscriptions({subscription});
  return rc;
}

}  // namespace

// "pki" gets its arguments as strings, and "users" gets argc/argv and stdin. Fewer than three
// arguments is a usage error, except "--help", which prints to `out` and returns 0. For example,
// "kelm-opc read" alone has argc 2 and returns 2.
int runKelmOpc(int argc, char** argv, std::FILE* out, std::FILE* err) {
  if (argc >= 2 && std::string(argv[1]) == "pki")
    return runPkiCommand(std::vector<std::string>(argv + 2, argv + argc), out, err);
  if (argc >= 2 && std::string(argv[1]) == "users")
    return runUsersCommand(argc - 2, argv + 2, stdin, out, err);
  if (argc < 3) {
    printUsage(argc >= 2 && std::string(argv[1]) == "--help" ? out : err);
    return argc >= 2 && std::string(argv[1]) == "--help" ? kExitOk : kExitUsage;
  }
  std::string command = argv[1];
  std::string url = argv[2];
  std::vector<std::string> args(argv + 3, argv + argc);
  using Handler =
      int (*)(client::UaClient&, const std::vector<std::string>&, std::FILE*, std::FILE*);
  Handler handler = command == "browse"  ? browseCommand
                    : command == "read"  ? readCommand
                    : command == "write" ? writeCommand
                    : command == "watch" ? watchCommand
                                         : nullptr;
  if (handler == nullptr) {
    printUsage(err);
    return kExitUsage;
  }
  // Installed only once the arguments have chosen a handler. The lambda captures nothing, so it
  // converts to the plain function pointer that std::signal needs.
  std::signal(SIGINT, [](int) { gInterrupted = true; });
  client::UaClient c;
  // A failed connect returns 1 with the client's own error text, before any handler runs.
  if (StatusCode s = c.connect(url); s != 0) {
    std::fprintf(err, "kelm-opc: %s: %s (%s)\n", url.c_str(), c.error().c_str(),
                 status::name(s).c_str());
    return kExitConnection;
  }
  int rc = handler(c, args, out, err);
  // Disconnects whatever the handler returned.
  c.disconnect();
  return rc;
}

}  // namespace kelm::opcua::cli
