#pragma once
// What the boot loader simulator's lines share: the options, the controller
// behind the service channel, and what the boot loader received; and one
// pass through the boot loader on a stream.
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "sim/bootloader/bootloader_sim.h"
#include "sim/controller/session.h"

namespace kelm::sim::bootloader {

struct BootloaderSim::Shared {
  BootOptions options;
  controller::ControllerSim::Shared service;
  std::atomic<bool> serviceStop{false};
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<Bytes> images;
  std::string answers;
  bool formatted = false;
  std::string state = "service";
  // Service-channel file reads counted when the boot loader last started
  // (in process, a read since then means Reset with the jumper set).
  int readsBeforeBoot = 0;

  void setState(std::string s) {
    std::lock_guard lock(mutex);
    state = std::move(s);
    changed.notify_all();
  }
  // A new pass through the boot loader forgets what the last one received.
  void startBoot() {
    std::lock_guard lock(mutex);
    images.clear();
    answers.clear();
    formatted = false;
    state = "boot";
    changed.notify_all();
  }
};

// Prompts, transfers and answers from the banner to "Loading PLC core
// completed!"; true when the new kernel started.
bool runBootLoader(controller::FdStream& io, BootloaderSim::Shared& shared);

}  // namespace kelm::sim::bootloader
