#include "opcua/endpoint/ua_endpoint.h"

#include <cstring>

#include "opcua/endpoint/endpoint_limits.h"

namespace kelm::opcua {

ServerIdentity identityOf(const opcframe::ServerProfile& profile) {
  ServerIdentity id;
  id.applicationName = profile.vendor.text.empty() ? profile.progId : profile.vendor.text;
  id.applicationUri = "urn:kelm:" + profile.programName;
  id.productUri = "urn:kelm:" + profile.progId;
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
  if (listeningSocket) {
    rc = tcp_->adopt(*listeningSocket);
  } else {
    opcframe::EndpointSetting where = override ? *override : opcframe::readEndpointSetting(profile);
    rc = tcp_->listen({where.address, where.port});
    if (rc != 0)
      error_ = "cannot listen on " + where.address + ":" + std::to_string(where.port) + ": " +
               std::strerror(rc);
  }
  if (rc != 0) {
    if (listeningSocket) error_ = std::string("cannot use the socket: ") + std::strerror(rc);
    tcp_.reset();
    return false;
  }
  ServerSettings settings;
  settings.identity = identityOf(profile);
  settings.wake = tcp_->waker();
  applyEndpointLimits(readEndpointLimits(profile), settings, *tcp_);
  server_ = std::make_unique<Server>(factory, std::move(settings), systemNow());
  tcp_->start(*server_);
  return true;
}

void UaEndpoint::stop() {
  if (tcp_) tcp_->stop();
  if (server_) server_->shutdown();
  server_.reset();
  tcp_.reset();
}

}  // namespace kelm::opcua
