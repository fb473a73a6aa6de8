// View service set: Browse, BrowseNext, TranslateBrowsePathsToNodeIds,
// RegisterNodes and UnregisterNodes.
#include <algorithm>
#include <limits>
#include <optional>

#include "opcua/encoding/ids.h"
#include "opcua/encoding/status.h"
#include "opcua/server/item_nodes.h"
#include "opcua/server/request.h"

namespace kelm::opcua {

namespace {

// One reference before result masking; referenceType or typeDefinition of 0 means none is known.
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

// Items become Variables of BaseDataVariableType and branches Objects of FolderType, both with
// string ids in kItemNamespace taken from the entry's itemId.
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

// Fields follow the ReferenceDescription order; masked-out fields are written as null values
// rather than left out, so the layout stays fixed, while the target id and the forward flag are
// written regardless of the mask.
void encodeTarget(Writer& w, const Target& t, std::uint32_t mask) {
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
}

// Direction 0 keeps forward references only, 1 inverse only, and any other value both. A null
// reference type accepts all types. A nodeClassMask of 0 accepts all classes, and a target whose
// class is Unspecified, because describe found no node for it, passes any mask.
bool matches(const AddressSpace& space, const Target& t, const BrowseDescription& b) {
  if (b.direction == 0 && !t.forward) return false;
  if (b.direction == 1 && t.forward) return false;
  if (!b.referenceType.isNull()) {
    bool match = b.includeSubtypes ? space.isSubtype(t.referenceType, b.referenceType.numeric)
                                   : t.referenceType == b.referenceType.numeric;
    if (!match) return false;
  }
  return b.nodeClassMask == 0 || t.nodeClass == NodeClass::Unspecified ||
         (b.nodeClassMask & static_cast<std::uint32_t>(t.nodeClass)) != 0;
}

// The references of one node as an indexed sequence: a few fixed ones and,
// for folders of the item tree (and Objects), the levels under the branch,
// fetched from the toolkit a page at a time so that looking at part of a
// large folder costs that part only.
class References {
 public:
  // Holds references only, so it must not outlive the address space or the client.
  References(const AddressSpace& space, opc::Client& client) : space_(space), client_(client) {}

  // False when the node is unknown.
  bool open(const NodeId& nodeId) {
    std::string_view path;
    // Ids that name an item path are answered from the toolkit and never looked up in the address
    // space.
    if (itemPathOf(nodeId, path)) return openItem(path);
    const Node* node = space_.find(nodeId);
    if (node == nullptr) return false;
    for (const auto& ref : node->references) head_.push_back(describe(ref));
    // The Objects folder also lists the top-level levels of the item tree, under the root path "".
    if (nodeId == NodeId::num(0, id::ObjectsFolder)) openBranch("");
    return true;
  }

  // Indexes run through head_, then the branch's children, then tail_; e.g. 1 head, 10 children
  // and 1 tail give indexes 0, 1 to 10 and 11.
  std::size_t size() const { return head_.size() + children_ + tail_.size(); }

  // Reference `i`, or null when the folder shrank meanwhile.
  const Target* at(std::size_t i) {
    if (i < head_.size()) return &head_[i];
    i -= head_.size();
    if (i >= children_) {
      i -= children_;
      return i < tail_.size() ? &tail_[i] : nullptr;
    }
    // On a miss a page of kPage entries is fetched starting at `i`, so walking forward costs one
    // toolkit call per page; a short page, when the folder shrank since open, yields null.
    if (i < pageFirst_ || i >= pageFirst_ + page_.size()) {
      page_.clear();
      pageFirst_ = i;
      client_.browse(branch_, i, kPage, page_, nullptr);
      if (i >= pageFirst_ + page_.size()) return nullptr;
    }
    // current_ is overwritten on each call, so the returned pointer stays valid only until the
    // next call to at().
    current_ = itemTarget(page_[i - pageFirst_], id::Organizes, true);
    return &current_;
  }

  // The references that are not levels of the item tree.
  template <typename F>
  void forEachFixed(F&& f) const {
    // Children of the branch are left out; child() finds those by name without paging through
    // them.
    for (const auto& t : head_) f(t);
    for (const auto& t : tail_) f(t);
  }

