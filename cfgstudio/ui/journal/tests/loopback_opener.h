#pragma once
// A link opener for the windows' tests and pictures: TCP to a simulated
// controller listening on the loopback address.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <memory>

#include "cfgstudio/ui/link_opener.h"
#include "servicelink/tcp_access.h"

namespace kelm::cfgstudio::ui {

inline LinkOpener loopbackOpener(std::uint16_t port) {
  return [port] {
    ControllerLink link;
    link.access = std::make_unique<servicelink::TCPAccess>(htonl(INADDR_LOOPBACK), port);
    link.kind = servicelink::LinkKind::Tcp;
    return link;
  };
}

}  // namespace kelm::cfgstudio::ui
