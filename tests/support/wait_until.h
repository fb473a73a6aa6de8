#pragma once
// Waits for something another thread or process makes true, however long a
// loaded machine takes: the condition is asked again every few milliseconds
// until it holds or a generous deadline passes. Tests never wait for a fixed
// time instead.
#include <chrono>
#include <thread>

namespace kelm::testing {

inline constexpr std::chrono::seconds kGenerousDeadline{60};

template <typename Condition>
bool waitUntil(Condition&& condition, std::chrono::milliseconds deadline = kGenerousDeadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace kelm::testing
