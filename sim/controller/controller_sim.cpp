/*
 * Serves the controller's service session over TCP and over a pseudo-terminal, each in its own
 * thread. The threads hold a copy of the shared_ptr to Shared, which carries the options, faults,
 * modem lines and the stop flag. stop() raises that flag, joins every thread, and then closes
 * every descriptor and removes the symlink.
 */
#include "sim/controller/controller_sim.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "sim/controller/session.h"

namespace kelm::sim::controller {

ControllerSim::ControllerSim(ControllerOptions options) : shared_(std::make_shared<Shared>()) {
  shared_->options = std::move(options);
}

ControllerSim::~ControllerSim() {
  stop();
}

// The join comes before the close, so no thread is still using a descriptor when it is closed.
void ControllerSim::stop() {
  shared_->stop = true;
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
  for (int fd : fds_) ::close(fd);
  fds_.clear();
  if (!link_.empty()) {
    std::error_code ec;
    std::filesystem::remove(link_, ec);
    link_.clear();
  }
}

void ControllerSim::setFaults(Faults faults) {
  std::lock_guard lock(shared_->mutex);
  shared_->faults = std::move(faults);
}

Faults ControllerSim::faults() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->faults;
}

std::vector<std::string> ControllerSim::modemLines() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->modemLines;
}

// Port 0 lets the system choose; getsockname then reads the real port into tcpPort_.
bool ControllerSim::listenTcp(const std::string& address, std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  if (::inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      ::listen(fd, 4) != 0) {
    ::close(fd);
    return false;
  }
  socklen_t length = sizeof local;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
  tcpPort_ = ntohs(local.sin_port);
  fds_.push_back(fd);
  auto shared = shared_;
  threads_.emplace_back([this, shared, fd] {
    while (!shared->stop) {
      pollfd p{fd, POLLIN, 0};
      // The 50 ms poll lets the thread see the stop flag without a client connecting.
      if (::poll(&p, 1, 50) <= 0) continue;
      int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      int on = 1;
      ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      ++sessions_;
      FdStream io(client, true, shared->stop);
      // Clients are served one at a time on this thread; later ones wait in the backlog of 4.
      serveSession(io, *shared, ModemOptions{});
      ::close(client);
    }
  });
  return true;
}

std::string ControllerSim::openPty(const ModemOptions& modem, const std::filesystem::path& link) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return {};
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    ::close(master);
    return {};
  }
  char name[128];
  if (::ptsname_r(master, name, sizeof name) != 0) {
    ::close(master);
    return {};
  }
  // Our own slave descriptor keeps the line up while clients come and go.
  int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    ::close(master);
    return {};
  }
  // Raw mode on both ends turns off echo and line editing, so bytes pass unchanged.
  termios raw{};
  ::tcgetattr(slave, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(slave, TCSANOW, &raw);
  ::tcgetattr(master, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(master, TCSANOW, &raw);
  fds_.push_back(master);
  fds_.push_back(slave);
  // An existing file at the link path is replaced, and link_ is kept only when the symlink was
  // made, so stop() removes only its own link.
  if (!link.empty()) {
    std::error_code ec;
    std::filesystem::remove(link, ec);
    std::filesystem::create_symlink(name, link, ec);
    if (!ec) link_ = link;
  }
  auto shared = shared_;
  ++sessions_;
  // The pty has a single session thread, which lasts until stop sets the flag.
  threads_.emplace_back([shared, master, modem] {
    FdStream io(master, false, shared->stop);
    serveSession(io, *shared, modem);
  });
  return name;
}

}  // namespace kelm::sim::controller