  // The forward Organizes target named `name` among the levels under the
  // branch, looked up directly.
  std::optional<Target> child(const QualifiedName& name) const {
    if (!hasBranch_ || name.ns != kItemNamespace || name.name.empty()) return std::nullopt;
    // Levels are joined with the toolkit's separator; e.g. with '.', branch "A" and name "B" give
    // "A.B", and at the root just "B".
    std::string path =
        branch_.empty() ? name.name : branch_ + client_.branchSeparator() + name.name;
    opc::ItemInfo info;
    // An item is tried first; a name that is neither an item nor a branch gives no target.
    bool isItem = succeeded(client_.lookup(path, info));
    if (!isItem && !client_.isBranch(path)) return std::nullopt;
    opc::BrowseEntry e{name.name, isItem ? info.itemId : path, isItem, info.tag};
    return itemTarget(e, id::Organizes, true);
  }

 private:
  // Number of branch entries fetched per toolkit call in at().
  static constexpr std::size_t kPage = 256;

  // A target missing from the address space keeps class Unspecified and empty names.
  Target describe(const Reference& ref) const {
    Target t;
    t.referenceType = ref.type;
    t.forward = ref.forward;
    t.nodeId = ref.target;
    if (const Node* n = space_.find(ref.target)) {
      t.nodeClass = n->nodeClass;
      t.browseName = n->browseName;
      t.displayName = n->displayName;
      t.typeDefinition = n->typeDefinition;
    }
    return t;
  }

  // Asks for zero entries only to learn the child count; if browsing fails, hasBranch_ stays false
  // and the node has no children.
  void openBranch(std::string_view path) {
    std::vector<opc::BrowseEntry> none;
    std::size_t total = 0;
    if (!succeeded(client_.browse(path, 0, 0, none, &total))) return;
    hasBranch_ = true;
    branch_ = path;
    children_ = total;
  }

  // An item gets a HasTypeDefinition to BaseDataVariableType and no children; a branch gets
  // FolderType and its children; a path that is neither is reported as unknown.
  bool openItem(std::string_view path) {
    opc::ItemInfo info;
    bool isItem = succeeded(client_.lookup(path, info));
    if (!isItem) openBranch(path);
    if (!isItem && !hasBranch_) return false;
    Target typeDefinition;
    typeDefinition.referenceType = id::HasTypeDefinition;
    typeDefinition.nodeId = NodeId::num(0, isItem ? id::BaseDataVariableType : id::FolderType);
    typeDefinition.nodeClass = isItem ? NodeClass::VariableType : NodeClass::ObjectType;
    typeDefinition.browseName.name = isItem ? "BaseDataVariableType" : "FolderType";
    typeDefinition.displayName = typeDefinition.browseName.name;
    head_.push_back(std::move(typeDefinition));
    char separator = client_.branchSeparator();
    // The inverse Organizes parent: the Objects folder for a top-level path, otherwise the path up
    // to the last separator; e.g. "A.B.C" with '.' has parent "A.B".
    auto cut = path.rfind(separator);
    if (cut == std::string_view::npos) {
      if (const Node* objects = space_.find(NodeId::num(0, id::ObjectsFolder))) {
        Target parent;
        parent.referenceType = id::Organizes;
        parent.forward = false;
        parent.nodeId = objects->id;
        parent.nodeClass = NodeClass::Object;
        parent.browseName = objects->browseName;
        parent.displayName = objects->displayName;
        parent.typeDefinition = id::FolderType;
        tail_.push_back(std::move(parent));
      }
    } else {
      std::string parent(path.substr(0, cut));
      opc::BrowseEntry e{std::string(lastLevel(parent, separator)), parent, false, 0};
      tail_.push_back(itemTarget(e, id::Organizes, false));
    }
    return true;
  }

