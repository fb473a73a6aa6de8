// Discovery service set: GetEndpoints and FindServers. The endpoint URL is
// echoed as the client sent it, since clients compare it byte for byte with
// the URL they connected to.
#include "opcua/encoding/ids.h"
#include "opcua/encoding/status.h"
#include "opcua/server/request.h"

namespace kelm::opcua {

namespace {

// The only transport profile offered. GetEndpoints returns no endpoints when the client asks only
// for other profiles.
constexpr std::string_view kTransportProfile =
    "http://opcfoundation.org/UA-Profile/Transport/uatcp-uasc-uabinary";
constexpr std::uint32_t kApplicationTypeServer = 0;

// Clients pick the endpoint with the highest level: encrypted above signed
// above none, and the stronger policy first within a mode.
std::uint8_t securityLevel(const SecurityOffer& offer) {
  // For example, SignAndEncrypt with Basic256Sha256 gives 102, and Sign with Aes256_Sha256_RsaPss
  // gives 53. Any other policy gives 101 or 51, and mode None always gives 0.
  if (offer.mode == MessageSecurityMode::None) return 0;
  std::uint8_t level = offer.mode == MessageSecurityMode::SignAndEncrypt ? 100 : 50;
  const std::string_view name = offer.policy->name;
  if (name == "Aes256_Sha256_RsaPss") return static_cast<std::uint8_t>(level + 3);
  if (name == "Basic256Sha256") return static_cast<std::uint8_t>(level + 2);
  return static_cast<std::uint8_t>(level + 1);
}

}  // namespace

void Server::writeApplicationDescription(Writer& w) {
  const auto& identity = settings_.identity;
  w.string(identity.applicationUri);
  w.string(identity.productUri);
  w.localizedText({"", identity.applicationName});
  w.u32(kApplicationTypeServer);
  w.nullString();  // gateway server uri
  w.nullString();  // discovery profile uri
  // The description lists no discovery URLs.
  w.arrayLength(0);
}

void Server::writeEndpoints(Writer& w, const std::string& url) {
  const ChannelSecurity* security = settings_.channel.security.get();
  // Without channel security, a single endpoint is advertised with the None policy and mode.
  if (!security) {
    w.arrayLength(1);
    writeEndpoint(w, url, {&crypto::policyNone(), MessageSecurityMode::None});
    return;
  }
  w.arrayLength(security->offers.size());
  for (const auto& offer : security->offers) writeEndpoint(w, url, offer);
}

void Server::writeEndpoint(Writer& w, const std::string& url, const SecurityOffer& offer) {
  const ChannelSecurity* security = settings_.channel.security.get();
  w.string(url);
  writeApplicationDescription(w);
  // The server certificate is written only when the channel has security, and a null string
  // otherwise.
  if (security)
    w.string(security->certificate);
  else
    w.nullString();
  w.u32(static_cast<std::uint32_t>(offer.mode));
  w.string(offer.policy->uri);
  // Which user token policies are offered depends on this endpoint's security policy.
  writeUserTokenPolicies(w, settings_.userAccess, offer.policy->uri);
  w.string(kTransportProfile);
  w.u8(securityLevel(offer));
}

void Server::getEndpoints(Request& rq) {
  std::string url = rq.r.string();
  rq.r.stringArray();  // locale ids
  std::vector<std::string> profiles = rq.r.stringArray();
  if (!rq.r.ok()) return fault(rq, status::BadDecodingError);
  // An empty request URL falls back to the channel's endpoint URL.
  if (url.empty()) url = rq.channel.endpointUrl();
  // An empty profile list accepts any profile. Otherwise kTransportProfile must be among the
  // profiles listed.
  bool offered = profiles.empty();
  for (const auto& p : profiles) offered = offered || p == kTransportProfile;
  Writer w;
  if (offered)
    writeEndpoints(w, url);
  else
    w.arrayLength(0);
  respond(rq, id::GetEndpointsResponse, w.bytes());
}

void Server::findServers(Request& rq) {
  std::string url = rq.r.string();
  rq.r.stringArray();  // locale ids
  std::vector<std::string> serverUris = rq.r.stringArray();
  if (!rq.r.ok()) return fault(rq, status::BadDecodingError);
  // An empty serverUris list matches. Otherwise only this server's applicationUri matches.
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
    // Exactly one discovery URL: the one from the request, or the channel's when the request gave
    // none.
    w.arrayLength(1);
    w.string(url.empty() ? rq.channel.endpointUrl() : url);
  }
  respond(rq, id::FindServersResponse, w.bytes());
}

}  // namespace kelm::opcua
