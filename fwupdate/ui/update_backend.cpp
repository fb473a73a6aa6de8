/*
 * Builds the real workers: the address read calls readAddressFile on the given folder with the
 * system clock and the default service link factory, and the flashing calls runFlashing with a
 * context around the window's prompt and view. Both log failures to stderr and hand the result
 * back unchanged.
 */
#include "fwupdate/ui/update_backend.h"

#include <cstdio>

namespace kelm::fwupdate {

UpdateBackend realBackend(const std::filesystem::path& folder) {
  UpdateBackend b;
  // The folder is captured by value, so the lambda does not depend on the argument's lifetime.
  b.readAddress = [folder](int portNumber, const sysobj::Event* abort) {
    Outcome last;
    const bool ok = readAddressFile(folder, portNumber, sysobj::systemClock(), abort,
                                    defaultServiceLinkFactory(), &last);
    if (!ok)
      std::fprintf(stderr, "FwUpdate: address read failed (%d): %s\n", last.code,
                   last.where.c_str());
    return ok;
  };
  b.flash = [](const FlashJob& job, FlashView& view, ui::Prompt& prompt,
               const sysobj::Event* abort) {
    FlashContext context{sysobj::systemClock(), prompt, view, abort};
    Outcome o = runFlashing(job, context);
    if (!o.ok())
      std::fprintf(stderr, "FwUpdate: flashing ended with %d: %s\n", o.code, o.where.c_str());
    return o;
  };
  return b;
}

}  // namespace kelm::fwupdate
