/*
 * Queues lines from any thread and hands them to the receiver on the channel's thread. `post`
 * appends under the mutex and queues a `deliver` call only when none is pending. `deliver` takes
 * the whole queue and the dropped count, then calls the receiver outside the lock.
 */
#include "opcframe/window/output_channel.h"

#include <QMetaObject>
#include <utility>

namespace kelm::opcframe {

OutputChannel::OutputChannel(std::size_t capacity, QObject* parent)
    : QObject(parent), capacity_(capacity == 0 ? 1 : capacity) {}

void OutputChannel::setReceiver(Receiver receiver) {
  receiver_ = std::move(receiver);
  deliver();
}

void OutputChannel::post(std::string text, std::int32_t key) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (lines_.size() >= capacity_) {
      lines_.pop_front();
      ++dropped_;
      ++droppedTotal_;
    }
    lines_.push_back({std::move(text), key});
    if (!deliveryPending_) {
      deliveryPending_ = true;
      wake = true;
    }
  }
  // Only the first line of a batch queues a call: the GUI thread's event
  // queue holds at most one of ours however fast the lines come.
  if (wake) QMetaObject::invokeMethod(this, &OutputChannel::deliver, Qt::QueuedConnection);
}

void OutputChannel::deliver() {
  std::deque<Line> batch;
  std::size_t dropped = 0;
  {
    std::lock_guard lock(mutex_);
    // Without a receiver, the lines stay queued. `setReceiver` delivers them itself, and clearing
    // the flag lets the next post queue a new call.
    if (!receiver_) {
      deliveryPending_ = false;
      return;
    }
    // Swapping the queue out keeps the lock short, so posts can go on while the receiver runs.
    batch.swap(lines_);
    dropped = std::exchange(dropped_, 0);
    deliveryPending_ = false;
  }
  // The dropped notice comes before the batch and uses `kAlwaysShownKey`.
  if (dropped != 0) {
    receiver_(kDroppedLinesText + std::to_string(dropped) + "\r\n", kAlwaysShownKey);
  }
  for (const Line& line : batch) receiver_(line.text, line.key);
}

std::size_t OutputChannel::droppedTotal() const {
  std::lock_guard lock(mutex_);
  return droppedTotal_;
}

std::size_t OutputChannel::waiting() const {
  std::lock_guard lock(mutex_);
  return lines_.size();
}

}  // namespace kelm::opcframe
