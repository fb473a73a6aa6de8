#pragma once
// A toolkit service with items of every VARIANT type and of every bad
// quality, and a class factory that counts its clients the way the server
// frame does (the last one leaving ends server mode), for the server tests,
// the fuzz target, the benchmarks and the end-to-end test server.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "opcframe/toolkit/client.h"
#include "opcframe/toolkit/toolkit.h"

namespace kelm::opcua::testing {

class CountingFactory : public opc::ClassFactory {
 public:
  explicit CountingFactory(std::shared_ptr<opc::Service> service) : service_(std::move(service)) {}

  HRESULT QueryInterface(opc::InterfaceId iid, opc::ClassFactory** result) override {
    if (result == nullptr) return E_INVALIDARG;
    bool mine = iid == opc::InterfaceId::IUnknown || iid == opc::InterfaceId::IClassFactory;
    *result = mine ? this : nullptr;
    return mine ? S_OK : opc::E_NOINTERFACE;
  }

  HRESULT CreateInstance(const void*, opc::InterfaceId, const opc::CallContext& caller,
                         std::shared_ptr<opc::Client>* result) override {
    {
      std::lock_guard lock(mutex_);
      if (ended_) return E_FAIL;
      ++count_;
      ++created_;
    }
    int rc = opc::loClientCreate_agg(
        *service_, nullptr, result, opc::Vendor{0, 1, 0, "KELM test OPC server"},
        [this](const opc::ClientInfo&) { removeReference(); }, caller);
    if (rc != 0) {
      removeReference();
      return E_FAIL;
    }
    (*result)->setState(opc::ClientState::Running, "Finished by client");
    return S_OK;
  }

  HRESULT LockServer(bool lock) override {
    if (lock) {
      std::lock_guard guard(mutex_);
      ++count_;
    } else {
      removeReference();
    }
    return S_OK;
  }

  long count() const {
    std::lock_guard lock(mutex_);
    return count_;
  }
  long created() const {
    std::lock_guard lock(mutex_);
    return created_;
  }
  bool ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
  }
  std::function<void()> onEnded;

 private:
  void removeReference() {
    bool endedNow = false;
    {
      std::lock_guard lock(mutex_);
      if (--count_ == 0 && !ended_) ended_ = endedNow = true;
    }
    if (endedNow && onEnded) onEnded();
  }

  std::shared_ptr<opc::Service> service_;
  mutable std::mutex mutex_;
  long count_ = 0;
  long created_ = 0;
  bool ended_ = false;
};

struct DemoItem {
  const char* id;
  kelm::Variant value;
  unsigned access;
  opc::Quality quality;
};

// Items of every canonical type (read-write), read-only ones, and one item
// per bad quality (the value kept).
std::vector<DemoItem> demoItems();

struct Toolkit {
  std::shared_ptr<opc::Service> service;
  std::unique_ptr<CountingFactory> factory;
  std::mutex mutex;
  std::vector<std::pair<opc::TagIndex, kelm::Variant>> writes;
  std::vector<std::pair<int, std::vector<opc::TagIndex>>> subscribes;
  std::vector<opc::TagIndex> tags;  // in the order of demoItems(), then extra items
};

// Creates the service with the demo items and `extraItems` more
// ("Bulk/Item%06d", VT_R8). Written values go to the cache with good
// quality, as a server's poll thread would store them after the write.
std::unique_ptr<Toolkit> makeToolkit(std::size_t extraItems = 0);

}  // namespace kelm::opcua::testing
