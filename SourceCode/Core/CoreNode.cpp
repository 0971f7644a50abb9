#include "Core/CoreNode.h"

#include "Core/Core.h"
#include "Core/CorePath_p.h"
#include "Serialize/SerializeStream.h"
#include "smallblocks_p.h"
#include "string/StringTokenizer.h"
#include "string/stringclass.h"
#include "string/textroutines_p.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace orvan::kernel {

namespace {

// The object in slot `index`, or null for an empty slot or an index out of range.
template <class T>
T* SlotAt(cl_Array<cl_SmartPointer<T>> const& slots, int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= slots.size()) return nullptr;
  return slots[static_cast<std::size_t>(index)];
}

// Child names are matched without regard to case, as the platform's
// _stricmp does in the default locale: A to Z only, whatever locale the host
// has set; every other byte, 0x80 and above included, matches only itself.
bool SameNameIgnoringCase(char const* a, char const* b) {
  return detail::CompareTextNoCase(a, b) == 0;
}

// Drops slot `last`, the last one and empty, and the empty slots before it,
// from `last - 1` down; returns how many went.
template <class T>
std::size_t DropTrailingEmpty(cl_Array<T>& slots, std::size_t last) {
  std::size_t keep = last;
  while (keep > 0 && !slots[keep - 1]) --keep;
  std::size_t const dropped = slots.size() - keep;
  slots.resize(keep);
  return dropped;
}

}  // namespace

cl_Root* cl_CoreNode::CreateInstance() { return new cl_CoreNode(); }

st_ObjectCreateStruct const* cl_CoreNode::GetCreateStruct() const { return &m_cs; }

cl_CoreNode::cl_CoreNode()
    : m_pParent(nullptr), m_pName(nullptr), m_UniqueID(CORENODE_INVALIDID), m_Breakpoints(0) {
  RegisterID();
}

cl_CoreNode::cl_CoreNode(char const* name)
    : m_pParent(nullptr), m_pName(nullptr), m_UniqueID(CORENODE_INVALIDID), m_Breakpoints(0) {
  SetName(name);
  RegisterID();
}

namespace {
// The lines that reports of the two "pCore" checks carry.
constexpr int kRegisterNoCoreLine = 60;    // hosts match this line
constexpr int kUnregisterNoCoreLine = 71;  // hosts match this line
}  // namespace

// GetInstance never gives null, so the "pCore" checks are a guard against a
// broken core rather than a reachable case. The identifier comes from
// whatever core is current, which may be one created just now on demand.
void cl_CoreNode::RegisterID() {
  cl_Core* const pCore = cl_Core::GetInstance();
  ORVAN_ASSERT_AT(pCore, "pCore", kRegisterNoCoreLine);
  if (!pCore) return;
  m_UniqueID = pCore->GetNextUniqueID();
  pCore->RegisterNodeID(m_UniqueID, *this);
}

// Identifier first: this node must no longer be found by its identifier
// while it is half destroyed (children released below may look nodes up).
cl_CoreNode::~cl_CoreNode() {
  {
    cl_Core* const pCore = cl_Core::GetInstance();
    ORVAN_ASSERT_AT(pCore, "pCore", kUnregisterNoCoreLine);
    if (pCore) pCore->UnRegisterNodeID(m_UniqueID, *this);
  }
  // A child whose only owner was this node dies here, after its parent
  // pointer is cleared, so it does not reach back into this node.
  for (std::size_t i = 0; i < m_Childs.size(); ++i) {
    if (cl_CoreNode* child = m_Childs[i]) {
      child->SetParent(nullptr);
      m_Childs[i] = nullptr;
    }
  }
  if (m_pName != m_InlineName) FreeNameBlock(m_pName);
  m_pName = nullptr;
  if (m_pParent) m_pParent->RemoveChild(*this);
}

char const* cl_CoreNode::GetName(bool bFullName) const {
  if (m_pName) return m_pName;
  return bFullName ? "(null)" : nullptr;
}

