#pragma once
// How the configurator's windows reach the controller the user connected to:
// each window (the read, the console, the journal) opens a link of its own
// through the opener the start dialog built, and closes it when it is done.
#include <functional>
#include <memory>

#include "servicelink/access.h"
#include "servicelink/cfg_service_channel.h"

namespace kelm::cfgstudio::ui {

struct ControllerLink {
  std::unique_ptr<servicelink::AbstractAccess> access;  // not yet connected
  servicelink::LinkKind kind = servicelink::LinkKind::Tcp;
};

using LinkOpener = std::function<ControllerLink()>;

}  // namespace kelm::cfgstudio::ui
