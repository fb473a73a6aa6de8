#pragma once
// The server's item space: one record per item of every configured
// instrument plus "Status/active", the toolkit callbacks that act on them
// (client writes, activations, type conversions), and the state the poll
// threads read from them: pending writes, active items, selected reads.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <unordered_map>
#include <vector>

#include "opcframe/toolkit/toolkit.h"
#include "platform/variant/filetime.h"
#include "platform/variant/variant.h"
#include "rs485opc/tags/item_definitions.h"

namespace kelm::rs485 {

struct ItemRecord {
  Variant value;
  FileTime timestamp;
  HRESULT error = S_OK;
  std::uint16_t quality = 192;
  opc::TagIndex tag = 0;  // 0: the item has no tag (its ID was taken)
  bool active = false;
  bool pendingWrite = false;
};

struct LineConfig {
  int index = 0;  // 0-based: COM1 is 0
  bool listenMode = false;
  std::vector<InstrumentSlot> slots;
};

struct Instrument {
  int lineIndex = 0;
  int slot = 0;
  InstrumentSlot config;
  bool listenMode = false;
  std::vector<ItemSpec> specs;
  std::vector<ItemRecord> items;  // parallel to specs

  // Counter: reads the active items ask for.
  bool readDcnt = false;
  bool readDspd = false;
  bool readDtmr = false;
  // Timer relay: reads asked for and commands waiting to be sent.
  bool readDcur = false;
  bool readDtme = false;
  bool readDprc = false;
  bool sendOpen = false;
  bool sendStop = false;
  bool sendClose = false;
  bool sendSet = false;
  int setTenths = 0;  // set value in tenths of a percent, 0..1000
};

class TagSpace {
 public:
  // Instruments of every line, in line order then slot order; empty slots
  // make nothing.
  explicit TagSpace(const std::vector<LineConfig>& lines);

  // The lock that guards the item records between poll threads and the
  // toolkit callbacks. Hold it while touching instruments().
  std::mutex& sharedLock() const { return lock_; }

  // Instrument items, "Status/active" not counted.
  std::size_t itemCount() const;

  // Adds "Status/active" (unless the frame keeps it) and every instrument's
  // items, storing the tag indices. An ID already taken (tables list some
  // parameters twice) leaves that record without a tag. 0, or the first
  // other failure of the toolkit.
  int addTags(opc::Service& service, bool withStatusItem = true);

  // The toolkit callbacks of this item space.
  opc::Driver driver();

  int write(std::span<const opc::TagIndex> tags, std::span<const Variant> values,
            std::span<HRESULT> itemErrors, HRESULT& masterError);
  void subscribe(int count, std::span<const opc::TagIndex> tags);
  static void convert(std::span<const Variant> source, std::span<const VarType> requested,
                      std::span<Variant> values, std::span<opc::Quality> qualities,
                      std::span<HRESULT> itemErrors, HRESULT& masterError, HRESULT& masterQuality);

  // Polling on or off ("Status/active" written), and whether a client has
  // that item active. Read without the shared lock.
  bool pollingEnabled() const { return pollingEnabled_; }
  void setPollingEnabled(bool on) { pollingEnabled_ = on; }
  bool statusItemActive() const { return statusActive_; }
  opc::TagIndex statusTag() const { return statusTag_; }

  std::vector<Instrument>& instruments() { return instruments_; }
  const std::vector<Instrument>& instruments() const { return instruments_; }

  // Instruments (positions in instruments()) of a line with work from
  // client writes. The caller holds the shared lock.
  const std::set<int>& pendingInstruments(int lineIndex) const;
  std::set<int> takePendingInstruments(int lineIndex);
  // Takes one instrument out of its line's pending set (its poll begins).
  void removePending(int lineIndex, int instrument);

  // The cache records of an instrument's items that have a tag.
  std::vector<opc::TagValue> cacheRecords(const Instrument& instrument) const;

  // Where a tag lives: instrument position and item position, or nullptr.
  const std::pair<int, int>* findTag(opc::TagIndex tag) const;

 private:
  void writeItem(Instrument& instrument, int item, const Variant& value);
  static void updateReadSelection(Instrument& instrument);

  mutable std::mutex lock_;
  std::vector<Instrument> instruments_;
  std::map<int, std::set<int>> pending_;
  std::unordered_map<opc::TagIndex, std::pair<int, int>> byTag_;
  opc::TagIndex statusTag_ = 0;
  std::atomic<bool> pollingEnabled_{true};
  std::atomic<bool> statusActive_{false};
};

}  // namespace kelm::rs485
