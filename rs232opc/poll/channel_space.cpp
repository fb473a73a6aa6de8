/*
 * Builds eight channel records with their tags for each served port from the settings, registers
 * those tags with the OPC service, and answers the toolkit's write and subscribe callbacks against
 * them. The poll threads pass answers in through apply or markNotConnected and then publish the
 * channel's whole tag block, to a set publisher or otherwise to the service cache. Every change to
 * the records happens under the shared lock passed in: the callbacks take it themselves, while
 * apply, markNotConnected and publish expect the caller to hold it. write and subscribe find tags
 * only through byHandle_, which addTags fills, so addTags must run first.
 */
#include "rs232opc/poll/channel_space.h"

#include <chrono>

namespace kelm::rs232 {
namespace {

// write sets lastWrite this far in the past, so the poller's repeat check passes at the next DV306
// attempt instead of a full period later.
constexpr std::chrono::milliseconds kWriteRepeat{10000};

// Any nonzero reading makes a Boolean tag true; every other kind is held as a double.
Variant valueOf(TagKind kind, double v) {
  return kind == TagKind::Boolean ? Variant::boolean(v != 0.0) : Variant::r8(v);
}

}  // namespace

std::string wrongTypeText(int port, int channel, int type) {
  // A type outside the list has no name of its own.
  return "Ошибочный тип канала: Линия " + std::to_string(port) + " ? Канал " +
         std::to_string(channel) + " Тип " + std::to_string(type);
}

ChannelSpace::ChannelSpace(const Settings& settings, const std::vector<int>& ports,
                           std::mutex& lock, sysobj::Clock& clock)
    : lock_(lock), clock_(clock) {
  for (int number : ports) {
    // Numbers outside 1..kPortCount are dropped without a message. A duplicate number reaches the
    // same map entry and builds it again.
    if (number < 1 || number > kPortCount) continue;
    auto& records = ports_[number];
    const PortSettings& ps = settings.ports[static_cast<std::size_t>(number - 1)];
    for (int c = 0; c < kChannelsPerPort; ++c) {
      ChannelRecord& r = records[static_cast<std::size_t>(c)];
      r.port = number;
      r.channel = c;
      r.settings = ps.channels[static_cast<std::size_t>(c)];
      r.type = channelType(r.settings.type);
      // An unknown code leaves type null, so the channel gets no tags and the poller skips it. The
      // message gives the channel 1-based.
      if (!r.type) {
        wrongTypes_.push_back(wrongTypeText(number, c + 1, r.settings.type));
        continue;
      }
      // A known type of family None marks an unused channel, which gets no tags and no message.
      if (r.type->family == Family::None) {
        r.type = nullptr;
        continue;
      }
      // Set D starts bad until a first answer arrives; every other set starts good. All values
      // start at zero (the test shows type 8 starting bad).
      const opc::Quality initial = r.type->tags == TagSet::D ? opc::kQualityBad : opc::kQualityGood;
      // The tags keep the order tagDefinitions gives. write relies on this order when it casts a
      // tag's index to Dv306Tag.
      for (TagDefinition& d : tagDefinitions(r.type->tags)) {
        TagRecord t;
        t.value = valueOf(d.kind, 0);
        t.quality = initial;
        t.definition = std::move(d);
        r.tags.push_back(std::move(t));
      }
    }
  }
}

std::size_t ChannelSpace::tagCount() const {
  std::size_t n = 0;
  for (const auto& [number, records] : ports_) {
    for (const ChannelRecord& r : records) n += r.tags.size();
  }
  return n;
}

bool ChannelSpace::addTags(opc::Service& service) {
  std::lock_guard guard(lock_);
  // Kept so that publish can fall back to the service cache when no publisher is set.
  service_ = &service;
  for (auto& [number, records] : ports_) {
    for (ChannelRecord& r : records) {
      if (!r.type) continue;
      for (std::size_t i = 0; i < r.tags.size(); ++i) {
        TagRecord& t = r.tags[i];
        const std::string id = itemId(number, *r.type, r.channel + 1, t.definition.name);
        const unsigned access = t.definition.writable ? opc::kAccessReadWrite : opc::kAccessRead;
        // Stops at the first tag the service refuses. Tags added before it stay registered and in
        // byHandle_.
        if (opc::loAddRealTag(service, &t.handle, id, access, t.value, t.quality) != 0)
          return false;
        // The record pointer stays valid because std::map nodes and the arrays inside them never
        // move once built.
        byHandle_[t.handle] = {&r, i};
      }
    }
  }
  return true;
}

std::span<ChannelRecord> ChannelSpace::port(int number) {
  const auto it = ports_.find(number);
  if (it == ports_.end()) return {};
  return it->second;
}

int ChannelSpace::write(const opc::CallContext&, std::span<const opc::TagIndex> tags,
                        std::span<const Variant> values, std::span<HRESULT> errors, HRESULT&) {
  std::lock_guard guard(lock_);
  for (std::size_t i = 0; i < tags.size(); ++i) {
    const auto it = byHandle_.find(tags[i]);
    // An unknown handle, an untyped record, a family other than DV306 and a read-only tag each
    // give OPC_E_BADRIGHTS. The other entries of the same call are still handled.
    if (it == byHandle_.end() || !it->second.record->type ||
        it->second.record->type->family != Family::Dv306 ||
        !it->second.record->tags[it->second.tag].definition.writable) {
      errors[i] = opc::OPC_E_BADRIGHTS;
      continue;
    }
    ChannelRecord& r = *it->second.record;
    // This snapshot lets the loop below find the bytes the write changed.
    const WriteFrame before = r.frame;
    errors[i] = applyWrite(r.frame, static_cast<Dv306Tag>(it->second.tag), values[i]);
    // A failed value (the test shows DISP_E_OVERFLOW) marks no byte and sets no pending write.
    if (!succeeded(errors[i])) continue;
    // Only bytes that actually changed are held, so writing the current value holds nothing.
    for (std::size_t b = 0; b < r.frame.size(); ++b) {
      if (r.frame[b] != before[b]) r.clientBytes[b] = true;
    }
    // The written bytes are held against the reads' refreshing until the
    // instrument accepted a frame carrying them.
    r.writePending = true;
    r.lastWrite = clock_.now() - kWriteRepeat;
  }
  return opc::kWriteDone;
}

void ChannelSpace::subscribe(const opc::CallContext&, int count,
                             std::span<const opc::TagIndex> tags) {
  std::lock_guard guard(lock_);
  // A record may be listed more than once. Recomputing its flag again gives the same result.
  std::vector<ChannelRecord*> touched;
  for (opc::TagIndex tag : tags) {
    const auto it = byHandle_.find(tag);
    if (it == byHandle_.end()) continue;
    // The sign of count decides: a positive count subscribes, and zero or a negative count
    // unsubscribes (the test uses -1 and -2).
    it->second.record->tags[it->second.tag].subscribed = count > 0;
    touched.push_back(it->second.record);
  }
  // The flag is recomputed from all of the channel's tags, so it stays true while any one tag is
  // still watched.
  for (ChannelRecord* r : touched) {
    r->anySubscribed = false;
    for (const TagRecord& t : r->tags) r->anySubscribed = r->anySubscribed || t.subscribed;
  }
}

void ChannelSpace::apply(ChannelRecord& record, std::span<const TagUpdate> updates) {
  const FileTime now = fileTimeNow();
  // Updates are matched to tags by position, and extra entries on either side are ignored. A
  // missing value or quality keeps the old one, but every matched tag gets the new time.
  for (std::size_t i = 0; i < updates.size() && i < record.tags.size(); ++i) {
    TagRecord& t = record.tags[i];
    if (updates[i].value) t.value = valueOf(t.definition.kind, *updates[i].value);
    if (updates[i].quality) t.quality = *updates[i].quality;
    t.time = now;
  }
}

void ChannelSpace::markNotConnected(ChannelRecord& record) {
  const FileTime now = fileTimeNow();
  // Values are kept; only quality and time change, as the test checks.
  for (TagRecord& t : record.tags) {
    t.quality = opc::kQualityNotConnected;
    t.time = now;
  }
}

void ChannelSpace::publish(const ChannelRecord& record) {
  std::vector<opc::TagValue> block;
  block.reserve(record.tags.size());
  // Each tag goes out with S_OK and its current value, time and quality.
  for (const TagRecord& t : record.tags) {
    block.push_back({t.value, t.time, S_OK, t.quality, t.handle});
  }
  // A set publisher wins over the service; with neither, nothing is sent.
  if (publisher_) {
    publisher_(block);
  } else if (service_) {
    opc::loCacheUpdate(*service_, block, fileTimeNow());
  }
}

}  // namespace kelm::rs232
