/*
 * Implements a COM-style class factory that creates OPC clients from a shared service and counts
 * server references. CreateInstance, LockServer and each client's release callback raise and lower
 * serverCount_, and also processReferences_ when out of process. When either count drops to zero,
 * running_ becomes false and onStopped_ is called. Shared fields are touched only under lock_, and
 * onStopped_ runs after lock_ is released.
 */
#include "opcframe/frame/class_factory.h"

namespace kelm::opcframe {

myClassFactory::myClassFactory(const ServerProfile& profile, std::shared_ptr<log::Log> log,
                               std::function<void()> onStopped)
    : profile_(profile), log_(std::move(log)), onStopped_(std::move(onStopped)) {}

// CreateInstance copies this pointer under lock_, so a replacement does not affect a creation
// already past that point.
void myClassFactory::setService(std::shared_ptr<opc::Service> service) {
  std::lock_guard lock(lock_);
  service_ = std::move(service);
}

HRESULT myClassFactory::QueryInterface(opc::InterfaceId iid, opc::ClassFactory** result) {
  if (result == nullptr) return E_INVALIDARG;
  // Only IUnknown and IClassFactory are answered, both by this object, which gains a reference for
  // the caller.
  if (iid == opc::InterfaceId::IUnknown || iid == opc::InterfaceId::IClassFactory) {
    *result = this;
    AddRef();
    log_->write(log::kDebug, "myClassFactory::QueryInterface() Ok");
    return S_OK;
  }
  *result = nullptr;
  log_->write(log::kDebug, "myClassFactory::QueryInterface() Failed");
  return opc::E_NOINTERFACE;
}

HRESULT myClassFactory::CreateInstance(const void* outer, opc::InterfaceId iid,
                                       const opc::CallContext& caller,
                                       std::shared_ptr<opc::Client>* result) {
  // Logging and numbering happen before the arguments are checked, so a call rejected just below
  // still uses up a client number. For example, the third numbered call from user op gets the
  // argument "#3 op".
  const std::string user = caller.userName.empty() ? "{unknown}" : caller.userName;
  std::string argument = user;
  if (profile_.numberClients) {
    const long number = ++clientNumber_;
    log_->write(log::kInfo, "USER:#%ld <%s>", number, user.c_str());
    argument = "#" + std::to_string(number) + " " + user;
  } else {
    log_->write(log::kInfo, "USER:<%s>", user.c_str());
  }
  if (result == nullptr) return E_INVALIDARG;
  *result = nullptr;
  // Aggregation is allowed only when IUnknown is requested.
  if (outer != nullptr && iid != opc::InterfaceId::IUnknown) return opc::CLASS_E_NOAGGREGATION;

  // Each failing path below removes this reference again. On success it is held until
  // releaseCallback removes it.
  addServerReference();
  std::shared_ptr<opc::Service> service;
  bool stopped = false;
  {
    std::lock_guard lock(lock_);
    // Only an out-of-process server refuses clients once it has stopped.
    stopped = outOfProcess_ && !running_;
    service = service_;
  }
  if (stopped) {
    log_->write(log::kWarning, "myClassFactory:: Server already finished");
    removeServerReference();
    return E_FAIL;
  }

  std::shared_ptr<opc::Client> client;
  // Without a service, rc is -1 and the call fails like a failed creation. The callback captures
  // this, so the factory must outlive every client it creates, and it captures argument by value.
  const int rc =
      service
          ? opc::loClientCreate_agg(
                *service, outer, &client, profile_.vendor,
                [this, argument](const opc::ClientInfo& info) { releaseCallback(info, argument); },
                caller)
          : -1;
  if (rc != 0) {
    removeServerReference();
    log_->write(log::kError, "myClassFactory::loClientCreate_agg() failed");
    return profile_.clientCreateFailure;
  }
  // An aggregated client is returned as is. Otherwise the requested interface must be available.
  if (outer == nullptr) {
    const HRESULT hr = client->QueryInterface(iid);
    if (!succeeded(hr)) {
      log_->write(log::kError, "myClassFactory::loClient QueryInterface() failed");
      client->release();  // the client's only reference goes: it is released
      return hr;
    }
  }
  client->setState(opc::ClientState::Running, kClientReason);
  log_->write(log::kInfo, "myClassFactory::server_count = %ld", serverCount());
  *result = std::move(client);
  return S_OK;
}

// Each LockServer(true) counts like a live client, and each LockServer(false) removes one
// reference.
HRESULT myClassFactory::LockServer(bool lock) {
  log_->write(log::kInfo, "myClassFactory::LockServer(%d)", lock ? 1 : 0);
  if (lock) {
    addServerReference();
  } else {
    removeServerReference();
  }
  return S_OK;
}

void myClassFactory::setOutOfProcess(bool outOfProcess) {
  std::lock_guard lock(lock_);
  outOfProcess_ = outOfProcess;
}

void myClassFactory::setRunning(bool running) {
  std::lock_guard lock(lock_);
  running_ = running;
}

bool myClassFactory::running() const {
  std::lock_guard lock(lock_);
  return running_;
}

long myClassFactory::serverCount() const {
  std::lock_guard lock(lock_);
  return serverCount_;
}

void myClassFactory::addServerReference() {
  std::lock_guard lock(lock_);
  // processReferences_ is counted only while out of process, while serverCount_ is always counted.
  if (outOfProcess_) ++processReferences_;
  ++serverCount_;
}

void myClassFactory::removeServerReference() {
  bool stopped = false;
  {
    std::lock_guard lock(lock_);
    // When the process count reaches zero, running_ becomes false even if serverCount_ is still
    // above zero.
    if (outOfProcess_ && processReferences_ > 0 && --processReferences_ == 0) running_ = false;
    // An unmatched release (LockServer(FALSE) with no lock) must not drive
    // the count below zero and mask the next client.
    if (serverCount_ > 0 && --serverCount_ == 0) running_ = false;
    // stopped reflects running_, not the drop to zero, so onStopped_ runs on every removal made
    // while running_ is false.
    stopped = !running_;
  }
  if (stopped && onStopped_) onStopped_();
}

void myClassFactory::releaseCallback(const opc::ClientInfo& client, const std::string& argument) {
  (void)client;
  // The count is logged before and after the removal, so both values appear in the log.
  log_->write(log::kInfo, "a_server_finished(%lu)...", static_cast<unsigned long>(serverCount()));
  removeServerReference();
  log_->write(log::kInfo, "a_server_finished(%lu) USERID=<%s>",
              static_cast<unsigned long>(serverCount()), argument.c_str());
}

}  // namespace kelm::opcframe
