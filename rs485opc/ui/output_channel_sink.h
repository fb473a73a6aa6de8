#pragma once
// With a window the poll threads' output lines go into the bounded channel
// that feeds the output page; posting never waits for the window.
#include <string>
#include <utility>

#include "opcframe/window/output_channel.h"
#include "rs485opc/poll/output_sink.h"

namespace kelm::rs485 {

static_assert(kAllDataKey == opcframe::kAlwaysShownKey, "the views show all-data lines always");

class OutputChannelSink final : public OutputSink {
 public:
  // The channel outlives every poll thread.
  explicit OutputChannelSink(opcframe::OutputChannel& channel) : channel_(channel) {}
  void post(std::string text, std::int32_t key) override { channel_.post(std::move(text), key); }

 private:
  opcframe::OutputChannel& channel_;
};

}  // namespace kelm::rs485
