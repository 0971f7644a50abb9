// cl_CoreNode: a named node of the core tree, the tree on which the engine
// hangs its subsystems and objects.
//
// A node is a property holder (so it carries typed properties) and is
// reference counted: a parent owns its children through hard references held
// in child slots, and a node keeps a second list of slots, its links, holding
// hard references on other objects (usually nodes elsewhere in the tree) that
// are not part of its subtree.
//
//   cl_Core& core = *cl_Core::GetInstance();
//   cl_CoreNode* town = new cl_CoreNode("Town");
//   core.RegisterNode(*town, "\\World\\Town", true);  // creates World, names Town
//   town->SetValueInt("Population", 800);
//   town->AddLink(*core.FindNode("\\World", false));
//   cl_CoreNode* same = core.GetRoot()->FindNode("world\\TOWN");  // case ignored
//
// Slots. GetChildCnt and GetLinkCnt count empty slots too. Removing a child or
// a link empties its slot (the slot stays); AddChild and AddLink reuse the
// first empty slot; Resize drops the empty ones. Emptying the last slot that
// refers to a node may destroy that node on the spot: never use a node after
// handing its last reference to one of these operations.
//
// Names. Children and links are found by name without regard to case;
// GetNearestAncestorByName compares case. A node may have no name at all
// (GetName(false) is then null); such nodes never match a name lookup.
//
// Identity. Every node draws a unique identifier from the current core when
// it is constructed (creating a core on demand if there is none) and gives it
// back when it is destroyed; cl_Core::GetNodeByID finds it by that number.
//
// Stored form (after the property holder's own data):
//   name            cl_String; an unnamed node stores the empty string
//   child count N   int, empty slots included
//   N link IDs      one per child slot, 0 for an empty slot
//   link count M    int, empty slots included
//   M link IDs      one per link slot; 0 for an empty slot or an object that
//                   cannot be saved (one that is not a cl_Serializeable: the
//                   save warns of each such slot on the debug output, naming
//                   both classes, and still succeeds; the slot loads empty)
// Loading an empty name keeps the name the node was constructed with.
//
// Trees with cross-links hold each other alive: CleanUpHierarchy breaks every
// reference within a subtree so that it can die.
//
// Not locked: a tree, its nodes and the core are used by one thread at a time.
#pragma once

#include "Property/PropertyHolder.h"
#include "containers/Array.h"

#include <cstdint>

namespace orvan::kernel {

class cl_String;

/// The identifier that no node ever carries.
inline constexpr int CORENODE_INVALIDID = 0;

class ORVAN_KERNEL_EXPORT cl_CoreNode : public cl_PropertyHolder {
 public:
  static st_ObjectCreateStruct m_cs;
  /// An unnamed node.
  static cl_Root* CreateInstance();

  /// Both constructors register the new node's identifier with the current
  /// core, creating one if there is none.
  cl_CoreNode();
  explicit cl_CoreNode(char const* name);
  // Slots register their own addresses with their objects, and the
  // identifier names exactly one node: nodes are never copied.
  cl_CoreNode(cl_CoreNode const&) = delete;
  cl_CoreNode& operator=(cl_CoreNode const&) = delete;
  /// Withdraws the identifier from the current core, releases the children
  /// (clearing their parent first), then the links.
  ~cl_CoreNode() override;

  /// The name; without one "(null)" when `bFullName` is true, else null.
  char const* GetName(bool bFullName) const override;
  st_ObjectCreateStruct const* GetCreateStruct() const override;

  // The passes: the property holder's data, then the stored form above.
  /// Collects the children and every linked object that can be saved.
  bool CollectObjects(cl_SerializeStream& stream) override;
  /// A linked object that is not serializeable is saved as an empty slot,
  /// with a warning (code SE_None) on the debug output that names the slot
  /// and both classes; the save still succeeds.
  bool Save(cl_SerializeStream& stream) override;
  /// Replaces the children and links by as many empty slots as were stored;
  /// the link pass fills them. False when the stored counts cannot be in the
  /// data (reported by the stream).
  bool Load(cl_SerializeStream& stream) override;
  /// A stored child that is not a node, or that would make this node its own
  /// ancestor, leaves its slot empty.
  bool LinkObjects(cl_SerializeStream& stream) override;

  /// Stores a copy of `name`; null removes the name.
  virtual void SetName(char const* name);
  /// A hook for derived classes (a command number and its data); 0 here.
  virtual int ProcessCustomCommand(unsigned int command, void* data);

