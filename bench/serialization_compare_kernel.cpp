// The library's two contenders: the core tree (cl_CoreNode with properties,
// child slots and link slots) and plain serializeable objects with automatic
// members. Both save through cl_SerializeStream into a cl_MemStream with the
// default flags (versioning and object sizes), the core tree also compressed.
//
// The compression layer alone: one object whose record is the core tree's
// uncompressed body, saved and loaded with and without compression.
//
// A cl_Core must be current while core nodes are made or destroyed; the
// harness keeps one for the whole run.
#include "Core/Core.h"
#include "Core/CoreNode.h"
#include "Property/ScalarProperty.h"
#include "Serialize/SerializeStream.h"
#include "serialization_compare.h"
#include "streams/MemStream.h"

#include <string_view>

namespace orvan::bench {

namespace {

using namespace orvan::kernel;

// A null text counts as empty. The view copies nothing, so the text must outlive it.
std::string_view View(char const* text) {
  return text ? std::string_view(text) : std::string_view();
}

// The buffer is asked for only when there are characters, so an empty string gives an empty view
// whatever its buffer is.
std::string_view View(cl_String const& text) {
  return text.GetLength() > 0
             ? std::string_view(text.GetBuffer(), static_cast<std::size_t>(text.GetLength()))
             : std::string_view();
}

// Saves `top` with `flags` into a new memory stream.
std::unique_ptr<cl_MemStream> SaveGraph(cl_Serializeable& top, unsigned int flags) {
  auto memory = std::make_unique<cl_MemStream>();
  cl_SerializeStream stream;
  stream.AddSerializeable(top);
  stream.SetSerializeFlags(flags);
  // On failure the half-written memory stream is freed here, and the callers' Save() turns the
  // null into false.
  if (!stream.Save(*memory)) return nullptr;
  return memory;
}

// Loads the first top-level object of the save in `memory`, as a `T`.
template <class T>
cl_SmartPointer<T> LoadGraph(cl_MemStream& memory) {
  // Saving or an earlier load leaves the position elsewhere, and the same input may be loaded more
  // than once.
  memory.Seek(0);
  cl_SerializeStream stream;
  if (!stream.Load(memory)) return nullptr;
  // The static_cast relies on the kernel's own type check against T::m_cs just before it. The
  // returned smart pointer takes its reference before `stream` is destroyed, so the object does
  // not depend on what the stream lets go of.
  return static_cast<T*>(cl_Root::DynamicCast(stream.GetSerializeable(0), &T::m_cs));
}

// --- The core tree ----------------------------------------------------------

// The built tree: node 0 and, below it, everything else.
cl_SmartPointer<cl_CoreNode> BuildCoreTree(GraphShape const& shape) {
  cl_SmartPointer<cl_CoreNode> top;
  // Raw pointers for lookup by index only. Node 0 is held by `top`, and the others are handed to
  // their parents as soon as they are made.
  std::vector<cl_CoreNode*> nodes(static_cast<std::size_t>(shape.n));
  for (int i = 0; i < shape.n; ++i) {
    auto const u = static_cast<std::size_t>(i);
    auto* node = new cl_CoreNode(shape.name[u].c_str());
    nodes[u] = node;
    if (i == 0) {
      top = node;
    } else {
      // Works in one pass because a parent's index is lower than its children's, so its entry is
      // already filled.
      nodes[static_cast<std::size_t>(shape.parent[u])]->AddChild(*node);
    }
    node->SetValueInt("hp", shape.hp[u]);
    node->SetValueFloat("speed", shape.speed[u]);
    // Added as an explicit cl_BoolProperty, because CoreAccess::Alive accepts only that type. The
    // other three values go in through setters by name.
    node->AddProperty(*new cl_BoolProperty("alive", shape.alive[u] != 0));
    node->SetValueString("tag", shape.tag[u].c_str());
  }
  // A second pass, since links lead to nodes with higher indices, which did not exist while the
  // first loop ran.
  for (int i = 0; i < shape.n; ++i) {
    int const target = shape.link[static_cast<std::size_t>(i)];
    if (target >= 0) {
      nodes[static_cast<std::size_t>(i)]->AddLink(*nodes[static_cast<std::size_t>(target)]);
    }
  }
  return top;
}

// Links are hard references, so the documented teardown of a tree is to
// break them all first; then the last reference goes.
void DestroyCoreTree(cl_SmartPointer<cl_CoreNode>& top) {
  // Nothing to do for an empty pointer, so DestroyLoaded may be called again or before any load.
  if (!top) return;
  top->CleanUpHierarchy();
  top = nullptr;
}

// Gives CheckGraph the same set of static calls as the other access structs, here answered by
// looking properties up by name.
struct CoreAccess {
  using Node = cl_CoreNode;
  static bool Valid(Node const* n, std::string& why) {
    // The four are hp, speed, alive and tag, as BuildCoreTree sets them. Another count means that
    // a property was lost or added on the way, and `why` says how many were found.
    if (n->GetPropertyCount() == 4) return true;
    why = std::to_string(n->GetPropertyCount()) + " properties";
    return false;
  }
  static std::string_view Name(Node const* n) { return View(n->GetName(false)); }
  static int Hp(Node const* n) { return n->GetValueInt("hp"); }
  static float Speed(Node const* n) { return n->GetValueFloat("speed"); }
  static int Alive(Node const* n) {
    cl_Property const* alive = n->GetProperty("alive");
    // A missing property or one of another type gives -1, which no shape holds (MakeShape draws
    // only 0 or 1), so it cannot pass for a real value. `value` starts at -1 for the same reason.
    if (!cl_Root::DynamicCastConst(alive, &cl_BoolProperty::m_cs)) return -1;
    int value = -1;
    alive->GetValueInt(value);
    return value;
  }
  static std::string_view Tag(Node const* n) { return View(n->GetValueString("tag")); }
  static int ChildCount(Node const* n) { return n->GetChildCnt(); }
  static Node const* Child(Node const* n, int i) { return n->GetChildAt(i); }
  static Node const* Parent(Node const* n) { return n->GetParent(); }
  static int LinkCount(Node const* n) { return n->GetLinkCnt(); }
  // Link slots are not typed as core nodes, so the target is cast back through the kernel's type
  // check.
  static Node const* Link(Node const* n, int i) {
    return static_cast<Node const*>(cl_Root::DynamicCastConst(n->GetLinkAt(i), &cl_CoreNode::m_cs));
  }
};

// Holds two trees, the built one and the loaded one, and both must go through DestroyCoreTree,
// because links between nodes keep them alive otherwise.
class CoreTree final : public Contender {
 public:
  explicit CoreTree(bool compressed)
      : m_Flags(SF_Versioning | SF_ObjectSizes | (compressed ? SF_Compress : 0u)) {}
  // Dropping the two smart pointers alone would leave linked nodes holding each other's targets,
  // so both trees are taken apart before the members are destroyed.
  ~CoreTree() override {
    DestroyLoaded();
    DestroyCoreTree(m_Top);
  }

