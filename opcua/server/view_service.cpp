// View service set: Browse, BrowseNext, TranslateBrowsePathsToNodeIds,
// RegisterNodes and UnregisterNodes.
#include <algorithm>

#include "opcua/encoding/ids.h"
#include "opcua/encoding/status.h"
#include "opcua/server/item_nodes.h"
#include "opcua/server/request.h"

namespace kelm::opcua {

namespace {

struct Target {
  std::uint32_t referenceType = 0;
  bool forward = true;
  NodeId nodeId;
  NodeClass nodeClass = NodeClass::Unspecified;
  QualifiedName browseName;
  std::string displayName;
  std::uint32_t typeDefinition = 0;
};

// Mask bits of BrowseDescription.resultMask.
constexpr std::uint32_t kResultReferenceType = 1;
constexpr std::uint32_t kResultIsForward = 2;
constexpr std::uint32_t kResultNodeClass = 4;
constexpr std::uint32_t kResultBrowseName = 8;
constexpr std::uint32_t kResultDisplayName = 16;
constexpr std::uint32_t kResultTypeDefinition = 32;

Target itemTarget(const opc::BrowseEntry& e, std::uint32_t referenceType, bool forward) {
  Target t;
  t.referenceType = referenceType;
  t.forward = forward;
  t.nodeId = NodeId::str(kItemNamespace, e.itemId);
  t.nodeClass = e.isItem ? NodeClass::Variable : NodeClass::Object;
  t.browseName = {kItemNamespace, e.name};
  t.displayName = e.name;
  t.typeDefinition = e.isItem ? id::BaseDataVariableType : id::FolderType;
  return t;
}

std::string encodeTarget(const Target& t, std::uint32_t mask) {
  Writer w;
  w.nodeId((mask & kResultReferenceType) ? NodeId::num(0, t.referenceType) : NodeId{});
  w.boolean(t.forward);
  w.expandedNodeId({t.nodeId, {}, 0});
  w.qualifiedName((mask & kResultBrowseName) ? t.browseName : QualifiedName{});
  w.localizedText((mask & kResultDisplayName) ? LocalizedText{"", t.displayName} : LocalizedText{});
  w.i32((mask & kResultNodeClass) ? static_cast<std::int32_t>(t.nodeClass) : 0);
  w.expandedNodeId({(mask & kResultTypeDefinition) && t.typeDefinition != 0
                        ? NodeId::num(0, t.typeDefinition)
                        : NodeId{},
                    {},
                    0});
  (void)kResultIsForward;  // always sent: the flag is a plain Boolean
  return std::move(w.bytes());
}

}  // namespace

// All references of a node, or false when the node is unknown.
static bool referencesOf(const AddressSpace& space, opc::Client& client, const NodeId& nodeId,
                         std::vector<Target>& out) {
  auto describe = [&](const Reference& ref) {
    Target t;
    t.referenceType = ref.type;
    t.forward = ref.forward;
    t.nodeId = ref.target;
    if (const Node* n = space.find(ref.target)) {
      t.nodeClass = n->nodeClass;
      t.browseName = n->browseName;
      t.displayName = n->displayName;
      t.typeDefinition = n->typeDefinition;
    }
    return t;
  };
  std::vector<opc::BrowseEntry> entries;
  std::string_view path;
  if (itemPathOf(nodeId, path)) {
    opc::ItemInfo info;
    bool isItem = succeeded(client.lookup(path, info));
    bool isFolder = succeeded(client.browse(path, entries));
    if (!isItem && !isFolder) return false;
    char separator = client.branchSeparator();
    Target typeDefinition;
    typeDefinition.referenceType = id::HasTypeDefinition;
    typeDefinition.nodeId = NodeId::num(0, isItem ? id::BaseDataVariableType : id::FolderType);
    typeDefinition.nodeClass = isItem ? NodeClass::VariableType : NodeClass::ObjectType;
    typeDefinition.browseName.name = isItem ? "BaseDataVariableType" : "FolderType";
    typeDefinition.displayName = typeDefinition.browseName.name;
    out.push_back(std::move(typeDefinition));
    for (const auto& e : entries) out.push_back(itemTarget(e, id::Organizes, true));
    auto cut = path.rfind(separator);
    if (cut == std::string_view::npos) {
      if (const Node* objects = space.find(NodeId::num(0, id::ObjectsFolder))) {
        Target parent;
        parent.referenceType = id::Organizes;
        parent.forward = false;
        parent.nodeId = objects->id;
        parent.nodeClass = NodeClass::Object;
        parent.browseName = objects->browseName;
        parent.displayName = objects->displayName;
        parent.typeDefinition = id::FolderType;
        out.push_back(std::move(parent));
      }
    } else {
      std::string parent(path.substr(0, cut));
      opc::BrowseEntry e{std::string(lastLevel(parent, separator)), parent, false, 0};
      out.push_back(itemTarget(e, id::Organizes, false));
    }
    return true;
  }
  const Node* node = space.find(nodeId);
  if (node == nullptr) return false;
  for (const auto& ref : node->references) out.push_back(describe(ref));
  if (nodeId == NodeId::num(0, id::ObjectsFolder) && succeeded(client.browse("", entries)))
    for (const auto& e : entries) out.push_back(itemTarget(e, id::Organizes, true));
  return true;
}

void Server::browse(Request& rq) {
  Reader& r = rq.r;
  NodeId view = r.nodeId();
  r.dateTime();
  r.u32();
  std::uint32_t maxReferences = r.u32();
  struct ToBrowse {
    NodeId nodeId;
    std::uint32_t direction;
    NodeId referenceType;
    bool includeSubtypes;
    std::uint32_t nodeClassMask;
    std::uint32_t resultMask;
  };
  std::size_t count = r.arrayLength(15);
  std::vector<ToBrowse> nodes;
  nodes.reserve(count);
  for (std::size_t i = 0; i < count && r.ok(); ++i) {
    ToBrowse b;
    b.nodeId = r.nodeId();
    b.direction = r.u32();
    b.referenceType = r.nodeId();
    b.includeSubtypes = r.boolean();
    b.nodeClassMask = r.u32();
    b.resultMask = r.u32();
    nodes.push_back(std::move(b));
  }
  if (!r.ok()) return fault(rq, status::BadDecodingError);
  if (!view.isNull()) return fault(rq, 0x80370000);  // BadViewIdUnknown
  if (nodes.empty()) return fault(rq, status::BadNothingToDo);
  if (nodes.size() > settings_.operationLimits.maxNodesPerBrowse)
    return fault(rq, status::BadTooManyOperations);

  Session& session = *rq.session;
  Writer w;
  w.arrayLength(nodes.size());
  for (const auto& b : nodes) {
    StatusCode result = status::Good;
    std::vector<std::string> found;
    bool refTypeOk = b.referenceType.isNull() ||
                     (b.referenceType.ns == 0 && b.referenceType.kind == NodeId::Kind::Numeric &&
                      addressSpace_.find(b.referenceType) != nullptr &&
                      addressSpace_.find(b.referenceType)->nodeClass == NodeClass::ReferenceType);
    std::vector<Target> targets;
    if (b.direction > 2) {
      result = status::BadBrowseDirectionInvalid;
    } else if (!refTypeOk) {
      result = status::BadReferenceTypeIdInvalid;
    } else if (!referencesOf(addressSpace_, *session.client, b.nodeId, targets)) {
      result = status::BadNodeIdUnknown;
    }
    for (const auto& t : targets) {
      if (b.direction == 0 && !t.forward) continue;
      if (b.direction == 1 && t.forward) continue;
      if (!b.referenceType.isNull()) {
        bool match = b.includeSubtypes
                         ? addressSpace_.isSubtype(t.referenceType, b.referenceType.numeric)
                         : t.referenceType == b.referenceType.numeric;
        if (!match) continue;
      }
      if (b.nodeClassMask != 0 && t.nodeClass != NodeClass::Unspecified &&
          !(b.nodeClassMask & static_cast<std::uint32_t>(t.nodeClass)))
        continue;
      found.push_back(encodeTarget(t, b.resultMask));
    }
    std::string continuation;
    if (maxReferences != 0 && found.size() > maxReferences) {
      if (session.continuations.size() >= settings_.operationLimits.maxBrowseContinuationPoints) {
        result = status::BadNoContinuationPoints;
        found.clear();
      } else {
        BrowseContinuation c;
        c.id = std::to_string(rq.now.ms) + ":" + std::to_string(nextSessionNumber_++);
        c.remaining.assign(found.begin() + maxReferences, found.end());
        found.resize(maxReferences);
        continuation = c.id;
        c.maxReferences = maxReferences;
        session.continuations.push_back(std::move(c));
      }
    }
    w.status(result);
    if (continuation.empty())
      w.nullString();
    else
      w.string(continuation);
    w.arrayLength(found.size());
    for (const auto& f : found) w.raw(f);
  }
  w.arrayLength(0);
  respond(rq, id::BrowseResponse, w.bytes());
}

void Server::browseNext(Request& rq) {
  Reader& r = rq.r;
  bool release = r.boolean();
  std::vector<std::string> points = r.stringArray();
  if (!r.ok()) return fault(rq, status::BadDecodingError);
  if (points.empty()) return fault(rq, status::BadNothingToDo);
  Session& session = *rq.session;
  Writer w;
  w.arrayLength(points.size());
  for (const auto& p : points) {
    auto it = std::find_if(session.continuations.begin(), session.continuations.end(),
                           [&](const BrowseContinuation& c) { return c.id == p; });
    if (it == session.continuations.end()) {
      w.status(status::BadContinuationPointInvalid);
      w.nullString();
      w.arrayLength(0);
      continue;
    }
    w.status(status::Good);
    if (release) {
      session.continuations.erase(it);
      w.nullString();
      w.arrayLength(0);
      continue;
    }
    std::size_t n = std::min<std::size_t>(it->maxReferences, it->remaining.size());
    bool more = n < it->remaining.size();
    w.string(more ? it->id : std::string());
    w.arrayLength(n);
    for (std::size_t i = 0; i < n; ++i) w.raw(it->remaining[i]);
    if (more)
      it->remaining.erase(it->remaining.begin(),
                          it->remaining.begin() + static_cast<std::ptrdiff_t>(n));
    else
      session.continuations.erase(it);
  }
  w.arrayLength(0);
  respond(rq, id::BrowseNextResponse, w.bytes());
}

void Server::translateBrowsePaths(Request& rq) {
  Reader& r = rq.r;
  struct Element {
    NodeId referenceType;
    bool isInverse;
    bool includeSubtypes;
    QualifiedName targetName;
  };
  struct Path {
    NodeId start;
    std::vector<Element> elements;
  };
  std::size_t count = r.arrayLength(6);
  std::vector<Path> paths;
  paths.reserve(count);
  for (std::size_t i = 0; i < count && r.ok(); ++i) {
    Path p;
    p.start = r.nodeId();
    std::size_t n = r.arrayLength(10);
    for (std::size_t k = 0; k < n && r.ok(); ++k) {
      Element e;
      e.referenceType = r.nodeId();
      e.isInverse = r.boolean();
      e.includeSubtypes = r.boolean();
      e.targetName = r.qualifiedName();
      p.elements.push_back(std::move(e));
    }
    paths.push_back(std::move(p));
  }
  if (!r.ok()) return fault(rq, status::BadDecodingError);
  if (paths.empty()) return fault(rq, status::BadNothingToDo);
  if (paths.size() > settings_.operationLimits.maxNodesPerTranslate)
    return fault(rq, status::BadTooManyOperations);

  Session& session = *rq.session;
  Writer w;
  w.arrayLength(paths.size());
  for (const auto& p : paths) {
    std::vector<NodeId> current{p.start};
    std::vector<Target> refs;
    StatusCode result = status::Good;
    if (!referencesOf(addressSpace_, *session.client, p.start, refs)) {
      result = status::BadNodeIdUnknown;
      current.clear();
    } else if (p.elements.empty()) {
      result = status::BadNothingToDo;
      current.clear();
    }
    for (const auto& e : p.elements) {
      if (current.empty()) break;
      if (e.targetName.name.empty()) {
        result = status::BadBrowseNameInvalid;
        current.clear();
        break;
      }
      std::vector<NodeId> next;
      for (const auto& nodeId : current) {
        refs.clear();
        referencesOf(addressSpace_, *session.client, nodeId, refs);
        for (const auto& t : refs) {
          if (t.forward == e.isInverse) continue;
          if (!e.referenceType.isNull()) {
            bool match = e.includeSubtypes
                             ? addressSpace_.isSubtype(t.referenceType, e.referenceType.numeric)
                             : t.referenceType == e.referenceType.numeric;
            if (!match) continue;
          }
          if (t.browseName == e.targetName) next.push_back(t.nodeId);
        }
      }
      current.swap(next);
    }
    if (current.empty() && result == status::Good) result = status::BadNoMatch;
    w.status(result);
    w.arrayLength(current.size());
    for (const auto& n : current) {
      w.expandedNodeId({n, {}, 0});
      w.u32(0xFFFFFFFFu);
    }
  }
  w.arrayLength(0);
  respond(rq, id::TranslateBrowsePathsResponse, w.bytes());
}

void Server::registerNodes(Request& rq) {
  std::size_t count = rq.r.arrayLength(2);
  std::vector<NodeId> nodes;
  for (std::size_t i = 0; i < count && rq.r.ok(); ++i) nodes.push_back(rq.r.nodeId());
  if (!rq.r.ok()) return fault(rq, status::BadDecodingError);
  if (nodes.empty()) return fault(rq, status::BadNothingToDo);
  if (nodes.size() > settings_.operationLimits.maxNodesPerRegisterNodes)
    return fault(rq, status::BadTooManyOperations);
  // Node ids are already direct look-ups; the registered id is the node id.
  Writer w;
  w.arrayLength(nodes.size());
  for (const auto& n : nodes) w.nodeId(n);
  respond(rq, id::RegisterNodesResponse, w.bytes());
}

void Server::unregisterNodes(Request& rq) {
  std::size_t count = rq.r.arrayLength(2);
  for (std::size_t i = 0; i < count && rq.r.ok(); ++i) rq.r.nodeId();
  if (!rq.r.ok()) return fault(rq, status::BadDecodingError);
  if (count == 0) return fault(rq, status::BadNothingToDo);
  respond(rq, id::UnregisterNodesResponse, {});
}

}  // namespace kelm::opcua
