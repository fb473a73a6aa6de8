/*
 * Runs one poll() loop on a background thread that accepts TCP connections, opens a server channel
 * for each, feeds received bytes into that channel and writes back what the channel has queued as
 * output. A shared eventfd lets other threads wake the loop; a wake makes the loop call
 * Server::processChanges, and stop() uses it to end the loop promptly. The listening socket must
 * come from listen() or adopt() before start(). The loop owns the connection sockets, while the
 * object closes the listening socket in its destructor, after stop().
 */
#include "opcua/server/tcp_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <vector>

#include "platform/variant/filetime.h"

namespace kelm::opcua {

namespace {

// Size of the single reused receive buffer; a readable connection gets at most one recv of this
// size per loop pass, so one busy peer cannot hold up the others.
constexpr std::size_t kReadChunk = 65536;

// Adds O_NONBLOCK while keeping the other status flags; on failure errno is left for the caller.
bool setNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL, 0);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

// Pairs a steady-clock millisecond count, used for ticks and poll timeouts, with the wall-clock
// FILETIME used as a DateTime; the steady clock's epoch is arbitrary, so ms is only meaningful as
// a difference.
Now systemNow() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now().time_since_epoch())
                .count();
  return {static_cast<std::int64_t>(ms), static_cast<DateTime>(fileTimeNow().ticks)};
}

TcpServer::WakeSignal::~WakeSignal() {
  if (fd >= 0) close(fd);
}

TcpServer::~TcpServer() {
  stop();
  if (listenFd_ >= 0) close(listenFd_);
}

// Only the first address getaddrinfo returns is bound; an empty bindAddress with AI_PASSIVE means
// all interfaces. Resolution failure maps to EADDRNOTAVAIL because getaddrinfo errors are not
// errno values.
int TcpServer::listen(const Endpoint& endpoint) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string service = std::to_string(endpoint.port);
  const char* host = endpoint.bindAddress.empty() ? nullptr : endpoint.bindAddress.c_str();
  if (getaddrinfo(host, service.c_str(), &hints, &found) != 0 || found == nullptr)
    return EADDRNOTAVAIL;
  int fd = socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    int e = errno;
    freeaddrinfo(found);
    return e;
  }
  int one = 1;
  // Lets a restarted server bind the port while old connections linger in TIME_WAIT; failure here
  // is ignored.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(fd, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd, 64) != 0) {
    int e = errno;
    freeaddrinfo(found);
    close(fd);
    return e;
  }
  freeaddrinfo(found);
  return adopt(fd);
}

// Reads the bound port back so that with port 0 the kernel's choice is visible through port(); for
// other families, or if getsockname fails, port_ keeps its old value. If the socket cannot be made
// non-blocking it is neither stored nor closed.
int TcpServer::adopt(int fd) {
  if (!setNonBlocking(fd)) return errno;
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    if (address.ss_family == AF_INET)
      port_ = ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    else if (address.ss_family == AF_INET6)
      port_ = ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  }
  listenFd_ = fd;
  return 0;
}

// The eventfd is created once; each returned function holds its own reference to the WakeSignal,
// so it still writes to an open descriptor after the server is gone. A failed write is ignored
// because the loop only needs the descriptor to become readable.
std::function<void()> TcpServer::waker() {
  if (!wake_) {
    wake_ = std::make_shared<WakeSignal>();
    wake_->fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  }
  return [wake = wake_] {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake->fd, &one, sizeof one);
  };
}

void TcpServer::start(Server& server) {
  // The eventfd must exist before the thread reads wake_->fd; `server` is captured by reference
  // and must outlive stop().
  if (!wake_) waker();
  stopping_ = false;
  thread_ = std::thread([this, &server] { run(server); });
}

void TcpServer::stop() {
  if (!thread_.joinable()) return;
  // Set before the wake so the loop sees it as soon as poll returns.
  stopping_ = true;
  waker()();
  thread_.join();
}

