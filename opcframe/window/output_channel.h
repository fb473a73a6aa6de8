#pragma once
// Lines from poll threads to the window: posting takes a short lock and
// never waits for the window, and at most `capacity` lines wait at any time.
// When the window falls behind (busy, or stuck in a modal loop) the oldest
// waiting lines go; the next delivery starts with one line that says how
// many were dropped. Lines reach the receiver on the channel's thread (the
// GUI thread), in the order they were posted.
#include <QObject>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace kelm::opcframe {

// The key of lines that every view shows.
inline constexpr std::int32_t kAlwaysShownKey = -1;

// The line that stands for dropped ones, followed by how many.
inline constexpr const char* kDroppedLinesText = "Вывод не успевал, пропущено строк: ";

class OutputChannel : public QObject {
  Q_OBJECT

 public:
  using Receiver = std::function<void(const std::string& text, std::int32_t key)>;

  explicit OutputChannel(std::size_t capacity = kDefaultCapacity, QObject* parent = nullptr);

  // The GUI side; lines posted before a receiver is set wait for it.
  void setReceiver(Receiver receiver);

  // Any thread.
  void post(std::string text, std::int32_t key);

  std::size_t capacity() const { return capacity_; }
  // Lines dropped since the channel was made.
  std::size_t droppedTotal() const;
  // Lines waiting for delivery.
  std::size_t waiting() const;

  static constexpr std::size_t kDefaultCapacity = 2000;

 private:
  struct Line {
    std::string text;
    std::int32_t key;
  };
  void deliver();

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::deque<Line> lines_;
  std::size_t dropped_ = 0;       // since the last delivery
  std::size_t droppedTotal_ = 0;  // since the start
  bool deliveryPending_ = false;  // one queued call at a time
  Receiver receiver_;
};

}  // namespace kelm::opcframe