  const AddressSpace& space_;
  opc::Client& client_;
  std::vector<Target> head_, tail_;
  bool hasBranch_ = false;
  std::string branch_;
  std::size_t children_ = 0;
  std::vector<opc::BrowseEntry> page_;
  std::size_t pageFirst_ = 0;
  Target current_;
};

// An empty continuation is written as a null string; `references` is already encoded, so its
// element count is passed separately.
void writeBrowseResult(Writer& w, StatusCode result, const std::string& continuation,
                       std::uint32_t count, const std::string& references) {
  w.status(result);
  if (continuation.empty())
    w.nullString();
  else
    w.string(continuation);
  w.arrayLength(count);
  w.raw(references);
}

}  // namespace

struct Server::BrowsePage {
  StatusCode result = status::Good;
  std::string references;  // encoded ReferenceDescriptions
  std::uint32_t count = 0;
  // `resume` is the index in the node's references where the next call should start.
  bool more = false;  // references may follow from `resume` on
  std::size_t resume = 0;
};

// The references of one node from `position` on that pass the description's
// filters, at most `maxReferences`; every reference looked at costs one
// unit of `work`, and the page ends where the work runs out.
Server::BrowsePage Server::browsePage(Session& session, const BrowseDescription& b,
                                      std::uint32_t maxReferences, std::size_t position,
                                      std::size_t& work) {
  // Checks run in this order: direction, reference type, then node; the reference type must be a
  // numeric namespace-0 ReferenceType node because matches compares only the numeric part.
  BrowsePage page;
  const Node* refType = b.referenceType.isNull() ? nullptr : addressSpace_.find(b.referenceType);
  bool refTypeOk = b.referenceType.isNull() ||
                   (b.referenceType.ns == 0 && b.referenceType.kind == NodeId::Kind::Numeric &&
                    refType != nullptr && refType->nodeClass == NodeClass::ReferenceType);
  References refs(addressSpace_, *session.client);
  if (b.direction > 2) {
    page.result = status::BadBrowseDirectionInvalid;
  } else if (!refTypeOk) {
    page.result = status::BadReferenceTypeIdInvalid;
  } else if (!refs.open(b.nodeId)) {
    page.result = status::BadNodeIdUnknown;
  }
  if (status::isBad(page.result)) return page;
  Writer w(page.references);
  // Every reference looked at costs work, even one the filter rejects, and a null target costs
  // too. When work runs out, resume points at the reference not yet looked at. When the page is
  // full, it points at the matching reference that did not fit; e.g. with maxReferences 2 and
  // matches at 0, 2 and 3, references 0 and 2 are sent and resume is 3.
  for (std::size_t i = position; i < refs.size(); ++i) {
    if (work == 0) {
      page.more = true;
      page.resume = i;
      break;
    }
    --work;
    const Target* t = refs.at(i);
    if (t == nullptr || !matches(addressSpace_, *t, b)) continue;
    if (page.count == maxReferences) {
      page.more = true;
      page.resume = i;
      break;
    }
    encodeTarget(w, *t, b.resultMask);
    ++page.count;
  }
  return page;
}

// The smallest non-zero of the channel setting, the session's maximum and the channel's response
// body limit, where 0 means no limit; e.g. 0, 65536 and 16384 give 16384, and all zero give no
// limit.
std::size_t Server::responseLimit(const Session& session, const ServerChannel& channel) const {
  std::size_t limit = settings_.channel.limits.maxMessageSize;
  for (std::size_t other :
       {static_cast<std::size_t>(session.maxResponseMessageSize), channel.maxResponseBody()})
    if (other != 0) limit = limit == 0 ? other : std::min(limit, other);
  return limit == 0 ? std::numeric_limits<std::size_t>::max() : limit;
}

void Server::browse(Request& rq) {
  Reader& r = rq.r;
  NodeId view = r.nodeId();
  // The view's timestamp and version are read only to advance the reader.
  r.dateTime();
  r.u32();
  std::uint32_t maxReferences = r.u32();
  std::size_t count = r.arrayLength(15, settings_.operationLimits.maxNodesPerBrowse);
  std::vector<BrowseDescription> nodes;
  nodes.reserve(count);
  for (std::size_t i = 0; i < count && r.ok(); ++i) {
    BrowseDescription b;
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

  Session& session = *rq.session;
  // Zero, or more than the server allows, means the server's own per-node limit.
  if (maxReferences == 0 || maxReferences > settings_.maxReferencesPerNode)
    maxReferences = settings_.maxReferencesPerNode;
  const std::size_t limit = responseLimit(session, rq.channel);
  // Kept so a response that grows too large can remove the points this request added.
  const std::size_t pointsBefore = session.continuations.size();
  // One budget for the whole request; once it is spent, each later node gets an empty page that
  // needs a continuation point.
  std::size_t work = settings_.maxBrowseWorkPerRequest;
  Writer w;
  w.arrayLength(nodes.size());
  for (const auto& b : nodes) {
    BrowsePage page = browsePage(session, b, maxReferences, 0, work);
    std::string continuation;
    if (page.more) {
      // Out of points, the node's result is replaced by an empty page with the error, dropping the
      // references found.
      if (session.continuations.size() >= settings_.operationLimits.maxBrowseContinuationPoints) {
        page = BrowsePage{};
        page.result = status::BadNoContinuationPoints;
      } else {
        // The request time in ms and a per-server counter, e.g. "12345:7"; the counter keeps ids
        // distinct.
        continuation = std::to_string(rq.now.ms) + ":" + std::to_string(nextSessionNumber_++);
        // The description and the page size are stored so BrowseNext applies the same filters.
        session.continuations.push_back({continuation, b, maxReferences, page.resume});
      }
    }
    writeBrowseResult(w, page.result, continuation, page.count, page.references);
    if (w.size() > limit) {
      session.continuations.resize(pointsBefore);
      return fault(rq, status::BadResponseTooLarge);
    }
  }
  // No diagnostic infos.
  w.arrayLength(0);
  respond(rq, id::BrowseResponse, w.bytes());
}

// With release set, the named points are freed without browsing. An unknown id gets
// BadContinuationPointInvalid for that entry instead of failing the request. A point is kept and
// advanced while references remain, and removed when its node is finished or fails.
void Server::browseNext(Request& rq) {
  Reader& r = rq.r;
  bool release = r.boolean();
  std::size_t count = r.arrayLength(4, settings_.operationLimits.maxNodesPerBrowse);
  std::vector<std::string> points;
  for (std::size_t i = 0; i < count && r.ok(); ++i) points.push_back(r.string());
  if (!r.ok()) return fault(rq, status::BadDecodingError);
  if (points.empty()) return fault(rq, status::BadNothingToDo);
  Session& session = *rq.session;
  const std::size_t limit = responseLimit(session, rq.channel);
  std::size_t work = settings_.maxBrowseWorkPerRequest;
  Writer w;
  w.arrayLength(points.size());
  for (const auto& p : points) {
    auto it = std::find_if(session.continuations.begin(), session.continuations.end(),
                           [&](const BrowseContinuation& c) { return c.id == p; });
    if (it == session.continuations.end()) {
      writeBrowseResult(w, status::BadContinuationPointInvalid, {}, 0, {});
      continue;
    }
    if (release) {
      session.continuations.erase(it);
      writeBrowseResult(w, status::Good, {}, 0, {});
      continue;
    }
    // All points in one request share the same work budget.
    BrowsePage page = browsePage(session, it->description, it->maxReferences, it->position, work);
    std::string continuation;
    if (page.more && !status::isBad(page.result)) {
      it->position = page.resume;
      continuation = it->id;
    } else {
      session.continuations.erase(it);
    }
    writeBrowseResult(w, page.result, continuation, page.count, page.references);
    // Too large: the points stay where they were, so the client can ask
    // again for fewer at a time.
    if (w.size() > limit) return fault(rq, status::BadResponseTooLarge);
  }
  w.arrayLength(0);
  respond(rq, id::BrowseNextResponse, w.bytes());
}

// Each path is resolved element by element as a set of nodes: for each element, the fixed
// references whose browse name and filters match are kept, plus a direct lookup of the named child
// in the item tree.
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
    bool tooLong = false;
  };
  std::size_t count = r.arrayLength(6, settings_.operationLimits.maxNodesPerTranslate);
  std::vector<Path> paths;
  paths.reserve(count);
  for (std::size_t i = 0; i < count && r.ok(); ++i) {
    Path p;
    p.start = r.nodeId();
    std::size_t n = r.arrayLength(10);
    // Elements of an over-long path are still read to keep the reader aligned, but not stored.
    p.tooLong = n > settings_.maxBrowsePathElements;
    for (std::size_t k = 0; k < n && r.ok(); ++k) {
      Element e;
      e.referenceType = r.nodeId();
      e.isInverse = r.boolean();
      e.includeSubtypes = r.boolean();
      e.targetName = r.qualifiedName();
      if (!p.tooLong) p.elements.push_back(std::move(e));
    }
    paths.push_back(std::move(p));
  }
  if (!r.ok()) return fault(rq, status::BadDecodingError);
  if (paths.empty()) return fault(rq, status::BadNothingToDo);

