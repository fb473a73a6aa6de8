// kelm-opc against a real opc.tcp endpoint on the loopback interface, served
// by the server over the demo toolkit service.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "opcua/encoding/headers.h"
#include "opcua/encoding/ids.h"
#include "opcua/server/tcp_server.h"
#include "opcua/tests/toolkit_fixture.h"
#include "opcua/transport/tcp_frame.h"
#include "tools/kelm-opc/command.h"

namespace kelm::opcua::cli {
namespace {

// A server that completes the handshake and then answers CreateSession with
// intermediate chunks of `payload` bytes that never end, as a broken or
// hostile server might, until the client goes away or `kCap` bytes are out.
class EndlessResponder {
 public:
  // Upper bound on the bytes sent: 64 MiB.
  static constexpr std::size_t kCap = 64u << 20;

  // Binds loopback port 0, so the kernel picks a free port. If any step fails, port_ stays 0,
  // which the test asserts against. Serving starts in the constructor.
  explicit EndlessResponder(std::size_t payload) : payload_(payload, 'x') {
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&a), size) == 0 &&
        ::listen(listenFd_, 1) == 0 &&
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &size) == 0)
      port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~EndlessResponder() {
    ::shutdown(listenFd_, SHUT_RDWR);  // ends a pending accept
    if (thread_.joinable()) thread_.join();
    ::close(listenFd_);
  }

  std::uint16_t port() const { return port_; }
  // Waits until the client has gone (or the cap is reached); the bytes sent.
  std::size_t finish() {
    if (thread_.joinable()) thread_.join();
    return sent_;
  }

 private:
  // Loops over short reads; returns false on end of stream, error or receive timeout.
  static bool readAll(int fd, char* out, std::size_t n) {
    while (n > 0) {
      ssize_t got = recv(fd, out, n, 0);
      if (got <= 0) return false;
      out += got;
      n -= static_cast<std::size_t>(got);
    }
    return true;
  }
  // The frame size is the u32 at byte 4 of the header. Sizes below the header size or above 1 MiB
  // end the exchange.
  static bool readFrame(int fd, std::string& frame) {
    frame.assign(tcp::kHeaderSize, '\0');
    if (!readAll(fd, frame.data(), tcp::kHeaderSize)) return false;
    Reader r(std::string_view(frame).substr(4));
    std::uint32_t size = r.u32();
    if (size < tcp::kHeaderSize || size > (1u << 20)) return false;
    frame.resize(size);
    return readAll(fd, frame.data() + tcp::kHeaderSize, size - tcp::kHeaderSize);
  }
  // Every byte the kernel accepts is added to sent_. MSG_NOSIGNAL makes a closed peer give an
  // error instead of raising SIGPIPE.
  bool sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent_ += static_cast<std::size_t>(n);
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  void serve() {
    // Serves one connection only.
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    // The 60-second timeouts keep a stuck client from hanging the test forever.
    timeval wait{60, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    constexpr std::uint32_t kChannel = 7;
    std::string frame, out;
    // Each step runs only if the previous frame arrived, so an early hang-up skips straight to
    // close.
    if (readFrame(fd, frame)) {  // HEL
      tcp::appendAck(out, 0, {65536, 65536, 0, 0});
      sendAll(fd, out);
    }
    if (readFrame(fd, frame)) {  // OPN
      Writer w;
      writeTypeId(w, id::OpenSecureChannelResponse);
      writeResponseHeader(w, {0, 0, 0});
      w.u32(0);  // protocol version
      w.u32(kChannel);
      w.u32(1);  // token
      w.dateTime(0);
      w.u32(600000);
      w.string("");
      out.clear();
      std::uint32_t sequence = 0;
      tcp::appendOpenChunk(out, kChannel, sequence, 1, w.bytes());
      sendAll(fd, out);
    }
    // The request id is read at offset 20 of the request, and every chunk echoes it.
    if (readFrame(fd, frame) && frame.size() >= tcp::kSymmetricOverhead) {  // CreateSession
      Reader r(std::string_view(frame).substr(20));
      const std::uint32_t requestId = r.u32();
      std::uint32_t sequence = 0;
      bool open = true;
      // Stops when a send fails, meaning the client has closed, or when the cap is reached.
      while (open && sent_ < kCap) {
        out.clear();
        // Sends 64 chunks per batch. Each header's size field is the overhead plus the payload,
        // and the sequence number rises by one per chunk.
        for (int k = 0; k < 64; ++k) {
          out += "MSGC";
          Writer c(out);
          c.u32(static_cast<std::uint32_t>(tcp::kSymmetricOverhead + payload_.size()));
          c.u32(kChannel);
          c.u32(1);
          c.u32(++sequence);
          c.u32(requestId);
          out += payload_;
        }
        open = sendAll(fd, out);
      }
    }
    ::close(fd);
  }

  std::string payload_;
  int listenFd_ = -1;
  std::uint16_t port_ = 0;
  // Written by the serving thread and read through finish.
  std::atomic<std::size_t> sent_{0};
  std::thread thread_;
};

