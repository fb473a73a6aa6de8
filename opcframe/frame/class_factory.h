#pragma once
// The server's class object: makes one toolkit client per connecting OPC
// client and counts them, with LockServer locks, in the server count. When
// the count drops to zero the server stops running and the frame is told to
// end (stop event, quit). Its counters have their own lock; no other lock is
// held while it calls the toolkit.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "opcframe/frame/server_profile.h"
#include "opcframe/toolkit/client.h"
#include "platform/log/log.h"

namespace kelm::opcframe {

class myClassFactory final : public opc::ClassFactory {
 public:
  // onStopped runs (outside the lock) each time a removed reference leaves
  // the server not running: the frame closes its instance lock, sets the
  // stop event and ends its main loop.
  myClassFactory(const ServerProfile& profile, std::shared_ptr<log::Log> log,
                 std::function<void()> onStopped);

  // The service clients are made of; null until the server has one.
  void setService(std::shared_ptr<opc::Service> service);

  HRESULT QueryInterface(opc::InterfaceId iid, opc::ClassFactory** result) override;
  HRESULT CreateInstance(const void* outer, opc::InterfaceId iid, const opc::CallContext& caller,
                         std::shared_ptr<opc::Client>* result) override;
  HRESULT LockServer(bool lock) override;
  // A static object: references are not counted.
  unsigned long AddRef() { return 1; }
  unsigned long Release() { return 1; }

  void setOutOfProcess(bool outOfProcess);
  void setRunning(bool running);
  bool running() const;
  long serverCount() const;

  void addServerReference();
  void removeServerReference();

 private:
  void releaseCallback(const opc::ClientInfo& client, const std::string& argument);

  const ServerProfile& profile_;
  std::shared_ptr<log::Log> log_;
  std::function<void()> onStopped_;

  mutable std::mutex lock_;
  bool outOfProcess_ = false;
  bool running_ = false;
  long serverCount_ = 0;
  long processReferences_ = 0;  // the process reference count COM kept
  std::shared_ptr<opc::Service> service_;

  std::atomic<long> clientNumber_{0};
};

}  // namespace kelm::opcframe