  int GetUniqueID() const { return m_UniqueID; }
  /// The names from the top of the tree down, each preceded by a backslash
  /// except the top one's: under the core's unnamed root the result is the
  /// absolute path ("\World\Town"). An unnamed node adds the backslash only.
  /// Always true.
  bool GetPath(cl_String& out) const;

  // --- Children ---------------------------------------------------------

  cl_CoreNode* GetParent() { return m_pParent; }
  cl_CoreNode const* GetParent() const { return m_pParent; }
  /// Sets the parent pointer only; the child operations keep it consistent.
  void SetParent(cl_CoreNode* parent) { m_pParent = parent; }
  int GetChildCnt() const { return static_cast<int>(m_Childs.size()); }
  /// Moves `child` here from any previous parent (which keeps an empty slot)
  /// into the first empty slot, or a new one. Always true. Amortised
  /// constant time while no slot is empty; otherwise the search goes on from
  /// the slot it filled last (or the lowest one emptied since), so that
  /// filling the empty slots one after another reads each slot once. Taking
  /// the child from its previous parent searches that parent's slots.
  bool AddChild(cl_CoreNode& child);
  /// Places `child` (null empties the slot) in slot `index`, growing the
  /// slots as needed; the node that was there loses its parent. Clearing the
  /// last slot drops the empty slots at the end. False only for a negative
  /// index.
  bool SetChildAt(cl_CoreNode* child, int index);
  /// Null for an empty slot or an index out of range.
  cl_CoreNode* GetChildAt(int index);
  cl_CoreNode const* GetChildAt(int index) const;
  /// Empties the first slot holding `child` (the slot stays); false if none.
  bool RemoveChild(cl_CoreNode& child);
  /// Releases every child; the child count becomes 0.
  void RemoveAllChilds();
  /// Takes this node out of its parent; this node may be gone afterwards.
  void Remove();
  /// Slot of the first child named `name` (case ignored); -1 if none or null.
  int GetChildPos(char const* name);
  /// Slot of `child`; -1 if none or null.
  int GetChildPos(cl_CoreNode* child);
  /// Drops every empty child and link slot; the others keep their order.
  void Resize();
  /// Releases every child and link in the subtree (slots stay, empty), so
  /// that nodes kept alive only by the tree die even when links form cycles.
  void CleanUpHierarchy();

  // --- Lookup -----------------------------------------------------------

  /// The children in slot order, empty slots skipped: `for (cl_CoreNode*
  /// child : node.Children())`. No child may be added or removed meanwhile.
  cl_FilledSlots<cl_CoreNode, cl_SmartPointer<cl_CoreNode>> Children() {
    return cl_FilledSlots<cl_CoreNode, cl_SmartPointer<cl_CoreNode>>(m_Childs);
  }
  cl_FilledSlots<cl_CoreNode const, cl_SmartPointer<cl_CoreNode>> Children() const {
    return cl_FilledSlots<cl_CoreNode const, cl_SmartPointer<cl_CoreNode>>(m_Childs);
  }
  /// The first child in slot order named `name`, case ignored; null if none
  /// or `name` is null.
  cl_CoreNode* FindChild(char const* name);
  cl_CoreNode const* FindChild(char const* name) const;
  /// FindChild here, then in each child's subtree in slot order: all direct
  /// children are compared before any grandchild.
  cl_CoreNode* FindChildDepth(char const* name);
  cl_CoreNode const* FindChildDepth(char const* name) const;
  /// Follows a backslash-separated path below this node (one leading
  /// backslash is ignored, doubled ones count once). The empty path gives
  /// this node; a trailing backslash asks for a child with an empty name,
  /// which normally gives null.
  cl_CoreNode* FindNode(char const* path);
  /// The nearest ancestor (never this node) whose class is `type` or derives
  /// from it. `type` is a record converted to std::intptr_t
  /// (`static_cast<std::intptr_t>(X::m_cs)`).
  cl_CoreNode* GetNearestAncestorByType(std::intptr_t type);
  /// The same, but the class must be exactly `type`.
  cl_CoreNode* GetNearestAncestorByTypeExact(std::intptr_t type);
  /// The nearest ancestor named exactly `name`, case included; null if none.
  cl_CoreNode* GetNearestAncestorByName(char const* name);
  /// cl_Core::RegisterNode with this node as the parent: `path` is relative
  /// to this node.
  bool RegisterNode(cl_CoreNode& node, char const* path, bool bFastPath);

  // --- Links ------------------------------------------------------------

