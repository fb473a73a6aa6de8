#pragma once
// A simulated controller service channel: a file store in a folder, the
// console commands, file reads, writes and deletes, the type query, fault
// injection, and a dial-up modem in front of the line. It listens on TCP
// (any loopback address, port 1200 by default or one the system picks) and
// on a pseudo-terminal.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kelm::sim::controller {

struct ControllerOptions {
  std::filesystem::path folder;  // the controller's file system
  std::string model = "MODEL CTR 720";
  std::string targetVersion = "2.1.0";
  std::uint32_t typeCode = 0x4B454C4D;
  // When set, "PLCInfo" is answered with exactly this text instead of the
  // lines made from the model and the target version.
  std::optional<std::string> plcInfo;
  std::size_t replyPacketSize = 128;  // data bytes per reply packet
  std::size_t readBlockSize = 1024;   // file bytes per read block
  // Pause before the first packet of a command reply: a serial PC purges its
  // input right after its ready signal, and a faster answer would be lost.
  int answerDelayMs = 20;
  int ackTimeoutMs = 3000;  // how long the controller waits for the PC
};

// Faults the controller injects; each counter is used up one event at a time.
struct Faults {
  int corruptChecksums = 0;                    // reply packets sent with a wrong checksum
  int dropAcks = 0;                            // file-write data packets left unacknowledged
  int dropRequestAcks = 0;                     // file-write header packets left unacknowledged
  int repeatAnswers = 0;                       // block change-over / closing answered with code 20
  int silentRequests = 0;                      // requests swallowed without an answer
  int disconnects = 0;                         // requests answered by dropping the connection
  std::set<std::string> rejected;              // commands answered with a 2-byte body
  std::set<std::string> unacknowledgedWrites;  // file writes left without an answer
};

struct ModemOptions {
  bool enabled = false;
  std::string initAnswer = "OK";  // answer to any AT command but ATD
  std::string dialAnswer = "CONNECT 115200";
  int failDials = 0;  // dials answered "NO CARRIER" first
  int dialDelayMs = 50;
};

class ControllerSim {
 public:
  explicit ControllerSim(ControllerOptions options);
  ~ControllerSim();
  ControllerSim(const ControllerSim&) = delete;
  ControllerSim& operator=(const ControllerSim&) = delete;

  // Listens on `address`:`port` (0: a free port the system picks, see
  // tcpPort); false when the socket cannot be bound.
  bool listenTcp(const std::string& address, std::uint16_t port = 1200);
  // The port the last listenTcp bound; 0 before any.
  std::uint16_t tcpPort() const { return tcpPort_; }
  // Opens a pseudo-terminal and serves its master; returns the slave path,
  // empty on failure. A symlink `link` to it is made when given.
  std::string openPty(const ModemOptions& modem = {}, const std::filesystem::path& link = {});
  void stop();

  void setFaults(Faults faults);
  Faults faults() const;
  // Lines the modem received (AT commands), in order.
  std::vector<std::string> modemLines() const;
  int sessions() const { return sessions_.load(); }

  // Used by the sessions.
  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  std::vector<std::thread> threads_;
  std::vector<int> fds_;
  std::filesystem::path link_;
  std::atomic<int> sessions_{0};
  std::uint16_t tcpPort_ = 0;
};

}  // namespace kelm::sim::controller

namespace kelm::sim {
// The kelm-sim entry: argv[0] is the kind name ("controller").
int runControllerSimCommand(int argc, char** argv);
}  // namespace kelm::sim
