// Attribute service set: Read and Write, over namespace-0 nodes and the
// toolkit's items.
#include <cmath>

#include "opcua/encoding/ids.h"
#include "opcua/encoding/status.h"
#include "opcua/server/item_mapping.h"
#include "opcua/server/item_nodes.h"
#include "opcua/server/request.h"

namespace kelm::opcua {

namespace {

// Returned as the fault of the whole Read when maxAge is negative or NaN.
constexpr StatusCode kBadMaxAgeInvalid = 0x80700000;
// Bits of the AccessLevel byte: 1 lets a client read and 2 lets it write. For items, readAttribute
// maps the toolkit's own flags onto these bits.
constexpr std::uint8_t kAccessRead = 1;
constexpr std::uint8_t kAccessWrite = 2;

// Wraps a value as a DataValue with hasValue set and the status left at its default. The time
// stamps stay unset until stamp fills them.
DataValue good(Variant v) {
  DataValue d;
  d.hasValue = true;
  d.value = std::move(v);
  return d;
}

// A DataValue that carries only a status and no value. It serves both as one node's result and as
// a whole result.
DataValue bad(StatusCode s) {
  DataValue d;
  d.status = s;
  return d;
}

// Attributes every node has.
bool commonAttribute(AttributeId a, const NodeId& nodeId, NodeClass cls,
                     const QualifiedName& browseName, const std::string& displayName,
                     DataValue& out) {
  // Answers the seven attributes that nodes of every class share and returns false for any other,
  // so callers fall through to the attributes of the class. Description is an empty localized
  // text. The write masks are 0 because write refuses every attribute except an item's Value.
  switch (a) {
    case AttributeId::NodeId:
      out = good(Variant::nodeId(nodeId));
      return true;
    case AttributeId::NodeClass:
      out = good(Variant::int32(static_cast<std::int32_t>(cls)));
      return true;
    case AttributeId::BrowseName:
      out = good(Variant::qualifiedName(browseName));
      return true;
    case AttributeId::DisplayName:
      out = good(Variant::localizedText({"", displayName}));
      return true;
    case AttributeId::Description:
      out = good(Variant::localizedText({}));
      return true;
    case AttributeId::WriteMask:
    case AttributeId::UserWriteMask:
      out = good(Variant::uint32(0));
      return true;
    default:
      return false;
  }
}

// `timestamps` is TimestampsToReturn: 0 is source only, 1 is server only, 2 is both and 3 is
// neither. A time left out is zeroed. For example, timestamps=1 gives sourceTimestamp 0 and
// serverTimestamp `server`.
void stamp(DataValue& d, std::uint32_t timestamps, DateTime source, DateTime server) {
  d.sourceTimestamp = (timestamps == 0 || timestamps == 2) ? source : 0;
  d.serverTimestamp = (timestamps == 1 || timestamps == 2) ? server : 0;
}

// An empty UInt32 array. It is the ArrayDimensions answer for nodes whose ValueRank is -1 or that
// have no dimensions.
Variant emptyUInt32Array() {
  return {BuiltinType::UInt32, true, {}, {}};
}

}  // namespace

// Gives an item only when the id carries an item path and the session's toolkit client finds that
// path. Anything else gives nullopt, so callers check for branches themselves.
std::optional<opc::ItemInfo> Server::lookupItem(Session& session, const NodeId& nodeId) {
  std::string_view path;
  if (!itemPathOf(nodeId, path)) return std::nullopt;
  opc::ItemInfo info;
  if (!succeeded(session.client->lookup(path, info))) return std::nullopt;
  return info;
}

// Answers item-namespace ids through the session's toolkit client and all other ids from the
// address space. For an item, the browse name is the last level of the path, split at the client's
// branch separator, and it doubles as the display name. For example, with separator '.', the path
// "Line1.Tank.Level" gives "Level".
DataValue Server::readAttribute(Session& session, const NodeId& nodeId, AttributeId attribute,
                                std::uint32_t timestamps, const Now& now) {
  DataValue out;
  std::string_view path;
  if (itemPathOf(nodeId, path)) {
    char separator = session.client->branchSeparator();
    QualifiedName browseName{kItemNamespace, std::string(lastLevel(path, separator))};
    if (auto info = lookupItem(session, nodeId)) {
      if (commonAttribute(attribute, nodeId, NodeClass::Variable, browseName, browseName.name, out))
        return out;
      // Translates the toolkit's read and write flags into the UA bits. For example, an item
      // marked only writable gets 2.
      std::uint8_t access =
          static_cast<std::uint8_t>(((info->access & opc::kAccessRead) ? kAccessRead : 0) |
                                    ((info->access & opc::kAccessWrite) ? kAccessWrite : 0));
      switch (attribute) {
        case AttributeId::Value: {
          std::vector<opc::TagValue> values;
          opc::TagIndex tag = info->tag;
          // A read of one tag. Read collects its item Values into one batched client call, so this
          // path serves other callers of readAttribute.
          session.client->read({&tag, 1}, {}, values);
          // When the client returns nothing for the tag, the node is reported as unknown rather
          // than given an empty value.
          if (values.empty()) return bad(status::BadNodeIdUnknown);
          const auto& v = values.front();
          // hasValue follows whether the toolkit gave a value, and the status comes separately
          // from its error and quality, so the two are set independently.
          out.hasValue = !v.value.isEmpty();
          out.value = toUaVariant(v.value);
          out.status = statusOfItemRead(v.error, v.quality);
          // The source time is the toolkit's timestamp ticks, taken as a UA DateTime without
          // conversion. The server time is the request's clock.
          stamp(out, timestamps, static_cast<DateTime>(v.timestamp.ticks), now.utc);
          return out;
        }
        case AttributeId::DataType:
          return good(Variant::nodeId(dataTypeOf(info->canonicalType)));
        case AttributeId::ValueRank:
          // Items are always exposed as scalars.
          return good(Variant::int32(-1));
        case AttributeId::ArrayDimensions:
          return good(emptyUInt32Array());
        case AttributeId::AccessLevel:
          return good(Variant::byte(access));
        case AttributeId::UserAccessLevel:
          // Only a session with the Write role sees the write bit. Other sessions get AccessLevel
          // with bit 2 cleared, so for example 3 becomes 1.
          return good(Variant::byte(session.role == users::Role::Write
                                        ? access
                                        : static_cast<std::uint8_t>(access & ~kAccessWrite)));
        case AttributeId::AccessLevelEx:
          return good(Variant::uint32(access));
        case AttributeId::MinimumSamplingInterval:
          // The configured minimum sampling interval, in milliseconds, applies to every item
          // alike.
          return good(Variant::dbl(settings_.minSamplingIntervalMs));
        case AttributeId::Historizing:
          return good(Variant::boolean(false));
        default:
          return bad(status::BadAttributeIdInvalid);
      }
    }
    // A path that the client does not resolve as an item may still be a branch. A branch is
    // exposed as an Object with only the common attributes and EventNotifier.
    if (isBranch(*session.client, path)) {
      if (commonAttribute(attribute, nodeId, NodeClass::Object, browseName, browseName.name, out))
        return out;
      if (attribute == AttributeId::EventNotifier) return good(Variant::byte(0));
      return bad(status::BadAttributeIdInvalid);
    }
    // An item-namespace id that is neither an item nor a branch.
    return bad(status::BadNodeIdUnknown);
  }

  const Node* node = addressSpace_.find(nodeId);
  if (node == nullptr) return bad(status::BadNodeIdUnknown);
  if (commonAttribute(attribute, nodeId, node->nodeClass, node->browseName, node->displayName, out))
    return out;
  bool isVariable = node->nodeClass == NodeClass::Variable;
  bool isVariableType = node->nodeClass == NodeClass::VariableType;
  bool isType = node->nodeClass == NodeClass::ObjectType || isVariableType ||
                node->nodeClass == NodeClass::DataType ||
                node->nodeClass == NodeClass::ReferenceType;
  switch (attribute) {
    case AttributeId::Value:
      if (isVariable) {
        Variant value;
        // Values computed by the server, such as the current time and the server status, take
        // precedence. Any other variable returns the value the address space was built with.
        if (!addressSpace_.dynamicValue(nodeId, now.utc, value)) value = node->value;
        out = good(std::move(value));
        // Both time stamps are the read time, since these values have no source clock of their
        // own.
        stamp(out, timestamps, now.utc, now.utc);
        return out;
      }
      // A VariableType answers Value with an empty variant.
      if (isVariableType) return good({});
      break;
    case AttributeId::DataType:
      if (isVariable) return good(Variant::nodeId(node->dataType));
      // Every VariableType reports BaseDataType, whatever dataType its node holds.
      if (isVariableType) return good(Variant::nodeId(NodeId::num(0, id::BaseDataType)));
      break;
    case AttributeId::ValueRank:
      if (isVariable || isVariableType) return good(Variant::int32(node->valueRank));
      break;
    case AttributeId::ArrayDimensions:
      if (isVariable || isVariableType) return good(emptyUInt32Array());
      break;
    case AttributeId::AccessLevel:
    case AttributeId::UserAccessLevel:
      // Every namespace-0 variable reads as read-only, whatever the user's role.
      if (isVariable) return good(Variant::byte(kAccessRead));
      break;
    case AttributeId::AccessLevelEx:
      if (isVariable) return good(Variant::uint32(kAccessRead));
      break;
    case AttributeId::MinimumSamplingInterval:
      if (isVariable) return good(Variant::dbl(0));
      break;
    case AttributeId::Historizing:
      if (isVariable) return good(Variant::boolean(false));
      break;
    case AttributeId::EventNotifier:
      if (node->nodeClass == NodeClass::Object) return good(Variant::byte(0));
      break;
    case AttributeId::IsAbstract:
      if (isType) return good(Variant::boolean(node->isAbstract));
      break;
    case AttributeId::Symmetric:
      if (node->nodeClass == NodeClass::ReferenceType) return good(Variant::boolean(false));
      break;
    case AttributeId::InverseName:
      // InverseName is answered only when the reference type has one. Otherwise it falls through
      // to BadAttributeIdInvalid.
      if (node->nodeClass == NodeClass::ReferenceType && !node->inverseName.empty())
        return good(Variant::localizedText({"", node->inverseName}));
      break;
    default:
      break;
  }
  // Reached by any attribute that the node's class does not have.
  return bad(status::BadAttributeIdInvalid);
}

// Decodes the whole request first, so a decoding error takes precedence over every other fault.
// Count, TimestampsToReturn and maxAge are then checked as faults of the whole request. maxAge
// only has to be valid, since nothing below uses its value.
void Server::read(Request& rq) {
  Reader& r = rq.r;
  double maxAge = r.f64();
  std::uint32_t timestamps = r.u32();
  struct ToRead {
    NodeId nodeId;
    std::uint32_t attribute;
    std::string indexRange;
  };
  // The reader gets a per-element minimum byte count and the configured cap. The decoded count is
  // checked against the cap again after the loop.
  std::size_t count = r.arrayLength(3, settings_.operationLimits.maxNodesPerRead);
  std::vector<ToRead> nodes;
  nodes.reserve(count);
  // The loop stops at the first decoding failure, and the fault is raised after the loop ends.
  for (std::size_t i = 0; i < count && r.ok(); ++i) {
    ToRead t;
    t.nodeId = r.nodeId();
    t.attribute = r.u32();
    t.indexRange = r.string();
    // Read and discarded, because only the default binary encoding exists.
    r.qualifiedName();  // data encoding: only the default binary one exists
    nodes.push_back(std::move(t));
  }
  if (!r.ok()) return fault(rq, status::BadDecodingError);
  if (nodes.empty()) return fault(rq, status::BadNothingToDo);
  if (nodes.size() > settings_.operationLimits.maxNodesPerRead)
    return fault(rq, status::BadTooManyOperations);
  // TimestampsToReturn is valid from 0 to 3.
  if (timestamps > 3) return fault(rq, status::BadTimestampsToReturnInvalid);
  // NaN fails every comparison, so it needs a test of its own.
  if (maxAge < 0 || std::isnan(maxAge)) return fault(rq, kBadMaxAgeInvalid);

  Session& session = *rq.session;
  // Item values are read from the cache in one call.
  std::vector<DataValue> results(nodes.size());
  std::vector<opc::TagIndex> tags;
  std::vector<std::size_t> tagSlots;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const auto& t = nodes[i];
    // Index ranges are not supported on any attribute. A nonempty range fails only that node.
    if (!t.indexRange.empty()) {
      results[i] = bad(status::BadIndexRangeInvalid);
      continue;
    }
    // Item Values are collected for one batched client read. tagSlots records which result each
    // tag fills, so tags[k] lands in results[tagSlots[k]].
    if (t.attribute == static_cast<std::uint32_t>(AttributeId::Value)) {
      if (auto info = lookupItem(session, t.nodeId)) {
        tags.push_back(info->tag);
        tagSlots.push_back(i);
        continue;
      }
    }
    results[i] =
        readAttribute(session, t.nodeId, static_cast<AttributeId>(t.attribute), timestamps, rq.now);
  }
  if (!tags.empty()) {
    std::vector<opc::TagValue> values;
    session.client->read(tags, {}, values);
    for (std::size_t k = 0; k < tagSlots.size(); ++k) {
      DataValue& d = results[tagSlots[k]];
      // When the client returns fewer values than tags, the unmatched tags become BadNodeIdUnknown
      // instead of reading past the vector.
      if (k >= values.size()) {
        d = bad(status::BadNodeIdUnknown);
        continue;
      }
      const auto& v = values[k];
      d.hasValue = !v.value.isEmpty();
      d.value = toUaVariant(v.value);
      d.status = statusOfItemRead(v.error, v.quality);
      stamp(d, timestamps, static_cast<DateTime>(v.timestamp.ticks), rq.now.utc);
    }
  }
  Writer w;
  // Sizes the buffer with an estimate of 24 bytes per DataValue plus a header.
  w.bytes().reserve(results.size() * 24 + 16);
  w.arrayLength(results.size());
  for (const auto& d : results) w.dataValue(d);
  // An empty DiagnosticInfo array.
  w.arrayLength(0);
  respond(rq, id::ReadResponse, w.bytes());
}