  void Build(GraphShape const& shape) override { m_Top = BuildCoreTree(shape); }
  bool Save() override {
    // The new save is complete before the assignment frees an earlier one, so both exist for a
    // while unless DropSave was called first.
    m_Saved = SaveGraph(*m_Top, m_Flags);
    return m_Saved != nullptr;
  }
  std::size_t SavedSize() const override {
    return m_Saved ? static_cast<std::size_t>(m_Saved->GetSize()) : 0;
  }
  void DropSave() override { m_Saved.reset(); }
  // Leaves m_Saved empty. Load needs this call first, as it reads from m_Input.
  void KeepSaveAsInput() override { m_Input = std::move(m_Saved); }
  bool Load() override {
    // Call DestroyLoaded before loading again: the assignment only drops the reference to an
    // earlier tree and does not break its links.
    m_Loaded = LoadGraph<cl_CoreNode>(*m_Input);
    return m_Loaded != nullptr;
  }
  void DestroyLoaded() override { DestroyCoreTree(m_Loaded); }
  bool CheckLoaded(GraphShape const& shape, std::string& why) const override {
    return CheckGraph<CoreAccess>(shape, m_Loaded.Get(), why);
  }

 private:
  unsigned int m_Flags;
  cl_SmartPointer<cl_CoreNode> m_Top;
  std::unique_ptr<cl_MemStream> m_Saved;
  std::unique_ptr<cl_MemStream> m_Input;
  cl_SmartPointer<cl_CoreNode> m_Loaded;
};

// --- Plain serializeable objects ---------------------------------------------

// A node as a game would write its own class: the name, the values and the link
// as automatic members, the children (a list of varying length, which automatic
// members do not cover) written by hand in the passes.
class bSaveNode : public cl_Serializeable {
 public:
  // Identifies the class to the kernel's casts and also carries the list of automatic members, so
  // it is shared by all bSaveNode objects.
  static st_ObjectCreateStruct m_cs;
  static cl_Root* CreateInstance() { return new bSaveNode; }
  st_ObjectCreateStruct const* GetCreateStruct() const override { return &m_cs; }

