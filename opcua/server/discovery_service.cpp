// Discovery service set: GetEndpoints and FindServers. The endpoint URL is
// echoed as the client sent it, since clients compare it byte for byte with
// the URL they connected to.
#include "opcua/encoding/ids.h"
#include "opcua/encoding/status.h"
#include "opcua/server/request.h"

namespace kelm::opcua {

namespace {

constexpr std::string_view kTransportProfile =
    "http://opcfoundation.org/UA-Profile/Transport/uatcp-uasc-uabinary";
constexpr std::uint32_t kApplicationTypeServer = 0;
constexpr std::uint32_t kSecurityModeNone = 1;

}  // namespace

void Server::writeApplicationDescription(Writer& w) {
  const auto& identity = settings_.identity;
  w.string(identity.applicationUri);
  w.string(identity.productUri);
  w.localizedText({"", identity.applicationName});
  w.u32(kApplicationTypeServer);
  w.nullString();  // gateway server uri
  w.nullString();  // discovery profile uri
  w.arrayLength(0);
}

void Server::writeEndpoint(Writer& w, const std::string& url) {
  w.string(url);
  writeApplicationDescription(w);
  w.nullString();  // server certificate
  w.u32(kSecurityModeNone);
  w.string(tcp::kPolicyNone);
  writeUserTokenPolicies(w, settings_.userAccess, tcp::kPolicyNone);
  w.string(kTransportProfile);
  w.u8(0);  // security level
}

void Server::getEndpoints(Request& rq) {
  std::string url = rq.r.string();
  rq.r.stringArray();  // locale ids
  std::vector<std::string> profiles = rq.r.stringArray();
  if (!rq.r.ok()) return fault(rq, status::BadDecodingError);
  if (url.empty()) url = rq.channel.endpointUrl();
  bool offered = profiles.empty();
  for (const auto& p : profiles) offered = offered || p == kTransportProfile;
  Writer w;
  w.arrayLength(offered ? 1 : 0);
  if (offered) writeEndpoint(w, url);
  respond(rq, id::GetEndpointsResponse, w.bytes());
}

void Server::findServers(Request& rq) {
  std::string url = rq.r.string();
  rq.r.stringArray();  // locale ids
  std::vector<std::string> serverUris = rq.r.stringArray();
  if (!rq.r.ok()) return fault(rq, status::BadDecodingError);
  bool match = serverUris.empty();
  for (const auto& u : serverUris) match = match || u == settings_.identity.applicationUri;
  Writer w;
  w.arrayLength(match ? 1 : 0);
  if (match) {
    const auto& identity = settings_.identity;
    w.string(identity.applicationUri);
    w.string(identity.productUri);
    w.localizedText({"", identity.applicationName});
    w.u32(kApplicationTypeServer);
    w.nullString();
    w.nullString();
    w.arrayLength(1);
    w.string(url.empty() ? rq.channel.endpointUrl() : url);
  }
  respond(rq, id::FindServersResponse, w.bytes());
}

}  // namespace kelm::opcua