// The one place where names get their blocks, for a name too long for the
// node's own buffer: from the small-block pool, beside the node. Throws
// std::bad_alloc, as the new[] it stands for.
char* cl_CoreNode::NewNameBlock(std::size_t size) {
  void* const block = orvan::detail::AllocateSmall(size);
  if (!block) throw std::bad_alloc();
  return static_cast<char*>(block);
}

// A name block holds the name and its terminator, exactly.
void cl_CoreNode::FreeNameBlock(char* block) {
  if (block) orvan::detail::FreeSmall(block, std::strlen(block) + 1);
}

void cl_CoreNode::SetName(char const* name) {
  // Copy before freeing: `name` may be this node's own name, or a part of
  // it, in its block or in its buffer (hence memmove).
  char* const previous = m_pName == m_InlineName ? nullptr : m_pName;
  if (!name) {
    m_pName = nullptr;
  } else if (std::size_t const length = std::strlen(name); length < kInlineName) {
    std::memmove(m_InlineName, name, length + 1);
    m_pName = m_InlineName;
  } else {
    char* const copy = NewNameBlock(length + 1);
    std::memcpy(copy, name, length + 1);
    m_pName = copy;
  }
  FreeNameBlock(previous);
}

int cl_CoreNode::ProcessCustomCommand(unsigned int /*command*/, void* /*data*/) { return 0; }

bool cl_CoreNode::GetPath(cl_String& out) const {
  std::vector<cl_CoreNode const*> chain;
  for (cl_CoreNode const* node = this; node; node = node->m_pParent) chain.push_back(node);
  cl_String path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (it != chain.rbegin()) path += '\\';
    if ((*it)->m_pName) path += (*it)->m_pName;
  }
  out = path;
  return true;
}

// --- Children -------------------------------------------------------------

bool cl_CoreNode::AddChild(cl_CoreNode& child) {
  // The old parent may hold the only reference.
  cl_SmartPointer<cl_CoreNode> const keep(&child);
  if (child.m_pParent) child.m_pParent->RemoveChild(child);
  child.SetParent(this);
  if (m_EmptyChildSlots > 0) {
    for (std::size_t i = m_FirstEmptyChild; i < m_Childs.size(); ++i) {
      if (!m_Childs[i]) {
        m_Childs[i] = &child;
        m_FirstEmptyChild = static_cast<std::uint32_t>(i + 1);
        --m_EmptyChildSlots;
        return true;
      }
    }
    m_EmptyChildSlots = 0;  // the bound was high: no slot is empty
  }
  m_Childs.push_back(keep);
  m_FirstEmptyChild = static_cast<std::uint32_t>(m_Childs.size());
  return true;
}

bool cl_CoreNode::SetChildAt(cl_CoreNode* child, int index) {
  if (index < 0) return false;
  auto const slot = static_cast<std::size_t>(index);
  cl_SmartPointer<cl_CoreNode> const keep(child);
  if (child) {
    if (child->m_pParent) child->m_pParent->RemoveChild(*child);
    child->SetParent(this);
  }
  if (slot < m_Childs.size()) {
    if (cl_CoreNode* previous = m_Childs[slot]) previous->SetParent(nullptr);
  } else {
    NoteEmptyChildSlots(m_Childs.size(), slot + 1 - m_Childs.size());
    m_Childs.resize(slot + 1);
  }
  if (!m_Childs[slot] && child) {
    --m_EmptyChildSlots;
  } else if (m_Childs[slot] && !child) {
    NoteEmptyChildSlots(slot, 1);
  }
  m_Childs[slot] = child;
  if (!child && slot + 1 == m_Childs.size()) {
    m_EmptyChildSlots -= static_cast<std::uint32_t>(DropTrailingEmpty(m_Childs, slot));
  }
  return true;
}

cl_CoreNode* cl_CoreNode::GetChildAt(int index) { return SlotAt(m_Childs, index); }