  cl_String m_Name;
  int m_Hp = 0;
  float m_Speed = 0;
  bool m_Alive = false;
  cl_String m_Tag;
  // Declared as the base class, so ObjectAccess::Link has to cast it back to bSaveNode.
  cl_SmartPointer<cl_Serializeable> m_spLink;
  // These references own the children: releasing a node releases its subtree, except for nodes
  // that a link still holds.
  std::vector<cl_SmartPointer<bSaveNode>> m_Children;
  bSaveNode* m_pParent = nullptr;  // the parent holds this node

  bool CollectObjects(cl_SerializeStream& s) override {
    // A false from the base ends the descent here, and the children are not visited. The link is
    // not mentioned because it is an automatic member.
    if (!cl_Serializeable::CollectObjects(s)) return false;
    for (auto const& child : m_Children) child->CollectObjects(s);
    return true;
  }
  bool Save(cl_SerializeStream& s) override {
    cl_Serializeable::Save(s);
    // The count goes after whatever the base writes, followed by one ID per child; a node with
    // three children writes 3 and then three IDs. Load must read in exactly this order.
    s << static_cast<int>(m_Children.size());
    for (auto const& child : m_Children) s.WriteLinkID(child);
    return true;
  }
  bool Load(cl_SerializeStream& s) override {
    if (!cl_Serializeable::Load(s)) return false;
    int count = 0;
    s >> count;
    // The count comes from the save, so it is checked before it sizes the vector.
    if (s.HasReadFailed() || !s.CheckCount(count, 4, "children")) return false;
    m_Children.clear();
    // Creates empty slots only. Their number tells LinkObjects later how many children to fetch.
    m_Children.resize(static_cast<std::size_t>(count));
    // The IDs are not kept here; each one read is matched by one LinkSerializeable call in
    // LinkObjects, in the same order.
    for (int i = 0; i < count; ++i) s.ReadLinkID();
    return !s.HasReadFailed();
  }
  bool LinkObjects(cl_SerializeStream& s) override {
    cl_Serializeable::LinkObjects(s);
    // When unlinking there are no IDs to resolve; the node just lets go of its children.
    if (s.IsUnlinking()) {
      m_Children.clear();
      return true;
    }
    for (auto& child : m_Children) {
      // Must run once per slot, even if the result is null, or the following children would get
      // the wrong objects.
      child = static_cast<bSaveNode*>(cl_Root::DynamicCast(s.LinkSerializeable(), &m_cs));
      // The parent pointer is not saved; it is rebuilt here from the child lists. Being raw, it
      // adds no reference and so forms no cycle with m_Children.
      if (child) child->m_pParent = this;
    }
    return true;
  }

