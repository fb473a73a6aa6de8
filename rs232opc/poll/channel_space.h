#pragma once
// The channel records of every served port with their tags: building the
// item space, the toolkit's write and subscribe callbacks, and handing a
// channel's tag block to the cache. One process-wide lock guards all
// records; the poll threads take it around every decode and marking, the
// callbacks around their whole work.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "opcframe/toolkit/toolkit.h"
#include "platform/sysobj/clock.h"
#include "rs232opc/channels/answer_decode.h"
#include "rs232opc/channels/channel_types.h"
#include "rs232opc/channels/write_frame.h"
#include "rs232opc/settings/port_settings.h"

namespace kelm::rs232 {

struct TagRecord {
  TagDefinition definition;
  opc::TagIndex handle = 0;
  Variant value;
  FileTime time{};
  opc::Quality quality = opc::kQualityGood;
  bool subscribed = false;
};

struct ChannelRecord {
  int port = 0;     // 1..32
  int channel = 0;  // 0..7
  ChannelSettings settings;
  const ChannelType* type = nullptr;  // nullptr: not polled, no tags
  std::vector<TagRecord> tags;
  bool anySubscribed = false;

  // DV306 family.
  bool identified = false;
  bool writePending = false;
  sysobj::Clock::TimePoint lastWrite{};
  WriteFrame frame{};
  std::array<bool, 13> clientBytes{};  // written by a client, not yet accepted
};

// "Ошибочный тип канала: Линия %d %s Канал %d Тип %d".
std::string wrongTypeText(int port, int channel, int type);

class ChannelSpace {
 public:
  // Where a channel's tag block goes; by default the service's cache.
  using Publisher = std::function<void(std::span<const opc::TagValue>)>;

  // Records for the given ports (1..32) as the settings describe them.
  // Channels with a type outside 0..14 get no tags; wrongTypes() names them.
  ChannelSpace(const Settings& settings, const std::vector<int>& ports, std::mutex& lock,
               sysobj::Clock& clock);

  const std::vector<std::string>& wrongTypes() const { return wrongTypes_; }
  std::size_t tagCount() const;

  // Adds every tag to the service (initial values: 0, good; set D bad).
  bool addTags(opc::Service& service);
  void setPublisher(Publisher publisher) { publisher_ = std::move(publisher); }

  // The toolkit's callbacks.
  int write(const opc::CallContext& context, std::span<const opc::TagIndex> tags,
            std::span<const Variant> values, std::span<HRESULT> errors, HRESULT& master);
  void subscribe(const opc::CallContext& context, int count, std::span<const opc::TagIndex> tags);

  // The eight records of a port, nothing for a port not served.
  std::span<ChannelRecord> port(int number);
  std::mutex& lock() { return lock_; }
  sysobj::Clock& clock() { return clock_; }

  // Under lock(): apply an answer's updates, mark "not connected", and hand
  // the channel's whole tag block to the cache.
  void apply(ChannelRecord& record, std::span<const TagUpdate> updates);
  void markNotConnected(ChannelRecord& record);
  void publish(const ChannelRecord& record);

 private:
  struct Where {
    ChannelRecord* record;
    std::size_t tag;
  };

  std::mutex& lock_;
  sysobj::Clock& clock_;
  std::map<int, std::array<ChannelRecord, kChannelsPerPort>> ports_;
  std::map<opc::TagIndex, Where> byHandle_;
  std::vector<std::string> wrongTypes_;
  Publisher publisher_;
  opc::Service* service_ = nullptr;
};

}  // namespace kelm::rs232
