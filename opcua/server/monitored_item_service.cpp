// Monitored item service set: CreateMonitoredItems, ModifyMonitoredItems,
// SetMonitoringMode, DeleteMonitoredItems; and how values reach the item
// queues: toolkit changes for items, sampling for namespace-0 nodes.
#include <algorithm>
#include <cmath>

#include "opcua/encoding/ids.h"
#include "opcua/encoding/status.h"
#include "opcua/server/item_mapping.h"
#include "opcua/server/request.h"

namespace kelm::opcua {

namespace {

// Requests are checked against kModeReporting as the upper bound, so modes 0 to 2 are accepted.
// enqueue skips only kModeDisabled, so the mode between the two still queues values.
constexpr std::uint32_t kModeDisabled = 0;
constexpr std::uint32_t kModeReporting = 2;
// Toolkit changes taken at a time.
constexpr std::size_t kChangeBatch = 1024;

// Clamps to the range 1 to min(max, 65535) so the result fits uint16. For example, asked 0 with
// max 50 gives 1, and asked 500 with max 50 gives 50.
std::uint16_t clampQueueSize(std::uint32_t asked, std::uint32_t max) {
  return static_cast<std::uint16_t>(
      std::clamp<std::uint32_t>(asked, 1, std::min<std::uint32_t>(max, 0xffff)));
}

struct Parameters {
  std::uint32_t clientHandle = 0;
  double samplingInterval = 0;
  ExtensionObject filter;
  std::uint32_t queueSize = 1;
  bool discardOldest = true;
};

// The reads follow the encoded field order. A decoding failure is only recorded in the Reader, and
// callers check r.ok() after their loops.
Parameters readParameters(Reader& r) {
  Parameters p;
  p.clientHandle = r.u32();
  p.samplingInterval = r.f64();
  p.filter = r.extensionObject();
  p.queueSize = r.u32();
  p.discardOldest = r.boolean();
  return p;
}

// Only a plain data change filter (no deadband) is offered, on Value.
StatusCode checkFilter(const ExtensionObject& filter, AttributeId attribute,
                       std::uint32_t& triggerOut) {
  // Without a filter the trigger is 1, so status and value changes are reported but a new source
  // timestamp alone is not.
  triggerOut = 1;
  if (filter.typeId.isNull()) return status::Good;
  if (filter.typeId != NodeId::num(0, id::DataChangeFilter))
    return status::BadMonitoredItemFilterUnsupported;
  if (attribute != AttributeId::Value) return status::BadFilterNotAllowed;
  // The body holds the trigger, the deadband type and the deadband value. The value is read only
  // to check that the body is complete.
  Reader r(filter.body);
  std::uint32_t trigger = r.u32();
  std::uint32_t deadbandType = r.u32();
  r.f64();
  // Triggers run from 0 to 2, and a short body fails through r.ok().
  if (!r.ok() || trigger > 2) return status::BadMonitoredItemFilterUnsupported;
  triggerOut = trigger;
  return deadbandType == 0 ? status::Good : status::BadMonitoredItemFilterUnsupported;
}

void writeEmptyFilterResult(Writer& w) {
  w.emptyExtensionObject();
}

// What a data change trigger compares: status, value, source time stamp.
std::string sampleKey(const DataValue& d, std::uint32_t trigger) {
  // Two samples count as equal when these encoded bytes match. With trigger 0 only the status is
  // encoded, so a new value with an unchanged status is dropped.
  Writer w;
  w.status(d.status);
  if (trigger >= 1) w.variant(d.value);
  if (trigger >= 2) w.dateTime(d.sourceTimestamp);
  return std::move(w.bytes());
}

}  // namespace

DataValue Server::itemValue(const opc::TagValue& v, std::uint32_t timestamps,
                            const Now& now) const {
  DataValue d;
  // An empty VARIANT still produces a DataValue carrying its status, just with hasValue false.
  d.hasValue = !v.value.isEmpty();
  d.value = toUaVariant(v.value);
  d.status = statusOfItemRead(v.error, v.quality);
  auto source = static_cast<DateTime>(v.timestamp.ticks);
  // timestamps 0 gives source only, 1 gives server only, 2 gives both and 3 gives neither.
  // Requests above 3 are refused before this is reached.
  d.sourceTimestamp = (timestamps == 0 || timestamps == 2) ? source : 0;
  d.serverTimestamp = (timestamps == 1 || timestamps == 2) ? now.utc : 0;
  return d;
}

void Server::enqueue(Subscription& sub, MonitoredItem& item, DataValue value) {
  // A disabled item queues nothing, which also covers the initial value of an item created
  // disabled.
  if (item.mode == kModeDisabled) return;
  std::string key = sampleKey(value, item.trigger);
  // A sample equal to the last one accepted is dropped. lastSample is not cleared when the queue
  // empties, so an unchanged value is not reported twice.
  if (key == item.lastSample) return;
  item.lastSample = std::move(key);
  // The new value is always stored. With queueSize 2 holding [a,b] and new value c, discardOldest
  // gives [b,c]; otherwise the newest entry is replaced and the queue becomes [a,c].
  if (item.queue.size() >= item.queueSize) {
    if (item.discardOldest)
      item.queue.erase(item.queue.begin());
    else
      item.queue.pop_back();
  }
  item.queue.push_back(std::move(value));
  markDirty(sub, item);
}

void Server::markDirty(Subscription& sub, MonitoredItem& item) {
  // listedDirty keeps an item id from entering sub.dirty more than once while the flag is set.
  if (item.listedDirty) return;
  item.listedDirty = true;
  sub.dirty.push_back(item.id);
}

std::size_t Server::dirtyEntries() const {
  std::size_t n = 0;
  // Counts across every session and every subscription.
  for (const auto& [token, session] : sessions_)
    for (const auto& [id, sub] : session->subscriptions) n += sub.dirty.size();
  return n;
}

void Server::createMonitoredItems(Request& rq) {
  Reader& r = rq.r;
  std::uint32_t subId = r.u32();
  std::uint32_t timestamps = r.u32();
  const std::size_t perCall = settings_.operationLimits.maxMonitoredItemsPerCall;
  struct ToCreate {
    NodeId nodeId;
    std::uint32_t attribute;
    std::string indexRange;
    std::uint32_t mode;
    Parameters parameters;
  };
  std::size_t count = r.arrayLength(20, perCall);
  std::vector<ToCreate> items;
  items.reserve(count);
  for (std::size_t i = 0; i < count && r.ok(); ++i) {
    ToCreate c;
    c.nodeId = r.nodeId();
    c.attribute = r.u32();
    c.indexRange = r.string();
    // The requested data encoding is read only to move past it.
    r.qualifiedName();
    c.mode = r.u32();
    c.parameters = readParameters(r);
    items.push_back(std::move(c));
  }
  // Decoding is finished before anything is checked, so a malformed request ends with no item
  // created.
  if (!r.ok()) return fault(rq, status::BadDecodingError);
  Session& session = *rq.session;
  auto subIt = session.subscriptions.find(subId);
  if (subIt == session.subscriptions.end()) return fault(rq, status::BadSubscriptionIdInvalid);
  if (items.empty()) return fault(rq, status::BadNothingToDo);
  if (items.size() > settings_.operationLimits.maxMonitoredItemsPerCall)
    return fault(rq, status::BadTooManyOperations);
  if (timestamps > 3) return fault(rq, status::BadTimestampsToReturnInvalid);
  Subscription& sub = subIt->second;

  Writer w;
  w.arrayLength(items.size());
  std::vector<opc::TagIndex> toActivate;
  std::vector<TagWatch> watches;
  // Reserving for the whole batch means the emplace_back calls below never reallocate, so the
  // `stored` references stay valid. Growing by 3/2 keeps repeated small calls amortized.
  if (sub.items.capacity() < sub.items.size() + items.size())
    sub.items.reserve(std::max(sub.items.size() + items.size(), sub.items.capacity() * 3 / 2));
  for (auto& c : items) {
    auto attribute = static_cast<AttributeId>(c.attribute);
    // The initial value is read first, because its status is how an unknown node or attribute is
    // detected.
    DataValue initial = readAttribute(session, c.nodeId, attribute, timestamps, rq.now);
    StatusCode result = status::Good;
    std::uint32_t trigger = 1;
    // The checks run in order and the first failing one is the item's result, so an unknown node
    // wins over a bad index range.
    if (initial.status == status::BadNodeIdUnknown ||
        initial.status == status::BadAttributeIdInvalid)
      result = initial.status;
    else if (attribute == AttributeId::EventNotifier)
      result = status::BadMonitoredItemFilterUnsupported;  // no events are offered
    else if (!c.indexRange.empty())
      result = status::BadIndexRangeInvalid;
    else if (c.mode > kModeReporting)
      result = status::BadMonitoringModeInvalid;
    else if (session.monitoredItemCount >= settings_.maxMonitoredItemsPerSession ||
             monitoredItems_ >= settings_.maxMonitoredItems)
      result = status::BadTooManyMonitoredItems;
    else
      result = checkFilter(c.parameters.filter, attribute, trigger);
    // A refused item still gets an entry in its slot, with id 0, interval 0, queue size 0 and an
    // empty filter result.
    if (status::isBad(result)) {
      w.status(result);
      w.u32(0);
      w.f64(0);
      w.u32(0);
      writeEmptyFilterResult(w);
      continue;
    }
    MonitoredItem item;
    item.id = sub.nextItemId++;
    item.clientHandle = c.parameters.clientHandle;
    item.attribute = static_cast<std::uint8_t>(attribute);
    item.mode = static_cast<std::uint8_t>(c.mode);
    item.timestamps = static_cast<std::uint8_t>(timestamps);
    double interval = c.parameters.samplingInterval;
    // A NaN or negative interval means the publishing interval, and the result is raised to the
    // server minimum. For example, with publishing 500 and minimum 100, -1 gives 500 and 20 gives
    // 100.
    if (std::isnan(interval) || interval < 0) interval = sub.publishingInterval;
    item.samplingInterval = std::max(interval, settings_.minSamplingIntervalMs);
    item.queueSize = clampQueueSize(c.parameters.queueSize, settings_.maxQueueSize);
    item.discardOldest = c.parameters.discardOldest;
    item.trigger = static_cast<std::uint8_t>(trigger);
    // Only the Value attribute of a toolkit item is fed by tag changes. Everything else keeps tag
    // 0 and is sampled.
    if (attribute == AttributeId::Value) {
      if (auto info = lookupItem(session, c.nodeId)) item.tag = info->tag;
    }
    if (item.tag == 0) {
      // The first sample is due one interval after now, since the initial value is queued right
      // away.
      sub.sampled.push_back(
          {item.id, c.nodeId, rq.now.ms + static_cast<std::int64_t>(item.samplingInterval)});
    } else {
      watches.push_back({item.tag, subId, item.id});
      // A disabled item is still watched, but its tag is activated only when the item is enabled.
      if (item.mode != kModeDisabled) toActivate.push_back(item.tag);
    }
    auto& stored = sub.items.emplace_back(std::move(item));
    ++session.monitoredItemCount;
    ++monitoredItems_;
    enqueue(sub, stored, std::move(initial));
    w.status(status::Good);
    w.u32(stored.id);
    w.f64(stored.samplingInterval);
    w.u32(stored.queueSize);
    writeEmptyFilterResult(w);
  }
  // Empty diagnostics array.
  w.arrayLength(0);
  if (!watches.empty()) {
    // tagWatches stays sorted so processChanges can find all watches of a tag with lower_bound.
    // The new batch is sorted and then merged behind the existing sorted run.
    std::sort(watches.begin(), watches.end());
    auto& all = session.tagWatches;
    const auto middle = static_cast<std::ptrdiff_t>(all.size());
    all.insert(all.end(), watches.begin(), watches.end());
    std::inplace_merge(all.begin(), all.begin() + middle, all.end());
  }
  // The toolkit gets one activate call for the whole batch.
  if (!toActivate.empty()) session.client->activate(toActivate);
  respond(rq, id::CreateMonitoredItemsResponse, w.bytes());
}

void Server::modifyMonitoredItems(Request& rq) {
  Reader& r = rq.r;
  std::uint32_t subId = r.u32();
  std::uint32_t timestamps = r.u32();
  std::size_t count = r.arrayLength(20, settings_.operationLimits.maxMonitoredItemsPerCall);
  std::vector<std::pair<std::uint32_t, Parameters>> changes;
  for (std::size_t i = 0; i < count && r.ok(); ++i) {
    std::uint32_t itemId = r.u32();
    changes.emplace_back(itemId, readParameters(r));
  }
  if (!r.ok()) return fault(rq, status::BadDecodingError);
  auto subIt = rq.session->subscriptions.find(subId);
  if (subIt == rq.session->subscriptions.end()) return fault(rq, status::BadSubscriptionIdInvalid);
  if (changes.empty()) return fault(rq, status::BadNothingToDo);
  if (timestamps > 3) return fault(rq, status::BadTimestampsToReturnInvalid);
  Subscription& sub = subIt->second;
  Writer w;
  w.arrayLength(changes.size());
  for (auto& [itemId, p] : changes) {
    MonitoredItem* found = sub.item(itemId);
    std::uint32_t trigger = 1;
    // The new filter is checked against the attribute the item already monitors, because the
    // attribute cannot change.
    StatusCode result = found == nullptr ? status::BadMonitoredItemIdInvalid
                                         : checkFilter(p.filter, found->attributeId(), trigger);
    if (status::isBad(result)) {
      w.status(result);
      w.f64(0);
      w.u32(0);
      writeEmptyFilterResult(w);
      continue;
    }
    MonitoredItem& item = *found;
    item.clientHandle = p.clientHandle;
    // timestamps is one value in the request, and it applies to every item modified in this call.
    item.timestamps = static_cast<std::uint8_t>(timestamps);
    item.trigger = static_cast<std::uint8_t>(trigger);
    double interval = p.samplingInterval;
    if (std::isnan(interval) || interval < 0) interval = sub.publishingInterval;
    item.samplingInterval = std::max(interval, settings_.minSamplingIntervalMs);
    item.queueSize = clampQueueSize(p.queueSize, settings_.maxQueueSize);
    item.discardOldest = p.discardOldest;
    while (item.queue.size() > item.queueSize) item.queue.erase(item.queue.begin());
    w.status(status::Good);
    w.f64(item.samplingInterval);
    w.u32(item.queueSize);
    writeEmptyFilterResult(w);
  }
  w.arrayLength(0);
  respond(rq, id::ModifyMonitoredItemsResponse, w.bytes());
}

void Server::setMonitoringMode(Request& rq) {
  Reader& r = rq.r;
  std::uint32_t subId = r.u32();
  std::uint32_t mode = r.u32();
  std::size_t count = r.arrayLength(4, settings_.operationLimits.maxMonitoredItemsPerCall);
  std::vector<std::uint32_t> ids;
  for (std::size_t i = 0; i < count && r.ok(); ++i) ids.push_back(r.u32());
  if (!r.ok()) return fault(rq, status::BadDecodingError);
  Session& session = *rq.session;
  auto subIt = session.subscriptions.find(subId);
  if (subIt == session.subscriptions.end()) return fault(rq, status::BadSubscriptionIdInvalid);
  if (ids.empty()) return fault(rq, status::BadNothingToDo);
  // The mode is checked once, so an invalid mode refuses the whole request rather than single
  // items.
  if (mode > kModeReporting) return fault(rq, status::BadMonitoringModeInvalid);
  Subscription& sub = subIt->second;
  std::vector<StatusCode> results;
  std::vector<opc::TagIndex> activate, deactivate;
  for (auto itemId : ids) {
    MonitoredItem* found = sub.item(itemId);
    if (found == nullptr) {
      results.push_back(status::BadMonitoredItemIdInvalid);
      continue;
    }
    MonitoredItem& item = *found;
    std::uint32_t old = item.mode;
    item.mode = static_cast<std::uint8_t>(mode);
    // The toolkit is told only about transitions into or out of disabled. Moving between the two
    // enabled modes leaves the tag active.
    if (item.tag != 0 && old == kModeDisabled && mode != kModeDisabled)
      activate.push_back(item.tag);
    if (item.tag != 0 && old != kModeDisabled && mode == kModeDisabled)
      deactivate.push_back(item.tag);
    if (mode == kModeDisabled) {
      item.queue = {};
      item.lastSample = {};  // re-enabling reports the value again
    } else if (old == kModeDisabled) {
      // Re-enabling queues the current value. lastSample was cleared when the item was disabled,
      // so the current value is not dropped as a duplicate.
      enqueue(sub, item, currentValue(session, sub, item, rq.now));
    } else if (mode == kModeReporting && !item.queue.empty()) {
      markDirty(sub, item);  // sampled values queued meanwhile now report
    }
    results.push_back(status::Good);
  }
  if (!activate.empty()) session.client->activate(activate);
  if (!deactivate.empty()) session.client->deactivate(deactivate);
  Writer w;
  writeResults(w, results);
  respond(rq, id::SetMonitoringModeResponse, w.bytes());
}

// Marks the item removed; dropRemovedItems() then takes every marked item
// of the subscription out in one pass.
void Server::removeMonitoredItem(Session& session, MonitoredItem& item) {
  // Only an enabled tagged item has an active tag to release.
  if (item.tag != 0 && item.mode != kModeDisabled) {
    opc::TagIndex tag = item.tag;
    session.client->deactivate({&tag, 1});
  }
  // The item stays in sub.items with mode kRemoved until dropRemovedItems runs, so the counts drop
  // now and the storage goes later.
  item.mode = MonitoredItem::kRemoved;
  --session.monitoredItemCount;
  --monitoredItems_;
}

void Server::dropRemovedItems(Session& session, Subscription& sub) {
  // Only watches of this subscription are dropped. erase_if keeps the order of the rest, so
  // tagWatches stays sorted. Watches and sampled entries are cleared before the marked items are
  // erased.
  std::erase_if(session.tagWatches, [&](const TagWatch& w) {
    return w.subscriptionId == sub.id && sub.item(w.itemId) == nullptr;
  });
  std::erase_if(sub.sampled, [&](const SampledNode& s) { return sub.item(s.itemId) == nullptr; });
  std::erase_if(sub.items,
                [](const MonitoredItem& m) { return m.mode == MonitoredItem::kRemoved; });
}

// The value an item reports when it is enabled again.
DataValue Server::currentValue(Session& session, Subscription& sub, const MonitoredItem& item,
                               const Now& now) {
  if (item.tag != 0) {
    std::vector<opc::TagValue> values;
    opc::TagIndex tag = item.tag;
    // An empty result from the toolkit read is reported as BadNodeIdUnknown.
    session.client->read({&tag, 1}, {}, values);
    if (!values.empty()) return itemValue(values.front(), item.timestamps, now);
    DataValue gone;
    gone.status = status::BadNodeIdUnknown;
    return gone;
  }
  const SampledNode* node = sub.sampledNode(item.id);
  // Without a sampled entry the read is made on a null NodeId.
  return readAttribute(session, node != nullptr ? node->nodeId : NodeId{}, item.attributeId(),
                       item.timestamps, now);
}

void Server::deleteMonitoredItems(Request& rq) {
  Reader& r = rq.r;
  std::uint32_t subId = r.u32();
  std::size_t count = r.arrayLength(4, settings_.operationLimits.maxMonitoredItemsPerCall);
  std::vector<std::uint32_t> ids;
  for (std::size_t i = 0; i < count && r.ok(); ++i) ids.push_back(r.u32());
  if (!r.ok()) return fault(rq, status::BadDecodingError);
  Session& session = *rq.session;
  auto subIt = session.subscriptions.find(subId);
  if (subIt == session.subscriptions.end()) return fault(rq, status::BadSubscriptionIdInvalid);
  if (ids.empty()) return fault(rq, status::BadNothingToDo);
  Subscription& sub = subIt->second;
  std::vector<StatusCode> results;
  for (auto itemId : ids) {
    MonitoredItem* found = sub.item(itemId);
    if (found == nullptr) {
      results.push_back(status::BadMonitoredItemIdInvalid);
      continue;
    }
    removeMonitoredItem(session, *found);
    results.push_back(status::Good);
  }
  // All marked items are dropped in a single pass after every id has been handled.
  dropRemovedItems(session, sub);
  Writer w;
  writeResults(w, results);
  respond(rq, id::DeleteMonitoredItemsResponse, w.bytes());
}

void Server::processChanges(const Now& now) {
  for (auto& [token, sessionPtr] : sessions_) {
    Session& session = *sessionPtr;
    // Sessions with no client or with no pending changes are skipped without taking a batch.
    if (!session.client || session.client->pendingChanges() == 0) continue;
    // In batches, so the buffer stays small however many tags changed.
    for (;;) {
      changeBuffer_.clear();
      // Batches are taken until takeChanges returns 0, so a single call drains everything pending.
      if (session.client->takeChanges(changeBuffer_, kChangeBatch) == 0) break;
      for (const auto& change : changeBuffer_) {
        // Several items, in any subscription of the session, can watch one tag. They sit next to
        // each other starting at the first entry with that tag.
        auto first = std::lower_bound(session.tagWatches.begin(), session.tagWatches.end(),
                                      TagWatch{change.tag, 0, 0});
        for (auto w = first; w != session.tagWatches.end() && w->tag == change.tag; ++w) {
          auto sub = session.subscriptions.find(w->subscriptionId);
          // Watches whose subscription or item no longer resolves are skipped.
          if (sub == session.subscriptions.end()) continue;
          MonitoredItem* item = sub->second.item(w->itemId);
          if (item == nullptr) continue;
          enqueue(sub->second, *item, itemValue(change, item->timestamps, now));
        }
      }
    }
  }
}

void Server::sampleItems(Session& session, Subscription& sub, const Now& now) {
  for (auto& node : sub.sampled) {
    // itemVisits_ counts every entry walked, including the disabled and not-yet-due ones.
    ++itemVisits_;
    MonitoredItem* item = sub.item(node.itemId);
    if (item == nullptr) continue;
    if (item->mode == kModeDisabled || now.ms < node.nextSampleMs) continue;
    // The next sample is scheduled from now, not from the missed due time, so a late tick does not
    // produce a burst. For example, interval 100, due 1000 and a tick at 1050 give the next sample
    // at 1150.
    node.nextSampleMs = now.ms + static_cast<std::int64_t>(item->samplingInterval);
    enqueue(sub, *item,
            readAttribute(session, node.nodeId, item->attributeId(), item->timestamps, now));
  }
}

}  // namespace kelm::opcua