 protected:
  // A flag of this class's own, since the list it guards belongs to this class's m_cs.
  static inline bool ms_AutoSerializeInit = false;
  void InitAutoSerialize() override {
    // The list is shared by all objects of the class, so only the first one to get here fills it.
    if (ms_AutoSerializeInit) return;
    cl_Serializeable::InitAutoSerialize();
    ms_AutoSerializeInit = true;
    auto& list = m_cs.m_AutoSerializeMembers;
    RegisterAutoSerializeable(list, &m_Name, "m_Name");
    RegisterAutoSerializeable(list, &m_Hp, "m_Hp");
    RegisterAutoSerializeable(list, &m_Speed, "m_Speed");
    RegisterAutoSerializeable(list, &m_Alive, "m_Alive");
    RegisterAutoSerializeable(list, &m_Tag, "m_Tag");
    RegisterAutoSerializeable(list, &m_spLink, "m_spLink");
  }
  // Like the three functions below, handles the base's members first and then those listed in this
  // class's m_cs. Saving and loading must go through the classes in the same order, or the values
  // would be read into the wrong members.
  bool AutoCollectObjects(cl_SerializeStream& s) override {
    cl_Serializeable::AutoCollectObjects(s);
    return DoAutoCollectObjects(s, &m_cs);
  }
  bool AutoSave(cl_SerializeStream& s) override {
    cl_Serializeable::AutoSave(s);
    return DoAutoSave(s, &m_cs);
  }
  bool AutoLoad(cl_SerializeStream& s) override {
    cl_Serializeable::AutoLoad(s);
    return DoAutoLoad(s, &m_cs);
  }
  bool AutoLinkObjects(cl_SerializeStream& s) override {
    cl_Serializeable::AutoLinkObjects(s);
    return DoAutoLinkObjects(s, &m_cs);
  }
};

// Ties together the class name, the function that makes an empty object, and the base's struct,
// which places the class below cl_Serializeable.
st_ObjectCreateStruct bSaveNode::m_cs("bSaveNode", &bSaveNode::CreateInstance,
                                      &cl_Serializeable::m_cs, 0);

// Reads plain members, so there is nothing for Valid to check: unlike properties, they cannot be
// missing.
struct ObjectAccess {
  using Node = bSaveNode;
  static bool Valid(Node const*, std::string&) { return true; }
  static std::string_view Name(Node const* n) { return View(n->m_Name); }
  static int Hp(Node const* n) { return n->m_Hp; }
  static float Speed(Node const* n) { return n->m_Speed; }
  static int Alive(Node const* n) { return n->m_Alive ? 1 : 0; }
  static std::string_view Tag(Node const* n) { return View(n->m_Tag); }
  static int ChildCount(Node const* n) { return static_cast<int>(n->m_Children.size()); }
  static Node const* Child(Node const* n, int i) {
    return n->m_Children[static_cast<std::size_t>(i)];
  }
  static Node const* Parent(Node const* n) { return n->m_pParent; }
  static int LinkCount(Node const* n) { return n->m_spLink ? 1 : 0; }
  static Node const* Link(Node const* n, int) {
    return static_cast<Node const*>(cl_Root::DynamicCastConst(n->m_spLink.Get(), &bSaveNode::m_cs));
  }
};

class SerializeableObjects final : public Contender {
 public:
  ~SerializeableObjects() override { DestroyLoaded(); }