  Session& session = *rq.session;
  Writer w;
  w.arrayLength(paths.size());
  for (const auto& p : paths) {
    std::vector<NodeId> current{p.start};
    StatusCode result = status::Good;
    if (p.tooLong) {
      result = status::BadQueryTooComplex;
      current.clear();
    } else if (!References(addressSpace_, *session.client).open(p.start)) {
      result = status::BadNodeIdUnknown;
      current.clear();
    } else if (p.elements.empty()) {
      result = status::BadNothingToDo;
      current.clear();
    }
    for (const auto& e : p.elements) {
      if (current.empty()) break;
      // An empty target name fails the whole path.
      if (e.targetName.name.empty()) {
        result = status::BadBrowseNameInvalid;
        current.clear();
        break;
      }
      BrowseDescription filter;
      // The node class is not filtered, since nodeClassMask stays 0.
      filter.direction = e.isInverse ? 1 : 0;
      filter.referenceType = e.referenceType;
      filter.includeSubtypes = e.includeSubtypes;
      std::vector<NodeId> next;
      for (const auto& nodeId : current) {
        References refs(addressSpace_, *session.client);
        if (!refs.open(nodeId)) continue;
        refs.forEachFixed([&](const Target& t) {
          if (t.browseName == e.targetName && matches(addressSpace_, t, filter))
            next.push_back(t.nodeId);
        });
        if (auto t = refs.child(e.targetName); t && matches(addressSpace_, *t, filter))
          next.push_back(t->nodeId);
      }
      current.swap(next);
    }
    // Good with no targets left means a step found nothing.
    if (current.empty() && result == status::Good) result = status::BadNoMatch;
    w.status(result);
    w.arrayLength(current.size());
    for (const auto& n : current) {
      w.expandedNodeId({n, {}, 0});
      // Maximum UInt32 as remainingPathIndex, the value the standard uses for a target reached at
      // the end of the path.
      w.u32(0xFFFFFFFFu);
    }
  }
  w.arrayLength(0);
  respond(rq, id::TranslateBrowsePathsResponse, w.bytes());
}

