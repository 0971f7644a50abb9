// cl_Core: the owner of the core tree and the registry of its nodes.
//
// There is one current core in the process, reached through GetInstance. The
// host makes its own core current with InitLib (SetInstance); if anything asks
// before that, GetInstance creates one and hands it to the singleton manager,
// which deletes it when the library goes down. A core
//   - owns the root, an unnamed node it creates itself (identifier 1);
//   - issues the identifiers of all nodes and maps them back to the nodes;
//   - registers nodes at backslash paths, creating missing intermediate
//     nodes as plain, named nodes;
//   - keeps a fast-path table that finds registered nodes by the hash of the
//     exact path text they had when they were registered, without walking.
//
//   cl_Core core;                                        // now current
//   core.RegisterNode(*new cl_CoreNode, "\\Land\\City\\Market", true);
//   cl_CoreNode* m = core.FindNodeFastPath("\\Land\\City\\Market");  // hash only
//   cl_CoreNode* n = core.FindNode("\\land\\city\\market", false);   // walks
//
// Fast paths are keyed by a hash and nothing else: the key does not follow a
// node that is moved or renamed, a case variant of the path does not find it,
// two paths with equal hashes find the same node, and of several entries
// under one key the most recent wins. Each entry holds a reference, so a node
// with a fast path outlives its removal from the tree until the entry goes.
//
// Destruction releases the root (the tree dies unless something else holds
// parts of it), then the fast-path entries, front first. During both this
// core is the current one, so that every node it releases withdraws its
// identifier from this core. Afterwards there is no current core if this one
// was current; destroying a core that is not current leaves the current one
// in place. A node that outlives the core by a reference of someone else
// withdraws from whatever core is current when it dies (a new one, created on
// demand, if none is).
//
// Not reference counted and never copied. Not locked: one thread at a time.
#pragma once

#include "Core/CoreNode.h"
#include "RefBase.h"

#include <cstddef>
#include <map>
#include <vector>

namespace orvan::kernel {

class cl_String;

class ORVAN_KERNEL_EXPORT cl_Core : public cl_Root {
 public:
  static st_ObjectCreateStruct m_cs;
  static cl_Root* CreateInstance();

  /// Becomes the current core and creates its root.
  cl_Core();
  cl_Core(cl_Core const&) = delete;
  cl_Core& operator=(cl_Core const&) = delete;
  ~cl_Core() override;

  st_ObjectCreateStruct const* GetCreateStruct() const override;

  /// The current core; creates one (owned by the singleton manager) if there
  /// is none. Never null.
  static cl_Core* GetInstance();
  /// Makes `core` current; the previous current core is left as it is.
  static void SetInstance(cl_Core& core);

  cl_CoreNode* GetRoot() { return m_pRoot; }
  /// Hands out 1, 2, 3, ...; the root takes 1. After INT_MAX the count starts
  /// again at 1 (never 0, CORENODE_INVALIDID, nor a negative value) and skips
  /// every identifier a live node of this core carries: an identifier names
  /// one node at a time, but after the wrap it may come back on a new node once
  /// its earlier node is gone. CORENODE_INVALIDID only when all INT_MAX
  /// identifiers are in use.
  int GetNextUniqueID();
  /// Null for an identifier no live node of this core carries.
  cl_CoreNode* GetNodeByID(int id);

  /// Registers `node` at the absolute `path`, which must begin with a
  /// backslash (false, nothing changed, otherwise). Missing components
  /// become plain nodes; the last one names `node` (through its SetName)
  /// unless a child of that name exists already, in which case `node` goes
  /// below it keeping its own name. `node` is moved from any previous parent.
  /// With `bFastPath` it is also entered in the fast-path table.
  bool RegisterNode(cl_CoreNode& node, char const* path, bool bFastPath);
  /// The same relative to `parent`; one leading backslash is ignored.
  bool RegisterNode(cl_CoreNode& parent, cl_CoreNode& node, char const* path, bool bFastPath);
  /// Enters `node` under the hash of its current path (entries are never
  /// merged, not even for the same node). Always true.
  bool RegisterFastPath(cl_CoreNode& node);
  /// Removes the oldest entry that refers to `node` and its reference (the
  /// node dies if that was the last); false if there is none.
  bool UnregisterFastPath(cl_CoreNode& node);
  /// The node of the most recent entry under the hash of exactly `path`
  /// (case and leading backslash count); null if none or `path` is null.
  cl_CoreNode* FindNodeFastPath(char const* path);
  /// The fast path first, then a walk from the root for an absolute path
  /// (case ignored); "\" names the root. A failed walk gives null and,
  /// with `bMustExist`, reports "CORE : Specified Corenode not found".
  cl_CoreNode* FindNode(char const* path, bool bMustExist);
  /// Removes the node's oldest fast-path entry, then takes the node out of its
  /// parent; the node is gone afterwards if nothing else holds it. True.
  bool UnregisterNode(cl_CoreNode& node);
  /// FindNode(path, false), then the above; false if nothing was found.
  bool UnregisterNode(char const* path);
  /// The root's listing at depth 0 (see cl_CoreNode::OutputHierarchy).
  void OutputHierarchy(cl_String& out);
  /// Empties every slot of the tree and the fast-path table; the root stays.
  void CleanUpHierarchy();

 protected:
  friend class cl_CoreNode;

  /// Where the count of GetNextUniqueID goes on from. Values below 1 are
  /// reported ("id > CORENODE_INVALIDID") and taken as 1.
  void SetNextUniqueID(int id);
  /// Enters `id` for `node`; an identifier already entered keeps its node.
  /// Reports "ID != CORENODE_INVALIDID" for 0 and enters it all the same.
  /// Always true.
  bool RegisterNodeID(int id, cl_CoreNode& node);
  /// Removes the entry of `id` if it names `node`; false otherwise.
  bool UnRegisterNodeID(int id, cl_CoreNode& node);
  bool DoRegisterNode(cl_CoreNode& parent, cl_CoreNode& node, cl_String const& path,
                      bool bFastPath);

  static cl_Core* ms_pCore;

 private:
  cl_SmartPointer<cl_CoreNode> m_pRoot;
  /// Never below 1.
  int m_NextUniqueID;
  std::multimap<unsigned int, cl_SmartPointer<cl_CoreNode>> m_FastPaths;
  /// One slot of the identifier table; free while m_pNode is null, and then
  /// a former entry's slot (which lookups step over) if m_bErased is set.
  struct st_IDSlot {
    int m_ID = 0;
    bool m_bErased = false;
    cl_CoreNode* m_pNode = nullptr;
  };
  /// The slot of `id`'s entry, or the size of the table when there is none.
  std::size_t FindIDSlot(int id) const;
  /// How the probe table of the library treats m_NodeIDs.
  struct st_IDTraits;
  /// Identifier to node, looked up, entered and erased, never walked: an
  /// open-addressing table (a power of two of slots, at most half of them
  /// used or erased). Node identifiers are counted, so a table that keeps
  /// neighbouring identifiers in neighbouring slots makes the nodes that a
  /// build or a load creates one after another enter one stretch of memory,
  /// without an allocation per node. Erasing marks the slot, so that
  /// destroying a tree costs one visit per node.
  std::vector<st_IDSlot> m_NodeIDs;
  std::size_t m_NodeIDCount = 0;
  std::size_t m_ErasedIDSlots = 0;
  /// The highest identifier ever entered (never lowered): a candidate above
  /// it is free without a lookup.
  int m_HighestEnteredID = 0;
};

}  // namespace orvan::kernel