  void Build(GraphShape const& shape) override {
    std::vector<bSaveNode*> nodes(static_cast<std::size_t>(shape.n));
    for (int i = 0; i < shape.n; ++i) {
      auto const u = static_cast<std::size_t>(i);
      auto* node = new bSaveNode;
      nodes[u] = node;
      node->m_Name = shape.name[u].c_str();
      node->m_Hp = shape.hp[u];
      node->m_Speed = shape.speed[u];
      node->m_Alive = shape.alive[u] != 0;
      node->m_Tag = shape.tag[u].c_str();
      // Reserves the exact number from the shape, so the child list never reallocates while it is
      // filled.
      node->m_Children.reserve(static_cast<std::size_t>(shape.childCount[u]));
      if (i == 0) {
        m_Top = node;
      } else {
        bSaveNode* parent = nodes[static_cast<std::size_t>(shape.parent[u])];
        // Turns the raw pointer into a counted reference, which from here on keeps the child
        // alive.
        parent->m_Children.push_back(node);
        node->m_pParent = parent;
      }
    }
    // Runs after all nodes exist, because a link's target has a higher index than its source.
    for (int i = 0; i < shape.n; ++i) {
      int const target = shape.link[static_cast<std::size_t>(i)];
      if (target >= 0)
        nodes[static_cast<std::size_t>(i)]->m_spLink = nodes[static_cast<std::size_t>(target)];
    }
  }
  bool Save() override {
    m_Saved = SaveGraph(*m_Top, SF_Versioning | SF_ObjectSizes);
    return m_Saved != nullptr;
  }
  std::size_t SavedSize() const override {
    return m_Saved ? static_cast<std::size_t>(m_Saved->GetSize()) : 0;
  }
  void DropSave() override { m_Saved.reset(); }
  void KeepSaveAsInput() override { m_Input = std::move(m_Saved); }
  bool Load() override {
    // A save whose first object is not a bSaveNode must not be taken for one, so the type is given
    // here and a null result makes the load fail.
    m_Loaded = LoadGraph<bSaveNode>(*m_Input);
    return m_Loaded != nullptr;
  }
  // Links only lead to nodes later in the tree, so nothing here holds itself
  // alive: the last reference going takes the whole graph.
  void DestroyLoaded() override { m_Loaded = nullptr; }
  bool CheckLoaded(GraphShape const& shape, std::string& why) const override {
    return CheckGraph<ObjectAccess>(shape, m_Loaded.Get(), why);
  }

 private:
  cl_SmartPointer<bSaveNode> m_Top;
  std::unique_ptr<cl_MemStream> m_Saved;
  std::unique_ptr<cl_MemStream> m_Input;
  cl_SmartPointer<bSaveNode> m_Loaded;
};

// --- The compression layer alone --------------------------------------------

// One object whose record is the core tree's body, written with one
// WriteBuffer: a save of it is little more than that buffer, so that with
// SF_Compress nearly all its time is the library's compression of the body.
class bBodyBlob : public cl_Serializeable {
 public:
  static st_ObjectCreateStruct m_cs;
  static cl_Root* CreateInstance() { return new bBodyBlob; }
  st_ObjectCreateStruct const* GetCreateStruct() const override { return &m_cs; }

  std::vector<unsigned char> m_Bytes;

  bool Save(cl_SerializeStream& s) override {
    // The length is passed as an int, so the body must fit in one. Success means that WriteBuffer
    // took every byte.
    s << static_cast<int>(m_Bytes.size());
    return s.WriteBuffer(m_Bytes.data(), static_cast<int>(m_Bytes.size())) ==
           static_cast<int>(m_Bytes.size());
  }
  bool Load(cl_SerializeStream& s) override {
    int size = 0;
    s >> size;
    // Each element takes one byte. The length is checked before the vector is resized to it, and a
    // short read below makes the load fail.
    if (s.HasReadFailed() || !s.CheckCount(size, 1, "body bytes")) return false;
    m_Bytes.resize(static_cast<std::size_t>(size));
    return s.ReadBuffer(m_Bytes.data(), size) == size;
  }
};

st_ObjectCreateStruct bBodyBlob::m_cs("bBodyBlob", &bBodyBlob::CreateInstance,
                                      &cl_Serializeable::m_cs, 0);

// Measures the same bytes as the core tree's body but without any nodes, so setting it beside
// CoreTree separates the cost of compression from that of the objects.
class BodyBlob final : public Contender {
 public:
  explicit BodyBlob(bool compressed)
      : m_Flags(SF_Versioning | SF_ObjectSizes | (compressed ? SF_Compress : 0u)) {}

