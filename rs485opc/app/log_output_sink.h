#pragma once
// Without a window the poll threads' exchange traces go to the program's
// log at trace level, one line each (their "\r\n" ends dropped).
#include <memory>

#include "platform/log/log.h"
#include "rs485opc/poll/output_sink.h"

namespace kelm::rs485 {

class LogOutputSink final : public OutputSink {
 public:
  explicit LogOutputSink(std::shared_ptr<log::Log> log) : log_(std::move(log)) {}
  void post(std::string text, std::int32_t key) override {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    log_->write(log::kTrace, "[%d] %s", key, text.c_str());
  }

 private:
  std::shared_ptr<log::Log> log_;
};

}  // namespace kelm::rs485
