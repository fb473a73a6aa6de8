#pragma once
// Inside the toolkit: the service's tag table, item tree and clients, all
// guarded by one mutex. Not for users of the toolkit.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "opcframe/toolkit/client.h"
#include "opcframe/toolkit/toolkit.h"

namespace kelm::opc {

class ClientCore;

struct TagRecord {
  std::string itemId;
  unsigned access = 0;
  VarType canonicalType = VT_EMPTY;
  bool hasRange = false;
  double low = 0;
  double high = 0;
  TagValue cache;
  int activations = 0;                // over all clients
  std::vector<ClientCore*> watchers;  // clients that have the tag active
};

struct Branch {
  std::string name;
  std::string path;
  std::vector<std::size_t> branches;  // indices into Service::branches_
  std::vector<TagIndex> items;
};

class ClientCore {
 public:
  std::shared_ptr<Service> service;
  std::uint64_t id = 0;
  std::string userName;
  Vendor vendor;
  ReleaseCallback releaseCallback;

  // Guarded by the service mutex.
  ClientState state = ClientState::Initializing;
  std::string reason;
  bool released = false;
  bool shutdown = false;
  std::unordered_map<TagIndex, int> active;
  std::deque<TagIndex> changed;
  std::vector<bool> isChanged;  // by tag index
  std::function<void()> listener;

  CallContext context() const { return {id, userName}; }
  // Queues a change; true when the queue was empty before.
  bool markChanged(TagIndex tag);
};

class Service : public std::enable_shared_from_this<Service> {
 public:
  Service(const Driver& driver, std::size_t capacity) : driver_(driver), capacity_(capacity) {
    branches_.push_back({});
  }

  const Driver driver_;
  const std::size_t capacity_;

  mutable std::mutex mutex_;
  std::vector<TagRecord> tags_;  // tag index i is tags_[i - 1]
  std::unordered_map<std::string, TagIndex> byKey_;
  std::vector<Branch> branches_;  // [0] is the root
  std::unordered_map<std::string, std::size_t> branchByKey_;
  std::unordered_map<std::uint64_t, ClientCore*> clients_;
  std::uint64_t nextClientId_ = 1;
  bool destroyed_ = false;
  int callbacksRunning_ = 0;
  std::condition_variable idle_;

  // Activations are reported to the server one report at a time, in order.
  std::mutex subscribeOrder_;

  std::string keyOf(std::string_view itemId) const;
  TagRecord* tag(TagIndex index) {
    return index >= 1 && index <= tags_.size() ? &tags_[index - 1] : nullptr;
  }
  const TagRecord* tag(TagIndex index) const {
    return index >= 1 && index <= tags_.size() ? &tags_[index - 1] : nullptr;
  }
  // For indices already known to be valid (taken from the tables above).
  TagRecord& knownTag(TagIndex index) { return tags_[index - 1]; }
  const TagRecord& knownTag(TagIndex index) const { return tags_[index - 1]; }
};

// Marks a callback into the server as running, so loServiceDestroy can wait
// for it; refuses once the service is destroyed.
class CallbackScope {
 public:
  explicit CallbackScope(Service& service);
  ~CallbackScope();
  CallbackScope(const CallbackScope&) = delete;
  CallbackScope& operator=(const CallbackScope&) = delete;
  bool entered() const { return entered_; }

 private:
  Service& service_;
  bool entered_ = false;
  const Service* outer_ = nullptr;
};

// Stores values in the cache and queues changes for the watching clients;
// returns the listeners to call once the lock is released.
void storeInCache(Service& service, TagRecord& tag, TagIndex index, const TagValue& record,
                  std::vector<std::function<void()>>& wake);

}  // namespace kelm::opc
