/*
 * Starts and stops a program's OPC UA endpoint. start opens or adopts the listening socket, builds
 * ServerSettings from the profile (identity, wake-up hook, limits, security offers, own
 * certificate and user access), logs the security warnings, then creates the Server and hands it
 * to the TCP loop. The endpoint owns both the TcpServer and the Server; start calls stop first, so
 * a second start replaces the running endpoint. identityOf derives the names the server reports
 * from the profile.
 */
#include "opcua/endpoint/ua_endpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "opcua/endpoint/endpoint_limits.h"
#include "opcua/endpoint/endpoint_security.h"
#include "opcua/pki/pki_store.h"
#include "platform/log/log.h"

namespace kelm::opcua {

namespace {

// The address a socket handed over by the service manager listens on.
std::string listeningAddress(int fd) {
  sockaddr_storage a{};
  socklen_t size = sizeof a;
  char text[INET6_ADDRSTRLEN] = "";
  // When getsockname fails the address is empty; a family other than IPv4 or IPv6 also leaves the
  // buffer empty.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0) return {};
  if (a.ss_family == AF_INET)
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&a)->sin_addr, text, sizeof text);
  else if (a.ss_family == AF_INET6)
    ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&a)->sin6_addr, text, sizeof text);
  return text;
}

}  // namespace

ServerIdentity identityOf(const opcframe::ServerProfile& profile) {
  ServerIdentity id;
  // The vendor text names the application; when it is empty the progId does.
  id.applicationName = profile.vendor.text.empty() ? profile.progId : profile.vendor.text;
  id.applicationUri = "urn:kelm:" + profile.programName;
  id.productUri = "urn:kelm:" + profile.progId;
  // Vendor numbers 2, 1 and 37 give "2.1.37".
  id.softwareVersion = std::to_string(profile.vendor.major) + "." +
                       std::to_string(profile.vendor.minor) + "." +
                       std::to_string(profile.vendor.build);
  id.itemNamespaceUri = "urn:kelm:" + profile.programName + ":items";
  return id;
}

bool UaEndpoint::start(opc::ClassFactory& factory, const opcframe::ServerProfile& profile,
                       std::optional<int> listeningSocket,
                       std::optional<opcframe::EndpointSetting> override) {
  stop();
  tcp_ = std::make_unique<TcpServer>();
  int rc = 0;
  std::string address;
  if (listeningSocket) {
    rc = tcp_->adopt(*listeningSocket);
    address = listeningAddress(*listeningSocket);
  } else {
    // A command-line override replaces the whole registry setting, address and port alike.
    opcframe::EndpointSetting where = override ? *override : opcframe::readEndpointSetting(profile);
    address = where.address;
    rc = tcp_->listen({where.address, where.port});
    // rc is passed to strerror, so it is read as an error number with 0 meaning success.
    if (rc != 0)
      error_ = "cannot listen on " + where.address + ":" + std::to_string(where.port) + ": " +
               std::strerror(rc);
  }
  if (rc != 0) {
    // Only the adopted socket gets its message here; the listen branch has already written its
    // own.
    if (listeningSocket) error_ = std::string("cannot use the socket: ") + std::strerror(rc);
    // Dropping tcp_ on failure makes port() return 0.
    tcp_.reset();
    return false;
  }
  ServerSettings settings;
  settings.identity = identityOf(profile);
  settings.wake = tcp_->waker();
  // Limits are written into settings and tcp_ before the server exists, so the first connection
  // already sees them.
  applyEndpointLimits(readEndpointLimits(profile), settings, *tcp_);
  // Who may connect; what the settings make of it is logged at every start.
  EndpointSecurity security = resolveEndpointSecurity(
      opcframe::readEndpointSecuritySetting(profile), address, profile.programName);
  auto log = log::Log::open(profile.logName.empty() ? profile.programName : profile.logName);
  for (const auto& line : security.logLines) log->write(log::kWarning, "OPC UA: %s", line.c_str());
  // The own certificate and key, made on first start; a damaged pair stops
  // the endpoint rather than being replaced.
  std::string pkiError;
  // The PKI gets the application URI computed above, so a generated certificate carries the URI
  // the server reports.
  auto pki = pki::openProgramPki(pki::PkiFolder{security.pkiFolder}, profile.programName,
                                 settings.identity.applicationUri, pkiError);
  if (!pki) {
    error_ = "OPC UA certificate: " + pkiError;
    tcp_.reset();
    return false;
  }
  auto channelSecurity = std::make_shared<ChannelSecurity>();
  channelSecurity->certificate = pki->ownCertificate().der();
  channelSecurity->privateKey = pki->ownKey();
  channelSecurity->checkCertificate = pki->peerCheck();
  channelSecurity->offers = security.endpoints;
  settings.channel.security = channelSecurity;
  settings.userAccess =
      userAccessOf(security, profile.programName,
                   std::shared_ptr<EVP_PKEY>(pki->ownKey().release(), EVP_PKEY_free));
  // The callback captures the log handle by value rather than referring to the local variable that
  // goes out of scope.
  settings.userAccess.report = [log](const std::string& line) {
    log->write(log::kWarning, "OPC UA: %s", line.c_str());
  };
  // The server is made only after every step that can fail, so a failed start leaves neither
  // server_ nor tcp_ behind.
  server_ = std::make_unique<Server>(factory, std::move(settings), systemNow());
  tcp_->start(*server_);
  return true;
}

void UaEndpoint::stop() {
  // The network loop stops before the server shuts down so no request reaches a server being torn
  // down; the server is then destroyed before the TcpServer it was handed to.
  if (tcp_) tcp_->stop();
  if (server_) server_->shutdown();
  server_.reset();
  tcp_.reset();
}

}  // namespace kelm::opcua