  int GetLinkCnt() const { return static_cast<int>(m_Links.size()); }
  /// The linked objects in slot order, empty slots skipped.
  cl_FilledSlots<cl_RootRef, cl_SmartPointer<cl_RootRef>> Links() {
    return cl_FilledSlots<cl_RootRef, cl_SmartPointer<cl_RootRef>>(m_Links);
  }
  cl_FilledSlots<cl_RootRef const, cl_SmartPointer<cl_RootRef>> Links() const {
    return cl_FilledSlots<cl_RootRef const, cl_SmartPointer<cl_RootRef>>(m_Links);
  }
  /// Null for an empty slot or an index out of range.
  cl_RootRef* GetLinkAt(int index);
  cl_RootRef const* GetLinkAt(int index) const;
  /// Stores `object` (null empties the slot), growing the slots as needed;
  /// emptying the last slot drops the empty slots at the end. A negative
  /// index is ignored.
  void SetLinkAt(int index, cl_RootRef* object);
  /// Empties slot `index`; false out of range.
  bool RemoveLinkAt(int index);
  /// Uses the first empty slot, or a new one; linking twice is allowed.
  void AddLink(cl_RootRef& object);
  /// Empties every slot that holds `object`. Always true.
  bool RemoveLink(cl_RootRef& object);
  /// Releases every link; the link count becomes 0. Always true.
  bool RemoveAllLinks();
  /// Appends all of `other`'s link slots, empty ones included.
  void CopyAllLinks(cl_CoreNode& other);
  bool IsLink(cl_RootRef const& object) const;
  /// The first linked node named `name`, case ignored; null if none.
  cl_CoreNode* FindLink(char const* name);
  cl_CoreNode const* FindLink(char const* name) const;

  // --- Diagnostics ------------------------------------------------------

  /// Appends one line per node of the subtree, indented by `depth` tabs,
  /// with the node's properties (" +name:value") and linked nodes
  /// (" ->name"); every line ends in "\n\r". Values that have a float reading
  /// are shown in that form ("1400.000000" for an int property of 1400).
  /// A listing that would make `out` longer than a string can hold (INT_MAX
  /// characters) stops after the last whole line that fits, followed by the
  /// line "(listing cut: longer than a string can hold)".
  void OutputHierarchy(int depth, cl_String& out);
  /// Breakpoints 0 to 31 are markers for the engine; other numbers are
  /// ignored (and never set).
  void SetBreakpoint(int i);
  void ClearBreakpoint(int i);
  bool IsBreakpoint(int i) const;

 protected:
  /// Draws the identifier from the current core and registers this node.
  void RegisterID();

 private:
  // OutputHierarchy of the subtree into `out`, a whole line at a time built in
  // `line`; false once the listing has stopped.
  bool ListHierarchy(int depth, cl_String& out, cl_String& line) const;

  // To be called before `count` child slots from `first` on become empty
  // (or are appended empty), so that AddChild finds the first empty slot.
  void NoteEmptyChildSlots(std::size_t first, std::size_t count) {
    m_EmptyChildSlots += static_cast<std::uint32_t>(count);
    if (first < m_FirstEmptyChild) m_FirstEmptyChild = static_cast<std::uint32_t>(first);
  }

  // The blocks of names that do not fit m_InlineName.
  static char* NewNameBlock(std::size_t size);
  static void FreeNameBlock(char* block);

  /// Names up to this length less one are kept in the node itself.
  static constexpr std::size_t kInlineName = 16;

  cl_CoreNode* m_pParent;  // not a reference: the parent holds the child
  cl_Array<cl_SmartPointer<cl_CoreNode>> m_Childs;
  cl_Array<cl_SmartPointer<cl_RootRef>> m_Links;
  // Null for no name; else m_InlineName, or a block of NewNameBlock for a
  // longer name. Most names are short, and a short one costs no block.
  char* m_pName;
  char m_InlineName[kInlineName];
  int m_UniqueID;
  unsigned int m_Breakpoints;
  // What spares AddChild a search of every slot for an empty one: no child
  // slot below m_FirstEmptyChild is empty, and at most m_EmptyChildSlots
  // slots are (none when it is 0). Either may be too high a bound, which
  // costs AddChild a search but never a wrong slot; neither may be too low.
  // (32 bits, as the slot counts of cl_Array.)
  std::uint32_t m_FirstEmptyChild = 0;
  std::uint32_t m_EmptyChildSlots = 0;
};

}  // namespace orvan::kernel
