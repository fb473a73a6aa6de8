/*
 * Provides a recording driver and a client factory for the toolkit tests. `Recorder` stores, under
 * its mutex, what the subscribe, write and release callbacks were given. `recordingDriver` wires a
 * `Driver`'s callbacks to a `Recorder`. `makeClient` creates a client through loClientCreate_agg
 * and returns nullptr when creation fails. The `Recorder` must outlive every service and client
 * whose callbacks point to it.
 */
#pragma once
// A service with recording callbacks, shared by the toolkit tests.
#include <mutex>
#include <string>
#include <vector>

#include "opcframe/toolkit/client.h"
#include "opcframe/toolkit/toolkit.h"

namespace kelm::opc::testing {

struct Recorder {
  struct Report {
    int count;
    std::vector<TagIndex> tags;
    std::string user;
  };
  std::mutex mutex;
  std::vector<Report> subscribes;
  std::vector<std::pair<TagIndex, Variant>> writes;
  std::vector<ClientInfo> released;
  // This value is what the write callback returns. The default `kWriteDone` keeps written values
  // out of the cache.
  int writeResult = kWriteDone;

  // The reports are swapped out under the lock, so each report is handed out only once.
  std::vector<Report> takeSubscribes() {
    std::lock_guard lock(mutex);
    return std::exchange(subscribes, {});
  }
};

inline Driver recordingDriver(Recorder& r, unsigned flags = kDriverIgnoreCase) {
  Driver d;
  d.flags = flags;
  // The callback captures `r` by reference, so `r` must live as long as the service can call it.
  d.subscribe = [&r](const CallContext& c, int count, std::span<const TagIndex> tags) {
    std::lock_guard lock(r.mutex);
    r.subscribes.push_back({count, {tags.begin(), tags.end()}, c.userName});
  };
  d.writeTags = [&r](const CallContext&, std::span<const TagIndex> tags,
                     std::span<const Variant> values, std::span<HRESULT>, HRESULT&) {
    std::lock_guard lock(r.mutex);
    // `itemErrors` is left as it came in, which is all S_OK.
    for (std::size_t i = 0; i < tags.size(); ++i) r.writes.emplace_back(tags[i], values[i]);
    return r.writeResult;
  };
  return d;
}

inline std::shared_ptr<Client> makeClient(Service& s, Recorder* r = nullptr,
                                          std::string user = "operator") {
  std::shared_ptr<Client> c;
  ReleaseCallback release;
  // Without a recorder, the release callback stays empty.
  if (r != nullptr) {
    release = [r](const ClientInfo& info) {
      std::lock_guard lock(r->mutex);
      r->released.push_back(info);
    };
  }
  const int rc = loClientCreate_agg(s, nullptr, &c, Vendor{3, 2, 1, "KELM RS485 OPC server"},
                                    std::move(release), CallContext{0, std::move(user)});
  // A failed creation, such as ESHUTDOWN after destroy, yields nullptr rather than a half-made
  // client.
  return rc == 0 ? c : nullptr;
}

}  // namespace kelm::opc::testing
