/*
 * Implements Client over a shared ClientCore whose service pointer leads to the Service's mutex,
 * tag records, branch tree and driver callbacks. Methods that touch shared state take
 * service.mutex_ and fail with OPC_E_SHUTDOWN, or return false, once the client is shut down or
 * released. Calls into the driver (convertTags, writeTags, subscribe) and the release callback run
 * outside the mutex inside a CallbackScope, and are skipped or fail when the scope is not entered.
 * activate, deactivate and release also hold subscribeOrder_ across counting and subscribe. Change
 * listeners are collected under the lock and called after it is left.
 */
#include "opcframe/toolkit/client.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "opcframe/toolkit/service_state.h"
#include "opcframe/toolkit/toolkit_log.h"

namespace kelm::opc {
namespace {

// Copies the record's description into `out` together with the index the caller used.
void fillInfo(const TagRecord& record, TagIndex index, ItemInfo& out) {
  out.tag = index;
  out.itemId = record.itemId;
  out.access = record.access;
  out.canonicalType = record.canonicalType;
  out.hasRange = record.hasRange;
  out.low = record.low;
  out.high = record.high;
}

// Erase and remove drops every occurrence of the client from the tag's watchers.
void removeWatcher(TagRecord& tag, ClientCore* client) {
  auto& w = tag.watchers;
  w.erase(std::remove(w.begin(), w.end(), client), w.end());
}

// Runs each collected listener; callers call it only after leaving service.mutex_.
void callListeners(std::vector<std::function<void()>>& wake) {
  for (auto& listener : wake) listener();
}

// The default conversion when the server gives no convert callback.
void convertWithChangeType(std::span<const Variant> source, std::span<const VarType> requested,
                           std::span<Variant> values, std::span<Quality> qualities,
                           std::span<HRESULT> errors) {
  // VT_EMPTY or the source's own type copies the value; otherwise changeType converts it, and a
  // failure sets the item's error and bad quality.
  for (std::size_t i = 0; i < source.size(); ++i) {
    if (requested[i] == VT_EMPTY || requested[i] == source[i].type()) {
      values[i] = source[i];
      continue;
    }
    const HRESULT hr = changeType(source[i], requested[i], values[i]);
    if (!succeeded(hr)) {
      errors[i] = hr;
      qualities[i] = kQualityBad;
    }
  }
}

}  // namespace

Client::Client(std::shared_ptr<ClientCore> core) : core_(std::move(core)) {}

// release returns at once for a client already released, so an explicit release followed by
// destruction acts once.
Client::~Client() {
  release();
}

std::uint64_t Client::id() const {
  return core_->id;
}
const std::string& Client::userName() const {
  return core_->userName;
}
const Vendor& Client::vendor() const {
  return core_->vendor;
}
// The separator belongs to the driver, so it is the same for every client of a service.
char Client::branchSeparator() const {
  return core_->service->driver_.branchSeparator;
}

// Three interfaces answer S_OK: IUnknown, IOPCServer and IOPCBrowseServerAddressSpace.
HRESULT Client::QueryInterface(InterfaceId iid) const {
  return iid == InterfaceId::IUnknown || iid == InterfaceId::IOPCServer ||
                 iid == InterfaceId::IOPCBrowseServerAddressSpace
             ? S_OK
             : E_NOINTERFACE;
}

// A shut-down or released client keeps its last state and reason.
void Client::setState(ClientState state, std::string reason) {
  std::lock_guard lock(core_->service->mutex_);
  if (core_->shutdown || core_->released) return;
  core_->state = state;
  core_->reason = std::move(reason);
}

ClientState Client::state() const {
  std::lock_guard lock(core_->service->mutex_);
  return core_->state;
}

std::string Client::reason() const {
  std::lock_guard lock(core_->service->mutex_);
  return core_->reason;
}

HRESULT Client::browse(std::string_view branch, std::vector<BrowseEntry>& out) const {
  // The whole list: from position 0 with no limit and no total.
  return browse(branch, 0, std::numeric_limits<std::size_t>::max(), out, nullptr);
}

HRESULT Client::browse(std::string_view branch, std::size_t first, std::size_t max,
                       std::vector<BrowseEntry>& out, std::size_t* total) const {
  const Service& service = *core_->service;
  std::lock_guard lock(service.mutex_);
  if (core_->shutdown || core_->released) return OPC_E_SHUTDOWN;
  // An empty branch means the root, branch index 0.
  std::size_t index = 0;
  if (!branch.empty()) {
    auto found = service.branchByKey_.find(service.keyOf(branch));
    if (found == service.branchByKey_.end()) return OPC_E_UNKNOWNITEMID;
    index = found->second;
  }
  const Branch& node = service.branches_[index];
  const std::size_t branches = node.branches.size();
  const std::size_t count = branches + node.items.size();
  if (total != nullptr) *total = count;
  // Adds what is left after `first`, capped by max, so end never passes count. Example: 5 levels,
  // first 3, max 10 gives end 5; first 7 gives end 7 and nothing is listed.
  const std::size_t end = first + std::min(max, count - std::min(first, count));
  const char separator = service.driver_.branchSeparator;
  for (std::size_t i = first; i < end; ++i) {
    // Positions below the number of child branches are branches; later ones index node.items.
    if (i < branches) {
      const Branch& b = service.branches_[node.branches[i]];
      out.push_back({b.name, b.path, false, 0});
      continue;
    }
    TagIndex tag = node.items[i - branches];
    const std::string& id = service.knownTag(tag).itemId;
    // The level name is what follows the last separator, or the whole ID when there is none; with
    // separator '/' "Com1/PV" gives "PV".
    const std::size_t cut = id.rfind(separator);
    out.push_back({cut == std::string::npos ? id : id.substr(cut + 1), id, true, tag});
  }
  return S_OK;
}

bool Client::isBranch(std::string_view branch) const {
  const Service& service = *core_->service;
  std::lock_guard lock(service.mutex_);
  if (core_->shutdown || core_->released) return false;
  // The root is a branch whatever the tree holds.
  return branch.empty() || service.branchByKey_.count(service.keyOf(branch)) != 0;
}

HRESULT Client::lookup(std::string_view itemId, ItemInfo& out) const {
  const Service& service = *core_->service;
  std::lock_guard lock(service.mutex_);
  if (core_->shutdown || core_->released) return OPC_E_SHUTDOWN;
  // Items are found by service.keyOf, the same key browse and isBranch use.
  auto found = service.byKey_.find(service.keyOf(itemId));
  if (found == service.byKey_.end()) return OPC_E_UNKNOWNITEMID;
  fillInfo(service.knownTag(found->second), found->second, out);
  return S_OK;
}

HRESULT Client::itemInfo(TagIndex tag, ItemInfo& out) const {
  const Service& service = *core_->service;
  std::lock_guard lock(service.mutex_);
  if (core_->shutdown || core_->released) return OPC_E_SHUTDOWN;
  const TagRecord* record = service.tag(tag);
  if (record == nullptr) return OPC_E_INVALIDHANDLE;
  fillInfo(*record, tag, out);
  return S_OK;
}

HRESULT Client::read(std::span<const TagIndex> tags, std::span<const VarType> requested,
                     std::vector<TagValue>& out) {
  Service& service = *core_->service;
  const std::size_t n = tags.size();
  // requested is either empty or one type per tag.
  if (!requested.empty() && requested.size() != n) return E_INVALIDARG;

  // Copy what the cache holds, then convert outside the lock.
  std::vector<TagIndex> known;
  std::vector<std::size_t> position;
  std::vector<Variant> source;
  std::vector<VarType> wanted;
  std::vector<Quality> qualities;
  // Results are appended after whatever `out` already held; base is where they start.
  const std::size_t base = out.size();
  out.resize(base + n);
  bool allGood = true;
  {
    std::lock_guard lock(service.mutex_);
    // On shutdown the appended entries are removed again.
    if (core_->shutdown || core_->released) {
      out.resize(base);
      return OPC_E_SHUTDOWN;
    }
    for (std::size_t i = 0; i < n; ++i) {
      TagValue& result = out[base + i];
      result.tag = tags[i];
      const TagRecord* record = service.tag(tags[i]);
      // An unknown or unreadable tag gets its error and bad quality and takes no further part.
      if (record == nullptr || (record->access & kAccessRead) == 0) {
        result.error = record == nullptr ? OPC_E_INVALIDHANDLE : OPC_E_BADRIGHTS;
        result.quality = kQualityBad;
        allGood = false;
        continue;
      }
      // Time stamp and cache error are taken now; value and quality are copied out and converted
      // after the lock is left.
      result.timestamp = record->cache.timestamp;
      result.error = record->cache.error;
      known.push_back(tags[i]);
      position.push_back(base + i);
      source.push_back(record->cache.value);
      wanted.push_back(requested.empty() ? VT_EMPTY : requested[i]);
      qualities.push_back(record->cache.quality);
    }
  }
  // With no readable tag there is nothing to convert.
  if (known.empty()) return allGood ? S_OK : S_FALSE;

  std::vector<Variant> values(known.size());
  std::vector<HRESULT> errors(known.size(), S_OK);
  HRESULT masterError = S_OK;
  HRESULT masterQuality = S_OK;
  // The driver's convertTags is used when given; otherwise the changeType default converts.
  if (service.driver_.convertTags) {
    CallbackScope scope(service);
    // If the callback cannot be entered, the whole read fails and the appended entries are
    // removed.
    if (!scope.entered()) {
      out.resize(base);
      return OPC_E_SHUTDOWN;
    }
    service.driver_.convertTags(core_->context(), known, source, wanted, values, qualities, errors,
                                masterError, masterQuality);
  } else {
    convertWithChangeType(source, wanted, values, qualities, errors);
  }
  for (std::size_t k = 0; k < known.size(); ++k) {
    TagValue& result = out[position[k]];
    result.value = std::move(values[k]);
    result.quality = qualities[k];
    // A conversion error replaces the cache error copied earlier; quality always comes from the
    // conversion.
    if (!succeeded(errors[k])) {
      result.error = errors[k];
      allGood = false;
    }
  }
  if (masterError != S_OK) allGood = false;
  return allGood ? S_OK : S_FALSE;
}

HRESULT Client::write(std::span<const TagIndex> tags, std::span<const Variant> values,
                      std::vector<HRESULT>& errors) {
  Service& service = *core_->service;
  const std::size_t n = tags.size();
  // Every tag needs exactly one value.
  if (values.size() != n) return E_INVALIDARG;
  errors.assign(n, S_OK);

  std::vector<TagIndex> accepted;
  std::vector<Variant> acceptedValues;
  std::vector<std::size_t> position;
  {
    std::lock_guard lock(service.mutex_);
    if (core_->shutdown || core_->released) return OPC_E_SHUTDOWN;
    for (std::size_t i = 0; i < n; ++i) {
      const TagRecord* record = service.tag(tags[i]);
      if (record == nullptr) {
        errors[i] = OPC_E_INVALIDHANDLE;
      } else if ((record->access & kAccessWrite) == 0) {
        errors[i] = OPC_E_BADRIGHTS;
      } else {
        accepted.push_back(tags[i]);
        acceptedValues.push_back(values[i]);
        position.push_back(i);
      }
    }
  }

  // Without writeTags accepted values go straight to the cache; with it, only when the driver
  // returns kWriteToCache.
  bool toCache = true;
  std::vector<HRESULT> itemErrors(accepted.size(), S_OK);
  HRESULT masterError = S_OK;
  if (!accepted.empty() && service.driver_.writeTags) {
    CallbackScope scope(service);
    if (!scope.entered()) return OPC_E_SHUTDOWN;
    toCache = service.driver_.writeTags(core_->context(), accepted, acceptedValues, itemErrors,
                                        masterError) == kWriteToCache;
  }
  if (toCache && !accepted.empty()) {
    std::vector<std::function<void()>> wake;
    const FileTime now = fileTimeNow();
    {
      std::lock_guard lock(service.mutex_);
      // The service may have been destroyed while the lock was free.
      if (service.destroyed_) return OPC_E_SHUTDOWN;
      for (std::size_t k = 0; k < accepted.size(); ++k) {
        // Items the driver reported as failed are not cached.
        if (!succeeded(itemErrors[k])) continue;
        TagRecord& record = service.knownTag(accepted[k]);
        TagValue stored{{}, now, S_OK, kQualityGood, accepted[k]};
        // The cache keeps the tag's canonical type; a value that cannot be converted is not stored
        // and the item gets OPC_E_BADTYPE.
        if (record.canonicalType == VT_EMPTY || acceptedValues[k].type() == record.canonicalType) {
          stored.value = acceptedValues[k];
        } else if (!succeeded(changeType(acceptedValues[k], record.canonicalType, stored.value))) {
          itemErrors[k] = OPC_E_BADTYPE;
          continue;
        }
        // storeInCache may add listeners to `wake`, which run below once the lock is left.
        storeInCache(service, record, accepted[k], stored, wake);
      }
    }
    callListeners(wake);
  }

  bool allGood = true;
  // Driver results are put back at the caller's positions, next to the rights and handle errors
  // set earlier.
  for (std::size_t k = 0; k < accepted.size(); ++k) errors[position[k]] = itemErrors[k];
  for (HRESULT e : errors) allGood = allGood && succeeded(e);
  // A failed master error is returned as it is, ahead of the per-item summary.
  if (!succeeded(masterError)) return masterError;
  return allGood ? S_OK : S_FALSE;
}

HRESULT Client::activate(std::span<const TagIndex> tags) {
  Service& service = *core_->service;
  // subscribeOrder_ is held across counting and the subscribe call, so notices of overlapping
  // calls reach the driver in the order their counts changed.
  std::lock_guard order(service.subscribeOrder_);
  std::vector<TagIndex> became;
  std::vector<std::function<void()>> wake;
  bool allKnown = true;
  {
    std::lock_guard lock(service.mutex_);
    if (core_->shutdown || core_->released) return OPC_E_SHUTDOWN;
    for (TagIndex index : tags) {
      TagRecord* record = service.tag(index);
      if (record == nullptr) {
        allKnown = false;
        continue;
      }
      // The first activation by this client makes it a watcher and queues the tag's current value
      // as a change.
      if (core_->active[index]++ == 0) {
        record->watchers.push_back(core_.get());
        // The client's first notice of a newly active item is its current value.
        if (core_->markChanged(index) && core_->listener) wake.push_back(core_->listener);
      }
      // The service-wide count going from 0 to 1 is what the driver hears about.
      if (record->activations++ == 0) became.push_back(index);
    }
  }
  if (!became.empty() && service.driver_.subscribe) {
    CallbackScope scope(service);
    if (scope.entered()) {
      // A positive count announces activations; deactivate and release pass the negative count.
      service.driver_.subscribe(core_->context(), static_cast<int>(became.size()), became);
    }
  }
  callListeners(wake);
  return allKnown ? S_OK : S_FALSE;
}

HRESULT Client::deactivate(std::span<const TagIndex> tags) {
  Service& service = *core_->service;
  std::lock_guard order(service.subscribeOrder_);
  std::vector<TagIndex> ended;
  bool allKnown = true;
  {
    std::lock_guard lock(service.mutex_);
    if (core_->shutdown || core_->released) return OPC_E_SHUTDOWN;
    for (TagIndex index : tags) {
      TagRecord* record = service.tag(index);
      auto mine = core_->active.find(index);
      // A tag this client has not activated counts like an unknown one.
      if (record == nullptr || mine == core_->active.end()) {
        allKnown = false;
        continue;
      }
      // Only the client's last activation removes it from the watchers.
      if (--mine->second == 0) {
        core_->active.erase(mine);
        removeWatcher(*record, core_.get());
      }
      // The driver hears of a tag when no client has it active any more.
      if (--record->activations == 0) ended.push_back(index);
    }
  }
  if (!ended.empty() && service.driver_.subscribe) {
    CallbackScope scope(service);
    if (scope.entered()) {
      service.driver_.subscribe(core_->context(), -static_cast<int>(ended.size()), ended);
    }
  }
  return allKnown ? S_OK : S_FALSE;
}

void Client::setChangeListener(std::function<void()> listener) {
  std::lock_guard lock(core_->service->mutex_);
  core_->listener = std::move(listener);
}

std::size_t Client::takeChanges(std::vector<TagValue>& out, std::size_t max) {
  Service& service = *core_->service;
  std::lock_guard lock(service.mutex_);
  std::size_t moved = 0;
  // Entries of tags no longer active are dropped without counting toward max; clearing isChanged
  // lets the tag be queued again.
  while (moved < max && !core_->changed.empty()) {
    const TagIndex index = core_->changed.front();
    core_->changed.pop_front();
    core_->isChanged[index] = false;
    if (!core_->active.contains(index)) continue;
    // The cache holds only the latest record, so several updates of a tag yield one entry.
    out.push_back(service.knownTag(index).cache);
    ++moved;
  }
  return moved;
}

std::size_t Client::pendingChanges() const {
  std::lock_guard lock(core_->service->mutex_);
  // The count can include tags deactivated since they were queued.
  return core_->changed.size();
}

void Client::release() {
  Service& service = *core_->service;
  std::vector<TagIndex> ended;
  bool serviceAlive = false;
  {
    std::lock_guard order(service.subscribeOrder_);
    {
      std::lock_guard lock(service.mutex_);
      // A second release returns here and changes nothing.
      if (core_->released) return;
      core_->released = true;
      core_->listener = nullptr;
      // After a service shutdown only the client's own lists are cleared; the service's counts and
      // clients_ are left as they are.
      serviceAlive = !core_->shutdown;
      if (serviceAlive) {
        service.clients_.erase(core_->id);
        for (auto& [index, count] : core_->active) {
          TagRecord& record = service.knownTag(index);
          removeWatcher(record, core_.get());
          // The client's whole count for the tag is taken off at once.
          record.activations -= count;
          if (record.activations == 0) ended.push_back(index);
        }
      }
      core_->active.clear();
      core_->changed.clear();
    }
    // A client ended by shutdown skips the log line, the subscribe notice and the release
    // callback.
    if (!serviceAlive) return;
    detail::toolkitLine(log::kInfo, "client %llu released",
                        static_cast<unsigned long long>(core_->id));
    if (!ended.empty() && service.driver_.subscribe) {
      // The ended tags are reported in ascending order.
      std::sort(ended.begin(), ended.end());
      CallbackScope scope(service);
      if (scope.entered()) {
        service.driver_.subscribe(core_->context(), -static_cast<int>(ended.size()), ended);
      }
    }
  }
  // The release callback runs after subscribeOrder_ is released.
  if (core_->releaseCallback) {
    CallbackScope scope(service);
    if (scope.entered()) core_->releaseCallback(ClientInfo{core_->id, core_->userName});
  }
}

int loClientCreate_agg(Service& service, const void* outer, std::shared_ptr<Client>* result,
                       const Vendor& vendor, ReleaseCallback release, const CallContext& caller) {
  (void)outer;  // an aggregated client behaves the same; the outer object only owns it
  // A null result is refused before anything is made.
  if (result == nullptr) return EINVAL;
  auto core = std::make_shared<ClientCore>();
  // The core holds the service by shared pointer, so the service lives at least as long as its
  // clients.
  core->service = service.shared_from_this();
  core->userName = caller.userName;
  core->vendor = vendor;
  core->releaseCallback = std::move(release);
  {
    std::lock_guard lock(service.mutex_);
    // Creation fails with ESHUTDOWN after destruction; the core is dropped without ever being
    // registered.
    if (service.destroyed_) return ESHUTDOWN;
    // Ids come from the service's counter, so each client of a service gets a new one.
    core->id = service.nextClientId_++;
    // clients_ holds a raw pointer to the core; release erases it.
    service.clients_.emplace(core->id, core.get());
  }
  detail::toolkitLine(log::kInfo, "client %llu created (user \"%s\")",
                      static_cast<unsigned long long>(core->id), core->userName.c_str());
  *result = std::make_shared<Client>(std::move(core));
  return 0;
}

}  // namespace kelm::opc
