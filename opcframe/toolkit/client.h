#pragma once
// The client side of the toolkit, in process: what one connected OPC client
// (an OPC UA session) does with the service. A client is made by the server's
// class factory (ClassFactory::CreateInstance, which calls loClientCreate_agg)
// and lives until release(); the service then calls the release callback the
// factory gave, which is how the server counts its clients.
//
// Changes: a client hears about cache updates of the tags it has active,
// without polling. Each update marks the tag in the client's change set (one
// entry per tag however often it changed) and, when the set was empty, calls
// the change listener once; the client then drains the set with
// takeChanges(). The listener runs on the updating thread with no lock held
// and should only wake the client's own thread.
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "opcframe/toolkit/toolkit.h"

namespace kelm::opc {

// What the server tells clients about itself.
struct Vendor {
  int major = 0;
  int minor = 0;
  int build = 0;
  std::string text;
};

enum class ClientState { Initializing, Running, Shutdown };

struct ClientInfo {
  std::uint64_t id = 0;
  std::string userName;
};

// Called once per client, after the client is gone, on the releasing thread.
using ReleaseCallback = std::function<void(const ClientInfo&)>;

// Interfaces a caller may ask of the class factory and of a client.
enum class InterfaceId { IUnknown, IClassFactory, IOPCServer, IOPCBrowseServerAddressSpace, Other };

struct ItemInfo {
  TagIndex tag = 0;
  std::string itemId;  // as the server added it
  unsigned access = 0;
  VarType canonicalType = VT_EMPTY;
  bool hasRange = false;
  double low = 0;
  double high = 0;
};

// One level of the item tree: branches (isItem false, tag 0) and items.
struct BrowseEntry {
  std::string name;    // this level's name
  std::string itemId;  // the full path
  bool isItem = false;
  TagIndex tag = 0;
};

class ClientCore;

class Client {
 public:
  ~Client();  // releases the client if release() was not called
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  std::uint64_t id() const;
  const std::string& userName() const;
  const Vendor& vendor() const;
  char branchSeparator() const;

  // IUnknown and IOPCServer are offered; anything else is E_NOINTERFACE.
  HRESULT QueryInterface(InterfaceId iid) const;

  // The state and the reason text a client is given when the server ends it.
  void setState(ClientState state, std::string reason);
  ClientState state() const;
  std::string reason() const;

  // The levels under a branch ("" is the root), branches first, each group
  // in the order added. OPC_E_UNKNOWNITEMID for a path that is no branch.
  HRESULT browse(std::string_view branch, std::vector<BrowseEntry>& out) const;
  // One page of the same list: at most `max` levels from position `first`;
  // `total` (when given) gets the number of levels under the branch. Costs
  // what the page holds, not what the branch holds.
  HRESULT browse(std::string_view branch, std::size_t first, std::size_t max,
                 std::vector<BrowseEntry>& out, std::size_t* total) const;
  // Whether `branch` names a branch of the item tree, without listing it.
  bool isBranch(std::string_view branch) const;
  // An item by its ID (compared as the driver flags say).
  HRESULT lookup(std::string_view itemId, ItemInfo& out) const;
  HRESULT itemInfo(TagIndex tag, ItemInfo& out) const;

  // Reads the cache. requested[i] is the wanted type (VT_EMPTY: canonical);
  // requested may be empty for all-canonical. out[i] gets value, quality,
  // time stamp and error; an unknown tag gets OPC_E_INVALIDHANDLE and
  // quality bad. S_OK when every item succeeded, S_FALSE otherwise.
  HRESULT read(std::span<const TagIndex> tags, std::span<const VarType> requested,
               std::vector<TagValue>& out);

  // Writes through the server's write callback. errors[i] per item
  // (OPC_E_BADRIGHTS for a read-only tag, OPC_E_INVALIDHANDLE for an unknown
  // one; those never reach the server). S_OK or S_FALSE like read().
  HRESULT write(std::span<const TagIndex> tags, std::span<const Variant> values,
                std::vector<HRESULT>& errors);

  // Activations count per client and per tag: a tag activated twice stays
  // active until deactivated twice. The server hears of a tag when the first
  // activation of any client arrives and when the last one goes. Unknown
  // tags are skipped and make the result S_FALSE.
  HRESULT activate(std::span<const TagIndex> tags);
  HRESULT deactivate(std::span<const TagIndex> tags);

  void setChangeListener(std::function<void()> listener);
  // Moves up to `max` changed records (latest value of each tag, only tags
  // still active) into out (appended). Returns how many were moved.
  std::size_t takeChanges(std::vector<TagValue>& out,
                          std::size_t max = std::numeric_limits<std::size_t>::max());
  std::size_t pendingChanges() const;

  // Ends the client: its activations are withdrawn (reported to the server),
  // then the release callback runs. Further calls fail with OPC_E_SHUTDOWN.
  // Calling it again does nothing.
  void release();

  explicit Client(std::shared_ptr<ClientCore> core);

 private:
  std::shared_ptr<ClientCore> core_;
};

// Creates a client of the service. outer is the aggregating object or null;
// the client starts in ClientState::Initializing. 0 on success; ESHUTDOWN
// when the service was destroyed; EINVAL for a null result.
int loClientCreate_agg(Service& service, const void* outer, std::shared_ptr<Client>* result,
                       const Vendor& vendor, ReleaseCallback release, const CallContext& caller);

// The class object a server offers for its clients (its COM class factory).
// The OPC UA endpoint creates one client per session through it.
class ClassFactory {
 public:
  virtual ~ClassFactory() = default;
  // IUnknown and IClassFactory give the factory; others E_NOINTERFACE and
  // null; a null result E_INVALIDARG.
  virtual HRESULT QueryInterface(InterfaceId iid, ClassFactory** result) = 0;
  // outer non-null asks for aggregation (only with IUnknown).
  virtual HRESULT CreateInstance(const void* outer, InterfaceId iid, const CallContext& caller,
                                 std::shared_ptr<Client>* result) = 0;
  virtual HRESULT LockServer(bool lock) = 0;
};

}  // namespace kelm::opc