cl_CoreNode const* cl_CoreNode::GetChildAt(int index) const { return SlotAt(m_Childs, index); }

bool cl_CoreNode::RemoveChild(cl_CoreNode& child) {
  for (std::size_t i = 0; i < m_Childs.size(); ++i) {
    if (m_Childs[i] == &child) {
      child.SetParent(nullptr);
      NoteEmptyChildSlots(i, 1);
      m_Childs[i] = nullptr;  // `child` may be gone from here on
      return true;
    }
  }
  return false;
}

void cl_CoreNode::RemoveAllChilds() {
  for (std::size_t i = 0; i < m_Childs.size(); ++i) {
    if (cl_CoreNode* child = m_Childs[i]) {
      child->SetParent(nullptr);
      m_Childs[i] = nullptr;
    }
  }
  m_Childs.clear();
  m_FirstEmptyChild = 0;
  m_EmptyChildSlots = 0;
}

void cl_CoreNode::Remove() {
  if (m_pParent) m_pParent->RemoveChild(*this);
}

int cl_CoreNode::GetChildPos(char const* name) {
  if (!name) return -1;
  for (std::size_t i = 0; i < m_Childs.size(); ++i) {
    cl_CoreNode const* child = m_Childs[i];
    if (child && child->m_pName && SameNameIgnoringCase(child->m_pName, name)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

int cl_CoreNode::GetChildPos(cl_CoreNode* child) {
  if (!child) return -1;
  for (std::size_t i = 0; i < m_Childs.size(); ++i) {
    if (m_Childs[i] == child) return static_cast<int>(i);
  }
  return -1;
}

void cl_CoreNode::Resize() {
  for (std::size_t i = m_Childs.size(); i > 0; --i) {
    if (!m_Childs[i - 1]) m_Childs.erase(i - 1);
  }
  m_FirstEmptyChild = static_cast<std::uint32_t>(m_Childs.size());
  m_EmptyChildSlots = 0;
  for (std::size_t i = m_Links.size(); i > 0; --i) {
    if (!m_Links[i - 1]) m_Links.erase(i - 1);
  }
}

void cl_CoreNode::CleanUpHierarchy() {
  // An explicit stack of the nodes being cleaned, each with the slot it is
  // at, in place of a nested call per level: trees of any depth. Each entry
  // holds its node for the time, as the caller's slot may go first.
  // Indexes, not iterators: releasing a node can run destructors that reach
  // other nodes of the tree, and the sizes are read afresh every time.
  struct st_Level {
    st_Level(cl_CoreNode* n, std::size_t s) : node(n), slot(s) {}
    cl_SmartPointer<cl_CoreNode> node;
    std::size_t slot;
  };
  std::vector<st_Level> levels;
  levels.emplace_back(this, 0);
  while (!levels.empty()) {
    st_Level& level = levels.back();
    cl_CoreNode& node = *level.node;
    if (level.slot < node.m_Childs.size()) {
      cl_CoreNode* const child = node.m_Childs[level.slot];
      if (!child) {
        ++level.slot;
        continue;
      }
      child->SetParent(nullptr);
      // Built in place: one reference on the child, the level's, taken
      // before anything can release the slot's.
      levels.emplace_back(child, 0);
      continue;
    }
    for (std::size_t i = 0; i < node.m_Links.size(); ++i) node.m_Links[i] = nullptr;
    levels.pop_back();
    if (levels.empty()) break;
    // Back in the parent: the child's slot goes, then the hold on it.
    st_Level& parent = levels.back();
    if (parent.slot < parent.node->m_Childs.size()) {
      parent.node->NoteEmptyChildSlots(parent.slot, 1);
      parent.node->m_Childs[parent.slot] = nullptr;
    }
    ++parent.slot;
  }
}

// --- Lookup ---------------------------------------------------------------

cl_CoreNode* cl_CoreNode::FindChild(char const* name) {
  return const_cast<cl_CoreNode*>(static_cast<cl_CoreNode const*>(this)->FindChild(name));
}

cl_CoreNode const* cl_CoreNode::FindChild(char const* name) const {
  if (!name) return nullptr;
  for (std::size_t i = 0; i < m_Childs.size(); ++i) {
    cl_CoreNode const* child = m_Childs[i];
    if (child && child->m_pName && SameNameIgnoringCase(child->m_pName, name)) return child;
  }
  return nullptr;
}

cl_CoreNode* cl_CoreNode::FindChildDepth(char const* name) {
  return const_cast<cl_CoreNode*>(static_cast<cl_CoreNode const*>(this)->FindChildDepth(name));
}

cl_CoreNode const* cl_CoreNode::FindChildDepth(char const* name) const {
  if (cl_CoreNode const* found = FindChild(name)) return found;
  if (!name) return nullptr;
  // The subtrees one after the other in slot order, each node's children
  // compared before its grandchildren: an explicit stack of (node, next slot)
  // in place of a nested call per level.
  std::vector<std::pair<cl_CoreNode const*, std::size_t>> levels;
  levels.emplace_back(this, 0);
  while (!levels.empty()) {
    auto& [node, slot] = levels.back();
    if (slot >= node->m_Childs.size()) {
      levels.pop_back();
      continue;
    }
    cl_CoreNode const* child = node->m_Childs[slot++];
    if (!child) continue;
    if (cl_CoreNode const* found = child->FindChild(name)) return found;
    levels.emplace_back(child, 0);
  }
  return nullptr;
}

cl_CoreNode* cl_CoreNode::FindNode(char const* path) {
  if (path && path[0] == '\\') ++path;
  return detail::FollowPath(*this, path);
}

cl_CoreNode* cl_CoreNode::GetNearestAncestorByType(std::intptr_t type) {
  auto const* record = reinterpret_cast<st_ObjectCreateStruct const*>(type);
  for (cl_CoreNode* node = m_pParent; node; node = node->m_pParent) {
    if (cl_Root::IsKindOf(node->GetCreateStruct(), record)) return node;
  }
  return nullptr;
}

cl_CoreNode* cl_CoreNode::GetNearestAncestorByTypeExact(std::intptr_t type) {
  for (cl_CoreNode* node = m_pParent; node; node = node->m_pParent) {
    st_ObjectCreateStruct const* record = node->GetCreateStruct();
    if (record && static_cast<std::intptr_t>(*record) == type) return node;
  }
  return nullptr;
}

cl_CoreNode* cl_CoreNode::GetNearestAncestorByName(char const* name) {
  if (!name) return nullptr;
  for (cl_CoreNode* node = m_pParent; node; node = node->m_pParent) {
    if (node->m_pName && std::strcmp(node->m_pName, name) == 0) return node;
  }
  return nullptr;
}

bool cl_CoreNode::RegisterNode(cl_CoreNode& node, char const* path, bool bFastPath) {
  return cl_Core::GetInstance()->RegisterNode(*this, node, path, bFastPath);
}

// --- Links ----------------------------------------------------------------

cl_RootRef* cl_CoreNode::GetLinkAt(int index) { return SlotAt(m_Links, index); }

cl_RootRef const* cl_CoreNode::GetLinkAt(int index) const { return SlotAt(m_Links, index); }

void cl_CoreNode::SetLinkAt(int index, cl_RootRef* object) {
  if (index < 0) return;
  auto const slot = static_cast<std::size_t>(index);
  if (slot >= m_Links.size()) m_Links.resize(slot + 1);
  m_Links[slot] = object;
  if (!object && slot + 1 == m_Links.size()) DropTrailingEmpty(m_Links, slot);
}

bool cl_CoreNode::RemoveLinkAt(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= m_Links.size()) return false;
  m_Links[static_cast<std::size_t>(index)] = nullptr;
  return true;
}

void cl_CoreNode::AddLink(cl_RootRef& object) {
  for (std::size_t i = 0; i < m_Links.size(); ++i) {
    if (!m_Links[i]) {
      m_Links[i] = &object;
      return;
    }
  }
  m_Links.push_back(cl_SmartPointer<cl_RootRef>(&object));
}

bool cl_CoreNode::RemoveLink(cl_RootRef& object) {
  // The object dies with its last slot; compare against its address only.
  cl_RootRef const* const target = &object;
  for (std::size_t i = 0; i < m_Links.size(); ++i) {
    if (m_Links[i] == target) m_Links[i] = nullptr;
  }
  return true;
}

bool cl_CoreNode::RemoveAllLinks() {
  m_Links.clear();
  return true;
}

void cl_CoreNode::CopyAllLinks(cl_CoreNode& other) {
  // Counted first: copying a node's links onto itself doubles them once.
  std::size_t const count = other.m_Links.size();
  for (std::size_t i = 0; i < count; ++i) m_Links.push_back(other.m_Links[i]);
}

bool cl_CoreNode::IsLink(cl_RootRef const& object) const {
  for (std::size_t i = 0; i < m_Links.size(); ++i) {
    if (m_Links[i] == &object) return true;
  }
  return false;
}

cl_CoreNode* cl_CoreNode::FindLink(char const* name) {
  return const_cast<cl_CoreNode*>(static_cast<cl_CoreNode const*>(this)->FindLink(name));
}

cl_CoreNode const* cl_CoreNode::FindLink(char const* name) const {
  if (!name) return nullptr;
  for (std::size_t i = 0; i < m_Links.size(); ++i) {
    auto const* node = KindCast<cl_CoreNode>(m_Links[i]);
    if (node && node->m_pName && SameNameIgnoringCase(node->m_pName, name)) return node;
  }
  return nullptr;
}

// --- Diagnostics ----------------------------------------------------------

namespace {

// Takes the place of the rest of a listing that would not fit into one string
// (a cl_String holds at most INT_MAX characters). Long names and many links
// get there quickly: a saved tree of a few kilobytes can describe a listing of
// gigabytes, a 16 MiB name linked 140 times for one.
constexpr char kListingCut[] = "(listing cut: longer than a string can hold)\n\r";
constexpr int kListingCutLength = static_cast<int>(sizeof kListingCut) - 1;

// Appends one whole line, or the notice when the line would not leave room
// for it. False once the listing must stop: cut, or the string could not grow
// (which it has reported itself).
bool AppendLine(cl_String& out, cl_String const& line) {
  int const length = out.GetLength();
  if (line.GetLength() > INT_MAX - kListingCutLength - length) {
    out += kListingCut;
    return false;
  }
  out += line;
  return out.GetLength() == length + line.GetLength();
}

}  // namespace

void cl_CoreNode::OutputHierarchy(int depth, cl_String& out) {
  // One scratch line for the whole listing, so that a long name is not
  // allocated for again at every node.
  cl_String line;
  ListHierarchy(depth, out, line);
}

bool cl_CoreNode::ListHierarchy(int depth, cl_String& out, cl_String& line) const {
  // An explicit stack of (node, next child slot) in place of a nested call
  // per level, and one indentation that grows and shrinks by a tab as the
  // listing goes down and up: trees of any depth, in time linear in the text.
  std::vector<std::pair<cl_CoreNode const*, std::size_t>> levels;
  cl_String indent;
  for (int i = 0; i < depth; ++i) indent += '\t';
  // Depth of the node on top of the stack; tabs are written only for a
  // positive depth.
  int level = depth;

  auto const enter = [&](cl_CoreNode const& node) {
    line = indent;
    if (node.m_pName) line += node.m_pName;
    line += "\n\r";
    if (!AppendLine(out, line)) return false;
    for (auto it = node.PropertyMapConstBegin(); it != node.PropertyMapConstEnd(); ++it) {
      cl_Property const* prop = it->second;
      if (!prop) continue;
      line = indent;
      line += " +";
      if (cl_String const* name = prop->GetName()) line += *name;
      line += ":";
      float value = 0.0f;
      if (prop->GetValueFloat(value)) {
        line += value;
      } else if (char const* text = prop->GetValueString()) {
        line += text;
      }
      line += "\n\r";
      if (!AppendLine(out, line)) return false;
    }
    return true;
  };
  auto const leave = [&](cl_CoreNode const& node) {
    for (std::size_t i = 0; i < node.m_Links.size(); ++i) {
      auto const* linked = KindCast<cl_CoreNode>(node.m_Links[i]);
      if (!linked) continue;
      line = indent;
      line += " ->";
      if (linked->m_pName) line += linked->m_pName;
      line += "\n\r";
      if (!AppendLine(out, line)) return false;
    }
    return true;
  };

  if (!enter(*this)) return false;
  levels.emplace_back(this, 0);
  while (!levels.empty()) {
    auto& [node, slot] = levels.back();
    if (slot < node->m_Childs.size()) {
      cl_CoreNode const* child = node->m_Childs[slot++];
      if (!child) continue;
      ++level;
      if (level > 0) indent += '\t';
      if (!enter(*child)) return false;
      levels.emplace_back(child, 0);
      continue;
    }
    if (!leave(*node)) return false;
    levels.pop_back();
    if (level > 0) indent.SetLength(indent.GetLength() - 1);
    --level;
  }
  return true;
}

void cl_CoreNode::SetBreakpoint(int i) {
  if (i >= 0 && i < 32) m_Breakpoints |= 1u << i;
}

void cl_CoreNode::ClearBreakpoint(int i) {
  if (i >= 0 && i < 32) m_Breakpoints &= ~(1u << i);
}

bool cl_CoreNode::IsBreakpoint(int i) const {
  return i >= 0 && i < 32 && (m_Breakpoints & (1u << i)) != 0;
}

// --- Persistence ----------------------------------------------------------

namespace {

cl_Serializeable* AsSerializeable(cl_RootRef* object) { return KindCast<cl_Serializeable>(object); }

void const* ParentOf(void const* node) {
  return static_cast<cl_CoreNode const*>(node)->GetParent();
}

// Bytes that one stored slot takes at least: a 32-bit link ID.
constexpr int kLinkIDBytes = 4;

}  // namespace

bool cl_CoreNode::CollectObjects(cl_SerializeStream& stream) {
  if (!cl_PropertyHolder::CollectObjects(stream)) return false;
  for (std::size_t i = 0; i < m_Childs.size(); ++i) {
    if (cl_CoreNode* child = m_Childs[i]) child->CollectObjects(stream);
  }
  for (std::size_t i = 0; i < m_Links.size(); ++i) {
    if (cl_Serializeable* object = AsSerializeable(m_Links[i])) object->CollectObjects(stream);
  }
  return true;
}

bool cl_CoreNode::Save(cl_SerializeStream& stream) {
  if (!cl_PropertyHolder::Save(stream)) return false;
  stream << cl_String(m_pName ? m_pName : "");
  stream << static_cast<int>(m_Childs.size());
  for (std::size_t i = 0; i < m_Childs.size(); ++i) stream.WriteLinkID(m_Childs[i]);
  stream << static_cast<int>(m_Links.size());
  for (std::size_t i = 0; i < m_Links.size(); ++i) {
    cl_RootRef* const linked = m_Links[i];
    cl_Serializeable* const object = AsSerializeable(linked);
    if (linked && !object) {
      // The stored form has no place for it: the slot is saved empty and
      // comes back empty. A warning, not an error: the rest of the graph is
      // saved whole, as the stored form promises.
      st_ObjectCreateStruct const* const nodeClass = GetCreateStruct();
      st_ObjectCreateStruct const* const linkedClass = linked->GetCreateStruct();
      stream.Report(SE_None,
                    "Link %d of node '%s' (class '%s') holds an object of class '%s', which is "
                    "not serializeable; the link is saved empty",
                    static_cast<int>(i), m_pName ? m_pName : "",
                    nodeClass ? nodeClass->m_ClassName : "",
                    linkedClass ? linkedClass->m_ClassName : "");
    }
    stream.WriteLinkID(object);
  }
  return true;
}

bool cl_CoreNode::Load(cl_SerializeStream& stream) {
  if (!cl_PropertyHolder::Load(stream)) return false;
  cl_String name;
  stream >> name;
  if (stream.HasReadFailed()) return false;
  if (!name.IsEmpty()) SetName(name);

  // Children already present lose their parent pointer with their slot.
  RemoveAllChilds();
  int childCount = 0;
  stream >> childCount;
  if (!stream.CheckCount(childCount, kLinkIDBytes, "child slots")) {
    return false;
  }
  if (childCount < 0) childCount = 0;  // as the stream reads it: no entries
  // Room for what the data backs; from a stream of unknown length, slots
  // come as their IDs arrive.
  m_Childs.reserve(stream.ReservableCount(childCount));
  NoteEmptyChildSlots(0, static_cast<std::size_t>(childCount));
  for (int i = 0; i < childCount; ++i) {
    stream.ReadLinkID();
    if (stream.HasReadFailed()) return false;
    m_Childs.push_back(cl_SmartPointer<cl_CoreNode>());
  }

  RemoveAllLinks();
  int linkCount = 0;
  stream >> linkCount;
  if (!stream.CheckCount(linkCount, kLinkIDBytes, "link slots")) {
    return false;
  }
  if (linkCount < 0) linkCount = 0;
  m_Links.reserve(stream.ReservableCount(linkCount));
  for (int i = 0; i < linkCount; ++i) {
    stream.ReadLinkID();
    if (stream.HasReadFailed()) return false;
    m_Links.push_back(cl_SmartPointer<cl_RootRef>());
  }
  return true;
}

bool cl_CoreNode::LinkObjects(cl_SerializeStream& stream) {
  if (!cl_PropertyHolder::LinkObjects(stream)) return false;
  if (stream.IsUnlinking()) {
    // A load lets go of this node: every child and link goes, from the last
    // slot down, so that nodes that hold each other die with the load.
    for (std::size_t i = m_Childs.size(); i-- > 0;) SetChildAt(nullptr, static_cast<int>(i));
    for (std::size_t i = m_Links.size(); i-- > 0;) SetLinkAt(static_cast<int>(i), nullptr);
    return true;
  }
  // One LinkSerializeable per ReadLinkID of Load, in the same order, also for
  // slots that end up empty. The counts are taken first: placing children
  // never changes the number of slots here, but it is cheap to be sure.
  std::size_t const childCount = m_Childs.size();
  std::size_t const linkCount = m_Links.size();
  for (std::size_t i = 0; i < childCount; ++i) {
    cl_Serializeable* object = stream.LinkSerializeable();
    auto* child = KindCast<cl_CoreNode>(object);
    if (!child) continue;
    // A damaged save may name this node or one of its ancestors as a child,
    // which would close a cycle of parents that no walk ever leaves, or name
    // a node under two parents, or store this node twice: the first
    // placement stands, and nothing placed in this load is taken out again.
    if (i < m_Childs.size() && m_Childs[i]) continue;
    if (!stream.PlaceInTree(this, child, &ParentOf)) continue;
    if (i >= m_Childs.size()) {
      SetChildAt(child, static_cast<int>(i));
      continue;
    }
    // SetChildAt without its reference for the time: the stream holds every
    // loaded object for the whole pass, and the slot is known to be empty.
    if (child->m_pParent) child->m_pParent->RemoveChild(*child);
    child->SetParent(this);
    m_Childs[i] = child;
    --m_EmptyChildSlots;
  }
  for (std::size_t i = 0; i < linkCount; ++i) {
    if (cl_Serializeable* object = stream.LinkSerializeable()) {
      SetLinkAt(static_cast<int>(i), object);
    }
  }
  return true;
}

}  // namespace orvan::kernel
