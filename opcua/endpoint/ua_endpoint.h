#pragma once
// A server frame's OPC UA endpoint: what a server's
// ServerHooks::registerClassObject starts and revokeClassObject stops. It
// listens on the socket the service manager handed over or, without one, on
// the address and port of the server's registry settings (or of an
// override from the command line), and makes every session a client of the
// frame's class factory.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "opcframe/frame/endpoint_setting.h"
#include "opcframe/frame/server_profile.h"
#include "opcua/server/server.h"
#include "opcua/server/tcp_server.h"

namespace kelm::opcua {

class UaEndpoint {
 public:
  UaEndpoint() = default;
  ~UaEndpoint() { stop(); }
  UaEndpoint(const UaEndpoint&) = delete;
  UaEndpoint& operator=(const UaEndpoint&) = delete;

  // False with a message in error() when the socket cannot be had.
  bool start(opc::ClassFactory& factory, const opcframe::ServerProfile& profile,
             std::optional<int> listeningSocket,
             std::optional<opcframe::EndpointSetting> override = std::nullopt);
  // Closes the sessions (their toolkit clients are released) and the socket.
  void stop();

  std::uint16_t port() const { return tcp_ ? tcp_->port() : 0; }
  const std::string& error() const { return error_; }

 private:
  std::unique_ptr<TcpServer> tcp_;
  std::unique_ptr<Server> server_;
  std::string error_;
};

// What the Server object tells clients about a server of this profile.
ServerIdentity identityOf(const opcframe::ServerProfile& profile);

}  // namespace kelm::opcua
