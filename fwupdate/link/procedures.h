#pragma once
// The updater's two worker procedures: reading the controller's address
// file before flashing, and the flashing itself (boot loader twice, kernel,
// format question, then the PC folder "data" written back over the service
// protocol). They run on a worker thread; everything they touch is
// injected, so tests run them on a virtual clock and a scripted prompt.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "fwupdate/link/errors.h"
#include "fwupdate/link/port_link.h"
#include "platform/sysobj/clock.h"
#include "platform/sysobj/event.h"
#include "platform/ui/prompt.h"
#include "servicelink/access.h"

namespace kelm::fwupdate {

// What the flashing page shows. Called from the worker thread.
class FlashView {
 public:
  virtual ~FlashView() = default;
  virtual void showStatus(const std::string& text) = 0;
  virtual void setProgressRange(int maximum) = 0;
  virtual void setProgress(int value) = 0;
};

// Makes the service-protocol link for a port number with the given read
// time-out constant.
using ServiceLinkFactory = std::function<std::unique_ptr<servicelink::AbstractAccess>(
    int portNumber, std::uint32_t readConstantMs)>;
ServiceLinkFactory defaultServiceLinkFactory();

struct FlashContext {
  sysobj::Clock& clock;
  ui::Prompt& prompt;
  FlashView& view;
  const sysobj::Event* abort = nullptr;
  PortOpener opener = defaultPortOpener();
  ServiceLinkFactory serviceLink = defaultServiceLinkFactory();
};

struct FlashJob {
  std::filesystem::path folder;  // holds system/ and data/
  int portNumber = 1;
  bool format = false;
  std::string controllerName;
};

// The whole flashing procedure; kSuccess only when every step was answered.
Outcome runFlashing(const FlashJob& job, FlashContext& context);

// Writes every file of folder/data into the controller, each on a freshly
// opened link.
Outcome writeDataFiles(const FlashJob& job, FlashContext& context);

// Reads "local_addres.dat" from the controller into folder/data. The file
// on the PC is replaced only by a complete read that holds a MAC address.
// One attempt.
Outcome readAddressOnce(const std::filesystem::path& folder, int portNumber,
                        const sysobj::Event* abort, const ServiceLinkFactory& serviceLink);

// The address read as the address page runs it: a second attempt 5 s after a
// failed first one. True when either succeeded.
bool readAddressFile(const std::filesystem::path& folder, int portNumber, sysobj::Clock& clock,
                     const sysobj::Event* abort,
                     const ServiceLinkFactory& serviceLink = defaultServiceLinkFactory(),
                     Outcome* last = nullptr);

}  // namespace kelm::fwupdate
