#pragma once
// The OPC toolkit: one service per server process holds the item space (tags
// with their IDs, access rights and canonical types) and the cache of their
// values, and calls back into the server when clients write, activate or
// deactivate items, or read values in another type. The server feeds the
// cache from its poll threads with loCacheUpdate; clients (client.h) see
// what is in the cache.
//
// Every function here may be called from any thread. Callbacks arrive on the
// calling client's thread with no toolkit lock held, so the server may take
// its own locks inside them; the one exception is that subscribe reports are
// delivered one at a time, in the order the activations happened.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/variant/filetime.h"
#include "platform/variant/variant.h"

namespace kelm::opc {

// The index of a tag in its service; 0 is never a valid index.
using TagIndex = std::uint32_t;
using Quality = std::uint16_t;

// OPC DA quality words.
inline constexpr Quality kQualityBad = 0;
inline constexpr Quality kQualityConfigError = 4;
inline constexpr Quality kQualityNotConnected = 8;
inline constexpr Quality kQualityDeviceFailure = 12;
inline constexpr Quality kQualitySensorFailure = 16;
inline constexpr Quality kQualityLastKnown = 20;
inline constexpr Quality kQualityCommFailure = 24;
inline constexpr Quality kQualityOutOfService = 28;
inline constexpr Quality kQualityGood = 192;

// Access rights of a tag: 1 read-only, 3 read-write.
inline constexpr unsigned kAccessRead = 1;
inline constexpr unsigned kAccessWrite = 2;
inline constexpr unsigned kAccessReadWrite = kAccessRead | kAccessWrite;

// Result codes clients see besides the Automation ones of variant.h.
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
inline constexpr HRESULT OPC_E_INVALIDHANDLE = static_cast<HRESULT>(0xC0040001u);
inline constexpr HRESULT OPC_E_BADTYPE = static_cast<HRESULT>(0xC0040004u);
inline constexpr HRESULT OPC_E_BADRIGHTS = static_cast<HRESULT>(0xC0040006u);
inline constexpr HRESULT OPC_E_UNKNOWNITEMID = static_cast<HRESULT>(0xC0040007u);
inline constexpr HRESULT OPC_E_INVALIDITEMID = static_cast<HRESULT>(0xC0040008u);
inline constexpr HRESULT OPC_E_SHUTDOWN = static_cast<HRESULT>(0x80040200u);  // service gone

// Driver flag: item IDs are compared without regard to case.
inline constexpr unsigned kDriverIgnoreCase = 0x80;

// Write callback results: the server handled the writes itself, or the
// toolkit should store the written values in the cache (good quality, now).
inline constexpr int kWriteToCache = 0;
inline constexpr int kWriteDone = 1;

// Who is calling: the client that caused a callback.
struct CallContext {
  std::uint64_t clientId = 0;
  std::string userName;  // empty when the client gave none
};

// One record of the cache, as the server stores it and clients read it.
struct TagValue {
  Variant value;
  FileTime timestamp;
  HRESULT error = S_OK;
  Quality quality = kQualityBad;
  TagIndex tag = 0;
};

// write(context, tags, values, itemErrors, masterError): itemErrors comes in
// filled with S_OK; returns kWriteDone or kWriteToCache.
using WriteCallback = std::function<int(const CallContext&, std::span<const TagIndex> tags,
                                        std::span<const Variant> values,
                                        std::span<HRESULT> itemErrors, HRESULT& masterError)>;

// subscribe(context, count, tags): count > 0 when the tags became active,
// count < 0 when they became inactive; tags.size() == |count|.
using SubscribeCallback =
    std::function<void(const CallContext&, int count, std::span<const TagIndex> tags)>;

// convert(context, tags, source, requested, values, qualities, itemErrors,
// masterError, masterQuality): for each tag convert source[i] (the cached
// value) to requested[i] (VT_EMPTY: keep the cached type) into values[i].
// qualities come in as cached, itemErrors as S_OK; on a failure the server
// sets the item's error and quality and may set the master codes to 1.
using ConvertCallback = std::function<void(
    const CallContext&, std::span<const TagIndex> tags, std::span<const Variant> source,
    std::span<const VarType> requested, std::span<Variant> values, std::span<Quality> qualities,
    std::span<HRESULT> itemErrors, HRESULT& masterError, HRESULT& masterQuality)>;

// The driver record given to loCreate. A missing callback means: writes go
// straight to the cache, activations are not reported, and reads convert
// with changeType.
struct Driver {
  std::chrono::milliseconds refreshRate{100};
  unsigned flags = 0;  // kDriverIgnoreCase
  char branchSeparator = '/';
  WriteCallback writeTags;
  SubscribeCallback subscribe;
  ConvertCallback convertTags;
};

class Service;  // opaque; lives until loServiceDestroy and the last client

// Creates a service for at most tagCapacity tags. 0 on success (service set),
// otherwise an errno value: EINVAL for a zero capacity or separator.
int loCreate(std::shared_ptr<Service>& service, const Driver& driver, std::size_t tagCapacity);

// Adds a tag. itemId is a path of names joined by the branch separator;
// access is kAccessRead or kAccessReadWrite; the initial value's type is the
// tag's canonical type, and it enters the cache with initialQuality and the
// current time. 0 on success with *index set; EEXIST when the ID is taken
// (without regard to case under kDriverIgnoreCase), ENOSPC when the capacity
// is used up, EINVAL for an empty ID or an empty level, ESHUTDOWN after
// loServiceDestroy.
int loAddRealTag(Service& service, TagIndex* index, std::string_view itemId, unsigned access,
                 const Variant& initial, Quality initialQuality = kQualityGood);
// The same with an analog range (EU low and high) clients can read.
int loAddRealTag_a(Service& service, TagIndex* index, std::string_view itemId, unsigned access,
                   const Variant& initial, double low, double high,
                   Quality initialQuality = kQualityGood);

// Stores records in the cache; a record whose time stamp is 0 gets `now`.
// Clients that have a record's tag active learn of the change. 0 on success;
// EINVAL when some record names an unknown tag (the others are stored).
int loCacheUpdate(Service& service, std::span<const TagValue> records, FileTime now);

// Destroys the service: clients still connected are shut down (their calls
// fail with OPC_E_SHUTDOWN from now on and their change listeners are told),
// no callback runs after this returns, and no release callback is called for
// the clients it shut down. 0 on success; EDEADLK when called from inside
// one of the service's callbacks; EALREADY when already destroyed.
int loServiceDestroy(Service& service);

// The number of tags, clients; for logs and status items.
std::size_t loTagCount(const Service& service);
std::size_t loClientCount(const Service& service);

}  // namespace kelm::opc