void TcpServer::run(Server& server) {
  struct Connection {
    int fd;
    std::uint32_t channelId;
    std::size_t sent = 0;  // bytes at the start of the channel's output already sent
  };
  // Connection sockets, channels and poll entries live only on this thread.
  const int wakeFd = wake_->fd;
  std::vector<Connection> connections;
  std::vector<pollfd> fds;
  std::vector<char> buffer(kReadChunk);
  // Zero makes the first pass call tick immediately.
  std::int64_t nextTick = 0;

  // Callers walk indexes from the back so that erasing an entry does not shift the ones still to
  // visit.
  auto drop = [&](std::size_t i) {
    close(connections[i].fd);
    server.closeChannel(connections[i].channelId);
    connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
  };

  while (!stopping_) {
    Now now = systemNow();
    // tick returns the millisecond time it is next due.
    if (now.ms >= nextTick) nextTick = server.tick(now);

    fds.clear();
    // Layout: index 0 is the listener, 1 the eventfd, and 2+i belongs to connections[i]; the
    // receive loop relies on this, so connections must not change between building fds and that
    // loop.
    fds.push_back({listenFd_, POLLIN, 0});
    fds.push_back({wakeFd, POLLIN, 0});
    for (const auto& c : connections) {
      ServerChannel* ch = server.channel(c.channelId);
      short events = POLLIN;
      // POLLOUT only while unsent bytes remain; otherwise poll would return at once for every
      // writable socket.
      if (ch != nullptr && ch->output().size() > c.sent) events |= POLLOUT;
      fds.push_back({c.fd, events, 0});
    }
    // Waits until the next tick but at most one second and never negatively; e.g. a tick due in
    // 250 ms gives 250, an overdue one gives 0.
    auto timeout = static_cast<int>(std::clamp<std::int64_t>(nextTick - now.ms, 0, 1000));
    // EINTR just starts another pass; any other poll error leaves the loop, which then drops all
    // connections.
    if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
    now = systemNow();

    if (fds[1].revents & POLLIN) {
      std::uint64_t count;
      // Reading resets the eventfd counter, so several wakes collapse into one processChanges
      // call.
      [[maybe_unused]] auto n = ::read(wakeFd, &count, sizeof count);
      server.processChanges(now);
    }
    // Existing connections, from the back so erasing keeps indexes valid.
    for (std::size_t i = connections.size(); i-- > 0;) {
      const pollfd& p = fds[i + 2];
      ServerChannel* ch = server.channel(connections[i].channelId);
      if (ch == nullptr) {
        drop(i);
        continue;
      }
      bool broken = false;
      // POLLHUP and POLLERR also lead to a recv, whose return value tells end of stream or error
      // apart from data.
      if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
        ssize_t n = recv(connections[i].fd, buffer.data(), buffer.size(), 0);
        if (n > 0) {
          ch->onBytes({buffer.data(), static_cast<std::size_t>(n)}, server, now);
          nextTick = now.ms;  // a request may have started something that is due now
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
          broken = true;
        }
      }
      if (broken) {
        drop(i);
        continue;
      }
    }
    // Flush every connection's output; close those that are done.
    for (std::size_t i = connections.size(); i-- > 0;) {
      ServerChannel* ch = server.channel(connections[i].channelId);
      if (ch == nullptr) {
        drop(i);
        continue;
      }
      auto& out = ch->output();
      std::size_t& sent = connections[i].sent;
      if (sent > out.size()) sent = out.size();  // the channel dropped its output
      bool broken = false;
      while (sent < out.size()) {
        ssize_t n = send(connections[i].fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
          sent += static_cast<std::size_t>(n);
        } else {
          // A zero return or a full socket ends this pass's sending without dropping the
          // connection; only a real error does.
          broken = n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
          break;
        }
      }
      // Sent bytes leave the buffer all at once or when they are half of
      // it, so a large answer sent in many small steps costs linear time.
      if (sent == out.size()) {
        tcp::emptyBuffer(out);
        sent = 0;
      } else if (sent > out.size() / 2) {
        out.erase(0, sent);
        sent = 0;
      }
      // A closing channel is dropped only after its output has been written completely.
      if (broken || (ch->closing() && out.empty())) drop(i);
    }
    // Accepts until accept4 fails, which on the non-blocking listener includes having no more
    // pending connections; new connections are polled from the next pass.
    if (fds[0].revents & POLLIN) {
      for (;;) {
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) break;
        if (connections.size() >= maxConnections) {
          // Full: a channel without an activated session gives way; when
          // every one carries a session, the newcomer is refused.
          std::uint32_t victim = server.channelToEvict();
          auto it = std::find_if(connections.begin(), connections.end(),
                                 [&](const Connection& c) { return c.channelId == victim; });
          // Zero means the server names no channel to give way.
          if (victim == 0 || it == connections.end()) {
            close(fd);
            continue;
          }
          drop(static_cast<std::size_t>(it - connections.begin()));
        }
        int one = 1;
        // Sends small responses without waiting to coalesce them.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        connections.push_back({fd, server.openChannel(now).channelId()});
      }
    }
    // Published for connectionCount(), which other threads may read.
    connections_ = connections.size();
  }
  // On stop or a poll error every connection is closed and its channel closed in the server.
  for (std::size_t i = connections.size(); i-- > 0;) drop(i);
  connections_ = 0;
}

}  // namespace kelm::opcua