// Checks each node on its own. Only the nodes that pass every check are sent to the toolkit in one
// write, and a node that fails leaves the others unaffected.
void Server::write(Request& rq) {
  Reader& r = rq.r;
  std::size_t count = r.arrayLength(8, settings_.operationLimits.maxNodesPerWrite);
  struct ToWrite {
    NodeId nodeId;
    std::uint32_t attribute;
    std::string indexRange;
    DataValue value;
  };
  std::vector<ToWrite> nodes;
  nodes.reserve(count);
  for (std::size_t i = 0; i < count && r.ok(); ++i) {
    ToWrite t;
    t.nodeId = r.nodeId();
    t.attribute = r.u32();
    t.indexRange = r.string();
    t.value = r.dataValue();
    nodes.push_back(std::move(t));
  }
  if (!r.ok()) return fault(rq, status::BadDecodingError);
  if (nodes.empty()) return fault(rq, status::BadNothingToDo);
  if (nodes.size() > settings_.operationLimits.maxNodesPerWrite)
    return fault(rq, status::BadTooManyOperations);

  Session& session = *rq.session;
  std::vector<StatusCode> results(nodes.size(), status::Good);
  std::vector<opc::TagIndex> tags;
  std::vector<kelm::Variant> values;
  std::vector<std::size_t> slots;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const auto& t = nodes[i];
    auto info = lookupItem(session, t.nodeId);
    if (!info) {
      std::string_view path;
      // Separates nodes that exist but are not items, namely namespace-0 nodes and branches
      // (BadNotWritable), from ids that nothing knows (BadNodeIdUnknown).
      bool known = addressSpace_.find(t.nodeId) != nullptr ||
                   (itemPathOf(t.nodeId, path) && isBranch(*session.client, path));
      results[i] = known ? status::BadNotWritable : status::BadNodeIdUnknown;
      continue;
    }
    if (t.attribute != static_cast<std::uint32_t>(AttributeId::Value)) {
      // Attribute ids 1 to 27 are treated as known. For example, 5 gives BadNotWritable, while 0
      // or 99 gives BadAttributeIdInvalid.
      results[i] = t.attribute >= 1 && t.attribute <= 27 ? status::BadNotWritable
                                                         : status::BadAttributeIdInvalid;
      continue;
    }
    if (!t.indexRange.empty()) {
      results[i] = status::BadIndexRangeInvalid;
      continue;
    }
    // The item's own write flag is checked before the user's role, so a read-only item reports
    // BadNotWritable even to a session with the Read role.
    if (!(info->access & opc::kAccessWrite)) {
      results[i] = status::BadNotWritable;
      continue;
    }
    if (session.role != users::Role::Write) {
      results[i] = status::BadUserAccessDenied;
      continue;
    }
    // Only the value itself can be written: status and time stamps belong
    // to the instrument.
    if (t.value.status != 0 || t.value.sourceTimestamp != 0 || t.value.serverTimestamp != 0) {
      results[i] = status::BadWriteNotSupported;
      continue;
    }
    kelm::Variant converted;
    // A DataValue without a value is a type mismatch. Otherwise the value is converted to the
    // item's canonical type, and a bad conversion status becomes that node's result.
    StatusCode s = t.value.hasValue ? fromUaVariant(t.value.value, info->canonicalType, converted)
                                    : status::BadTypeMismatch;
    if (status::isBad(s)) {
      results[i] = s;
      continue;
    }
    tags.push_back(info->tag);
    values.push_back(std::move(converted));
    slots.push_back(i);
  }
  if (!tags.empty()) {
    std::vector<HRESULT> errors;
    session.client->write(tags, values, errors);
    for (std::size_t k = 0; k < slots.size(); ++k) {
      // When the client returns fewer errors than tags, a missing error counts as E_FAIL and so
      // maps to Bad.
      HRESULT e = k < errors.size() ? errors[k] : E_FAIL;
      StatusCode s = status::Good;
      // Toolkit errors map to UA codes: bad rights to BadNotWritable, an invalid handle to
      // BadNodeIdUnknown, and type and overflow errors to BadTypeMismatch. Any other failure
      // becomes Bad, and success gives Good.
      if (e == opc::OPC_E_BADRIGHTS)
        s = status::BadNotWritable;
      else if (e == opc::OPC_E_INVALIDHANDLE)
        s = status::BadNodeIdUnknown;
      else if (e == opc::OPC_E_BADTYPE || e == DISP_E_TYPEMISMATCH || e == DISP_E_OVERFLOW)
        s = status::BadTypeMismatch;
      else if (!succeeded(e))
        s = status::Bad;
      results[slots[k]] = s;
    }
  }
  Writer w;
  writeResults(w, results);
  respond(rq, id::WriteResponse, w.bytes());
}

}  // namespace kelm::opcua
