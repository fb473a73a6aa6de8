#pragma once
// The server's network side: one thread that accepts opc.tcp connections on
// a listening socket and moves bytes between non-blocking sockets and the
// server core with poll(). Toolkit change notifications wake the thread
// through an eventfd. Stops cooperatively.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "opcua/server/server.h"

namespace kelm::opcua {

struct Endpoint {
  std::string bindAddress = "127.0.0.1";
  std::uint16_t port = 0;  // 0: any free port (tests)
};

class TcpServer {
 public:
  TcpServer() = default;
  ~TcpServer();
  TcpServer(const TcpServer&) = delete;
  TcpServer& operator=(const TcpServer&) = delete;

  // Binds and listens. 0 on success, otherwise the errno value.
  int listen(const Endpoint& endpoint);
  // Takes over a socket that already listens (handed over by the service
  // manager). 0 on success, otherwise the errno value.
  int adopt(int listeningSocket);
  std::uint16_t port() const { return port_; }

  // The function to put in ServerSettings::wake; valid before start().
  std::function<void()> waker();

  // Runs the loop on its own thread until stop().
  void start(Server& server);
  void stop();
  std::size_t connectionCount() const { return connections_.load(); }
  std::size_t maxConnections = 100;

 private:
  void run(Server& server);

  // The eventfd that wakes the loop. Change listeners hold it too, so it
  // stays open (and its number unused) until the last of them is gone.
  struct WakeSignal {
    int fd = -1;
    ~WakeSignal();
  };

  int listenFd_ = -1;
  std::shared_ptr<WakeSignal> wake_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> connections_{0};
  std::thread thread_;
};

// Now, from the system's clocks.
Now systemNow();

}  // namespace kelm::opcua
