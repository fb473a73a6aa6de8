#pragma once
// An output sink for tests that keeps every posted line with its key.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "rs485opc/poll/output_sink.h"

namespace kelm::rs485 {

struct RecordingSink : OutputSink {
  void post(std::string text, std::int32_t key) override {
    std::lock_guard lock(mutex);
    lines.push_back({std::move(text), key});
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, std::int32_t>> lines;
};

}  // namespace kelm::rs485