  void Build(GraphShape const& shape) override {
    m_Top = new bBodyBlob;
    // Builds, saves and destroys a whole core tree, so a cl_Core must be current during this call
    // too. If that save fails, the body is empty.
    m_Top->m_Bytes = CoreTreeBody(shape);
  }
  bool Save() override {
    m_Saved = SaveGraph(*m_Top, m_Flags);
    return m_Saved != nullptr;
  }
  std::size_t SavedSize() const override {
    return m_Saved ? static_cast<std::size_t>(m_Saved->GetSize()) : 0;
  }
  void DropSave() override { m_Saved.reset(); }
  void KeepSaveAsInput() override { m_Input = std::move(m_Saved); }
  bool Load() override {
    m_Loaded = LoadGraph<bBodyBlob>(*m_Input);
    return m_Loaded != nullptr;
  }
  void DestroyLoaded() override { m_Loaded = nullptr; }
  bool CheckLoaded(GraphShape const&, std::string& why) const override {
    // A byte-by-byte comparison with the source takes the place of CheckGraph, as there are no
    // nodes to walk.
    if (m_Loaded && m_Loaded->m_Bytes == m_Top->m_Bytes) return true;
    why = "the loaded body differs";
    return false;
  }
  bool HasGraph() const override { return false; }

 private:
  unsigned int m_Flags;
  cl_SmartPointer<bBodyBlob> m_Top;
  std::unique_ptr<cl_MemStream> m_Saved;
  std::unique_ptr<cl_MemStream> m_Input;
  cl_SmartPointer<bBodyBlob> m_Loaded;
};

}  // namespace

std::unique_ptr<Contender> MakeCoreTree(bool compressed) {
  return std::make_unique<CoreTree>(compressed);
}

std::unique_ptr<Contender> MakeSerializeableObjects() {
  return std::make_unique<SerializeableObjects>();
}

std::unique_ptr<Contender> MakeBodyBlob(bool compressed) {
  return std::make_unique<BodyBlob>(compressed);
}

// Saves a temporary core tree and returns what follows the stream's header, or an empty vector if
// the save failed.
std::vector<unsigned char> CoreTreeBody(GraphShape const& shape) {
  cl_SmartPointer<cl_CoreNode> top = BuildCoreTree(shape);
  // Saved without SF_Compress, so that the body is the plain data on which compression is then
  // measured.
  std::unique_ptr<cl_MemStream> const saved = SaveGraph(*top, SF_Versioning | SF_ObjectSizes);
  // Comes before the test of `saved`, so the tree is also taken apart when the save failed.
  DestroyCoreTree(top);
  if (!saved) return {};
  // The header stays outside the compressed part: the flags, then the fields
  // that they announce.
  saved->Seek(0);
  int flags = 0;
  int skipped = 0;
  saved->ReadInt(flags);
  auto const header = static_cast<unsigned int>(flags);
  // The value does not matter; reading it moves the position past the field. The order of these
  // tests is the order of the fields in the header.
  if (header & HF_EndPosition) saved->ReadInt(skipped);
  if (header & HF_Version) saved->ReadInt(skipped);
  if (header & HF_MetaData) {
    int size = 0;
    saved->ReadInt(size);
    // The size does not include its own field: with a size of 20, the body begins 20 bytes after
    // the position that ReadInt left.
    saved->Seek(saved->Tell() + size);
  }
  unsigned char const* data = saved->GetData();
  // Copies from the current position to the end, before `saved` goes out of scope and takes its
  // buffer with it.
  return std::vector<unsigned char>(data + saved->Tell(), data + saved->GetSize());
}

}  // namespace orvan::bench
