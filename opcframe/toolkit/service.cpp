/*
 * Runs the tag service. Tags are added once into a fixed-capacity table and hung into a branch
 * tree. The poll side pushes values into the cache with loCacheUpdate, and each watching client
 * gets a changed tag queued once. All tables live in Service and are touched only under its mutex;
 * listeners are collected under the lock and called after it is released. CallbackScope counts
 * callbacks into the server so loServiceDestroy can mark the service destroyed, wait for them,
 * then shut the clients down.
 */
#include <cerrno>

#include "opcframe/toolkit/item_key.h"
#include "opcframe/toolkit/service_state.h"
#include "opcframe/toolkit/toolkit_log.h"

namespace kelm::opc {
namespace {

// The service whose callback this thread is running, if any.
thread_local const Service* tlsInCallback = nullptr;

int addTagChecked(Service& service, TagIndex* index, std::string_view itemId, unsigned access,
                  const Variant& initial, bool hasRange, double low, double high, Quality quality) {
  if (index == nullptr) return EINVAL;
  const char separator = service.driver_.branchSeparator;
  if (!isValidItemId(itemId, separator)) return EINVAL;
  if ((access & kAccessReadWrite) == 0 || (access & ~kAccessReadWrite) != 0) return EINVAL;

  std::lock_guard lock(service.mutex_);
  if (service.destroyed_) return ESHUTDOWN;
  if (service.tags_.size() >= service.capacity_) return ENOSPC;
  std::string key = service.keyOf(itemId);
  if (service.byKey_.contains(key)) return EEXIST;

  // Tag indices start at 1, so index 0 never names a tag; the third tag added gets index 3 and
  // lives in tags_[2].
  const auto newIndex = static_cast<TagIndex>(service.tags_.size() + 1);
  TagRecord record;
  record.itemId = std::string(itemId);
  record.access = access;
  record.canonicalType = initial.type();
  record.hasRange = hasRange;
  record.low = low;
  record.high = high;
  record.cache = TagValue{initial, fileTimeNow(), S_OK, quality, newIndex};
  service.tags_.push_back(std::move(record));
  service.byKey_.emplace(std::move(key), newIndex);

  // Hang the item into the tree, creating its branches on the way.
  const auto levels = splitLevels(itemId, separator);
  std::size_t branch = 0;
  std::string path;
  for (std::size_t i = 0; i + 1 < levels.size(); ++i) {
    if (!path.empty()) path += separator;
    path += levels[i];
    // Branches are keyed by their folded path, so 'Com1/X' and 'COM1/Y' share one branch whose
    // name keeps the spelling of the ID that created it.
    std::string branchKey = service.keyOf(path);
    auto found = service.branchByKey_.find(branchKey);
    if (found == service.branchByKey_.end()) {
      service.branches_.push_back(Branch{std::string(levels[i]), path, {}, {}});
      const std::size_t created = service.branches_.size() - 1;
      service.branches_[branch].branches.push_back(created);
      found = service.branchByKey_.emplace(std::move(branchKey), created).first;
    }
    branch = found->second;
  }
  service.branches_[branch].items.push_back(newIndex);
  *index = newIndex;
  return 0;
}

const char* refusalText(int code) {
  switch (code) {
    case EEXIST:
      return "the item ID is taken";
    case ENOSPC:
      return "the tag capacity is used up";
    case ESHUTDOWN:
      return "the service is destroyed";
    default:
      return "invalid item ID or access";
  }
}

int addTag(Service& service, TagIndex* index, std::string_view itemId, unsigned access,
           const Variant& initial, bool hasRange, double low, double high, Quality quality) {
  const int rc =
      addTagChecked(service, index, itemId, access, initial, hasRange, low, high, quality);
  if (rc != 0) {
    const std::string id(itemId);
    detail::toolkitLine(log::kWarning, "loAddRealTag(%s) refused: %s", id.c_str(), refusalText(rc));
  }
  return rc;
}

}  // namespace

std::string Service::keyOf(std::string_view itemId) const {
  return (driver_.flags & kDriverIgnoreCase) != 0 ? foldCase(itemId) : std::string(itemId);
}

bool ClientCore::markChanged(TagIndex tag) {
  // Grows to at least tag + 1 and at least double the size: tag 5 on an empty vector gives size 6,
  // then tag 7 gives 12.
  if (isChanged.size() <= tag)
    isChanged.resize(std::max<std::size_t>(tag + 1, isChanged.size() * 2));
  if (isChanged[tag]) return false;
  isChanged[tag] = true;
  changed.push_back(tag);
  // True only for the first change after the queue was drained, so callers wake the listener once
  // per batch.
  return changed.size() == 1;
}

CallbackScope::CallbackScope(Service& service) : service_(service) {
  std::lock_guard lock(service_.mutex_);
  // Once destroyed, entered_ stays false, the count is untouched and the destructor does nothing.
  if (service_.destroyed_) return;
  ++service_.callbacksRunning_;
  entered_ = true;
  outer_ = tlsInCallback;
  tlsInCallback = &service_;
}

CallbackScope::~CallbackScope() {
  if (!entered_) return;
  tlsInCallback = outer_;
  std::lock_guard lock(service_.mutex_);
  // The last callback to leave wakes loServiceDestroy waiting on idle_.
  if (--service_.callbacksRunning_ == 0) service_.idle_.notify_all();
}

void storeInCache(Service& service, TagRecord& tag, TagIndex index, const TagValue& record,
                  std::vector<std::function<void()>>& wake) {
  tag.cache.value = record.value;
  tag.cache.timestamp = record.timestamp;
  tag.cache.error = record.error;
  tag.cache.quality = record.quality;
  for (ClientCore* client : tag.watchers) {
    // markChanged deduplicates per tag, so a client's listener is collected only when its queue
    // turns non-empty.
    if (client->markChanged(index) && client->listener) wake.push_back(client->listener);
  }
  (void)service;
}

int loCreate(std::shared_ptr<Service>& service, const Driver& driver, std::size_t tagCapacity) {
  if (tagCapacity == 0 || driver.branchSeparator == '\0') return EINVAL;
  service = std::make_shared<Service>(driver, tagCapacity);
  {
    std::lock_guard lock(service->mutex_);
    // addTagChecked never lets tags_ grow past capacity_, so after this reserve the table does not
    // reallocate.
    service->tags_.reserve(tagCapacity);
  }
  detail::toolkitLine(log::kInfo, "loCreate: service for %zu tags, refresh %lld ms", tagCapacity,
                      static_cast<long long>(driver.refreshRate.count()));
  return 0;
}

int loAddRealTag(Service& service, TagIndex* index, std::string_view itemId, unsigned access,
                 const Variant& initial, Quality initialQuality) {
  return addTag(service, index, itemId, access, initial, false, 0, 0, initialQuality);
}

int loAddRealTag_a(Service& service, TagIndex* index, std::string_view itemId, unsigned access,
                   const Variant& initial, double low, double high, Quality initialQuality) {
  return addTag(service, index, itemId, access, initial, true, low, high, initialQuality);
}

int loCacheUpdate(Service& service, std::span<const TagValue> records, FileTime now) {
  std::vector<std::function<void()>> wake;
  int result = 0;
  {
    std::lock_guard lock(service.mutex_);
    if (service.destroyed_) return ESHUTDOWN;
    for (const TagValue& record : records) {
      TagRecord* tag = service.tag(record.tag);
      // An unknown index is skipped and reported as EINVAL, but the remaining records are still
      // stored.
      if (tag == nullptr) {
        result = EINVAL;
        continue;
      }
      // A zero timestamp means stamp on arrival: the record is copied with now as its time.
      if (record.timestamp.ticks == 0) {
        TagValue stamped = record;
        stamped.timestamp = now;
        storeInCache(service, *tag, record.tag, stamped, wake);
      } else {
        storeInCache(service, *tag, record.tag, record, wake);
      }
    }
  }
  // Listeners run after the mutex is released, so one that calls back into the service does not
  // deadlock on the non-recursive mutex.
  for (auto& listener : wake) listener();
  if (result != 0)
    detail::toolkitLine(log::kWarning, "loCacheUpdate: records for unknown tags were dropped");
  return result;
}

int loServiceDestroy(Service& service) {
  // Called from inside a callback of this same service, the wait below would wait for its own
  // caller, so it refuses with EDEADLK.
  if (tlsInCallback == &service) return EDEADLK;
  std::vector<std::function<void()>> wake;
  std::size_t clients = 0;
  {
    std::unique_lock lock(service.mutex_);
    if (service.destroyed_) return EALREADY;
    // Set before waiting so new CallbackScopes refuse and the running count can only fall to zero.
    service.destroyed_ = true;
    service.idle_.wait(lock, [&] { return service.callbacksRunning_ == 0; });
    for (auto& [id, client] : service.clients_) {
      client->shutdown = true;
      client->state = ClientState::Shutdown;
      client->changed.clear();
      client->isChanged.clear();
      // Each listener is woken so its client sees the shutdown; the calls happen after the lock is
      // dropped.
      if (client->listener) wake.push_back(client->listener);
    }
    clients = service.clients_.size();
    service.clients_.clear();
    for (TagRecord& tag : service.tags_) {
      // Watchers go with the clients, so later cache updates queue nothing for the removed
      // clients.
      tag.watchers.clear();
      tag.activations = 0;
    }
  }
  for (auto& listener : wake) listener();
  detail::toolkitLine(log::kInfo, "loServiceDestroy: %zu clients shut down", clients);
  return 0;
}

std::size_t loTagCount(const Service& service) {
  std::lock_guard lock(service.mutex_);
  return service.tags_.size();
}

std::size_t loClientCount(const Service& service) {
  std::lock_guard lock(service.mutex_);
  return service.clients_.size();
}

}  // namespace kelm::opc