// Starts the toolkit-backed server on an ephemeral loopback port and builds its URL.
class KelmOpcCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    kit = testing::makeToolkit(0);
    ASSERT_EQ(tcp.listen({"127.0.0.1", 0}), 0);
    ServerSettings settings;
    settings.wake = tcp.waker();
    server = std::make_unique<Server>(*kit->factory, settings, systemNow());
    kit->factory->LockServer(true);  // keeps serving between the commands
    tcp.start(*server);
    url = "opc.tcp://127.0.0.1:" + std::to_string(tcp.port());
  }
  void TearDown() override { tcp.stop(); }

  // Runs the command; stdout and stderr as text.
  int run(std::vector<std::string> args, std::string& out, std::string& err) {
    std::vector<char*> argv{const_cast<char*>("kelm-opc")};
    for (auto& a : args) argv.push_back(a.data());
    FILE* o = std::tmpfile();
    FILE* e = std::tmpfile();
    int rc = runKelmOpc(static_cast<int>(argv.size()), argv.data(), o, e);
    auto slurp = [](FILE* f) {
      std::string s;
      std::rewind(f);
      char buf[512];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
      std::fclose(f);
      return s;
    };
    out = slurp(o);
    err = slurp(e);
    return rc;
  }

  std::unique_ptr<testing::Toolkit> kit;
  TcpServer tcp;
  std::unique_ptr<Server> server;
  std::string url;
};

// browse, read, write and watch against the demo server. The second read argument shows that a
// full ns=1 id and a bare item id reach the same namespace.
TEST_F(KelmOpcCommand, BrowseReadWriteWatch) {
  std::string out, err;
  ASSERT_EQ(run({"browse", url}, out, err), 0) << err;
  EXPECT_NE(out.find("ns=1;s=Line1"), std::string::npos) << out;
  EXPECT_NE(out.find("i=2253"), std::string::npos) << out;

  ASSERT_EQ(run({"read", url, "Types/R8", "ns=1;s=Types/BSTR"}, out, err), 0) << err;
  EXPECT_NE(out.find("ns=1;s=Types/R8 = 2.25 (Double) Good"), std::string::npos) << out;
  EXPECT_NE(out.find("= Привет (String) Good"), std::string::npos) << out;

  ASSERT_EQ(run({"write", url, "Types/I2", "-7"}, out, err), 0) << err;
  EXPECT_NE(out.find("<- -7 (Int16) Good"), std::string::npos) << out;
  ASSERT_EQ(run({"read", url, "Types/I2"}, out, err), 0);
  EXPECT_NE(out.find("= -7 (Int16)"), std::string::npos) << out;

  // One bad value makes the whole read exit 3, yet it is still printed.
  EXPECT_EQ(run({"read", url, "Quality/NotConnected"}, out, err), 3);
  EXPECT_NE(out.find("BadNotConnected"), std::string::npos) << out;
  // A value that parseValue rejects for the node's type is a usage error (2), not a server
  // failure.
  EXPECT_EQ(run({"write", url, "Types/I1", "300"}, out, err), 2);
  EXPECT_EQ(run({"write", url, "Line1/Dev16/Temp", "1"}, out, err), 3);
  EXPECT_NE(out.find("BadNotWritable"), std::string::npos) << out;

  // "-n 1" ends the watch after the first change.
  ASSERT_EQ(run({"watch", url, "Types/R8", "-i", "100", "-n", "1"}, out, err), 0) << err;
  EXPECT_NE(out.find("ns=1;s=Types/R8 = "), std::string::npos) << out;
}

TEST_F(KelmOpcCommand, UsageAndUnreachableServers) {
  std::string out, err;
  EXPECT_EQ(run({"--help"}, out, err), 0);
  EXPECT_NE(out.find("usage: kelm-opc"), std::string::npos);
  EXPECT_EQ(run({"frobnicate", url}, out, err), 2);
  // A URL that cannot be connected to exits 1 before any handler runs.
  EXPECT_EQ(run({"read", "http://x"}, out, err), 1);
  // A port nobody listens on.
  EXPECT_EQ(run({"read", "opc.tcp://127.0.0.1:1", "Types/R8"}, out, err), 1);
  EXPECT_NE(err.find("opc.tcp://127.0.0.1:1"), std::string::npos) << err;
}

// A response past what kelm-opc accepts (16 MiB, 1,024 chunks) ends the
// call with a clear message once the limit is passed, instead of growing
// in memory for as long as the server sends.
TEST_F(KelmOpcCommand, RefusesAResponseLargerThanItAccepts) {
  struct Case {
    const char* what;
    std::size_t payload;
  } cases[] = {{"by size", 60000}, {"by chunk count", 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EndlessResponder endless(c.payload);
    ASSERT_NE(endless.port(), 0);
    std::string out, err;
    EXPECT_EQ(run({"read", "opc.tcp://127.0.0.1:" + std::to_string(endless.port()), "Types/R8"},
                  out, err),
              1);
    EXPECT_NE(err.find("response larger than this client accepts (BadResponseTooLarge)"),
              std::string::npos)
        << err;
    // Sending less than the cap shows that the client hung up on its own limit.
    EXPECT_LT(endless.finish(), EndlessResponder::kCap);
  }
}

}  // namespace
}  // namespace kelm::opcua::cli