void Server::registerNodes(Request& rq) {
  std::size_t count = rq.r.arrayLength(2, settings_.operationLimits.maxNodesPerRegisterNodes);
  std::vector<NodeId> nodes;
  for (std::size_t i = 0; i < count && rq.r.ok(); ++i) nodes.push_back(rq.r.nodeId());
  if (!rq.r.ok()) return fault(rq, status::BadDecodingError);
  if (nodes.empty()) return fault(rq, status::BadNothingToDo);
  // Registered ids are the node ids themselves, so the server keeps no registration state.
  if (nodes.size() > settings_.operationLimits.maxNodesPerRegisterNodes)
    return fault(rq, status::BadTooManyOperations);
  // Node ids are already direct look-ups; the registered id is the node id.
  Writer w;
  w.arrayLength(nodes.size());
  for (const auto& n : nodes) w.nodeId(n);
  respond(rq, id::RegisterNodesResponse, w.bytes());
}

void Server::unregisterNodes(Request& rq) {
  std::size_t count = rq.r.arrayLength(2, settings_.operationLimits.maxNodesPerRegisterNodes);
  for (std::size_t i = 0; i < count && rq.r.ok(); ++i) rq.r.nodeId();
  if (!rq.r.ok()) return fault(rq, status::BadDecodingError);
  // Nothing is freed, since registration kept no state; only an empty list is rejected.
  if (count == 0) return fault(rq, status::BadNothingToDo);
  respond(rq, id::UnregisterNodesResponse, {});
}

}  // namespace kelm::opcua
