#pragma once
// A link that plays back a script of controller answers and records what
// the protocol sent. Each Receive takes up to n bytes from the current
// chunk, so a chunk of 6 bytes answers an 8-byte read with 6; when the
// script is used up every read returns 0 (nothing came in time).
#include <algorithm>
#include <cstdint>
#include <deque>
#include <vector>

#include "servicelink/access.h"
#include "servicelink/packets.h"

namespace kelm::servicelink::testing {

class ScriptedLink : public AbstractAccess {
 public:
  struct Counters {
    int opens = 0;
    int closes = 0;
    int purges = 0;
  };

  void answer(Bytes chunk) { script_.push_back(std::move(chunk)); }
  // A read that fails (a negative code).
  void fail(int code = kLinkReadFailed) { failures_.push_back({script_.size(), code}); }
  void setOpenResult(bool ok) { openResult_ = ok; }

  int ReceiveWithTimeout(std::uint8_t* buffer, int n, int) override {
    ++receives_;
    if (!failures_.empty() && failures_.front().first == consumed_) {
      int code = failures_.front().second;
      failures_.pop_front();
      return code;
    }
    if (script_.empty() || n <= 0) return 0;
    Bytes& chunk = script_.front();
    std::size_t take = std::min(chunk.size(), static_cast<std::size_t>(n));
    std::copy_n(chunk.begin(), take, buffer);
    chunk.erase(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(take));
    if (chunk.empty()) {
      script_.pop_front();
      ++consumed_;
    }
    return static_cast<int>(take);
  }
  int Send(const std::uint8_t* buffer, int n) override {
    sent_.emplace_back(buffer, buffer + n);
    return n;
  }
  bool Open() override {
    ++counters_.opens;
    return openResult_;
  }
  bool Close() override {
    ++counters_.closes;
    return true;
  }
  void Purge() override { ++counters_.purges; }

  const std::vector<Bytes>& sent() const { return sent_; }
  const Counters& counters() const { return counters_; }
  int receives() const { return receives_; }
  bool scriptUsedUp() const { return script_.empty(); }

 private:
  std::deque<Bytes> script_;
  std::deque<std::pair<std::size_t, int>> failures_;
  std::size_t consumed_ = 0;
  std::vector<Bytes> sent_;
  Counters counters_;
  bool openResult_ = true;
  int receives_ = 0;
};

}  // namespace kelm::servicelink::testing
