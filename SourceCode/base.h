// The root of the object model: cl_Root, class records and the class registry.
//
// Every object of the library derives from cl_Root. Each registered class X has
// a static record X::m_cs (an st_ObjectCreateStruct) naming the class, its
// parent's record, its create function and its class version; constructing the
// record files it in cl_ClassRegistrar. Kind tests and casts walk the parent
// links of the records, so they need no compiler type information:
//
//   class cl_Door : public orvan::cl_RootRef {
//   public:
//     static orvan::st_ObjectCreateStruct m_cs;
//     static orvan::cl_Root* CreateInstance() { return new cl_Door; }
//     orvan::st_ObjectCreateStruct const* GetCreateStruct() const override { return &m_cs; }
//   };
//   orvan::st_ObjectCreateStruct cl_Door::m_cs("cl_Door", &cl_Door::CreateInstance,
//                                              &orvan::cl_RootRef::m_cs, 0, &typeid(cl_Door));
//
//   orvan::cl_Root* door = orvan::cl_ClassRegistrar::CreateObject("cl_Door");
//
// Root objects allocated with `new` live in blocks that the reference tracer can
// recognise (see tracedheap.h); objects elsewhere behave the same in every other way.
#pragma once

#include "orvan_kernel_export.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <new>
#include <type_traits>
#include <typeinfo>
#include <vector>

namespace orvan {

namespace kernel {
class cl_AutoSerialize;
}

struct st_ObjectCreateStruct;

/// The source file and line of an allocation, for the tracked allocation forms
/// (ORVAN_NEW, memory/TrackedNew.h). `m_File` must point to text that lives as
/// long as the block, as __FILE__ does: the tracker keeps the pointer.
///
/// A tag of its own rather than the usual `(char const* file, int line)`
/// placement arguments, so that a host's own debug `new` of that shape and
/// ours never collide.
struct st_AllocSite {
  char const* m_File;
  int m_Line;
};

/// Marks the records of this library's own classes. They are constant-initialised
/// and do not register themselves: the registry files them, in one fixed order,
/// before anything else it is asked, so their registration IDs never depend on
/// the order in which a linker or loader runs static initialisers.
struct st_LibraryRecord {
  explicit st_LibraryRecord() = default;
};

class ORVAN_KERNEL_EXPORT cl_Root {
 public:
  /// Marker found in m_Magic of every constructed root object.
  static constexpr std::uint32_t kMagic = 0x08AFFE15u;

  static st_ObjectCreateStruct m_cs;

  /// Takes the next object ID.
  cl_Root();
  /// A copy carries the OID of its original and compares equal to it.
  cl_Root(cl_Root const& other) = default;
  cl_Root& operator=(cl_Root const& other) = default;

  // The virtual operations keep this order (slots 0 to 6) in every class.
  virtual ~cl_Root();
  /// "'simply-cl_Root'" unless a class has a name of its own.
  virtual char const* GetName(bool bFullName) const;
  /// Equality of object IDs.
  ///
  /// A class with a value of its own compares it with operators of its own
  /// parameter types (the strings do) and so hides these, on purpose: bringing
  /// them in beside the value forms would let a string compare with a
  /// cl_UnicodeString by object ID, and would dispatch a string compared with
  /// a root object on the string rather than on the other object. GCC's
  /// -Woverloaded-virtual reports every such hiding at these two lines; it is
  /// turned off for them alone.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverloaded-virtual"
#endif
  virtual bool operator==(cl_Root const& other) const;
  virtual bool operator!=(cl_Root const& other) const;
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
  /// Fixed texts; registered classes are identified by GetCreateStruct() instead.
  virtual char const* NameOfClass() const;
  virtual char const* NameOfBaseClass() const;
  /// The record of the nearest class that overrides this; never null for the
  /// classes of this library.
  virtual st_ObjectCreateStruct const* GetCreateStruct() const;

  unsigned int GetOID() const { return m_OID; }

  /// Hands out object IDs 1, 2, 3, ... exactly once each, on any thread.
  static unsigned int CreateOID();

  // The kind tests and casts are inline (below st_ObjectCreateStruct): a cast
  // costs the one virtual call and the walk along the parent links.

  /// True if `base` is `record` or one of its ancestors; false for a null `record`.
  static bool IsKindOf(st_ObjectCreateStruct const* record, st_ObjectCreateStruct const* base);
  static bool IsExactKindOf(st_ObjectCreateStruct const* record,
                            st_ObjectCreateStruct const* base) {
    return record == base;
  }
  /// `object` if it is not null and of the kind `base`, else null. The caller
  /// casts the result to the class of `base`.
  static cl_Root* DynamicCast(cl_Root* object, st_ObjectCreateStruct* base) {
    return object && IsKindOf(object->GetCreateStruct(), base) ? object : nullptr;
  }
  static cl_Root const* DynamicCastConst(cl_Root const* object, st_ObjectCreateStruct* base) {
    return object && IsKindOf(object->GetCreateStruct(), base) ? object : nullptr;
  }

  static cl_Root* CreateInstance();

  // Heap-allocated root objects go through the traced heap, so that the
  // reference tracer can find the object around any address inside it.
  static void* operator new(std::size_t size);
  static void* operator new(std::size_t size, std::align_val_t alignment);
  static void* operator new(std::size_t size, std::nothrow_t const&) noexcept;
  static void* operator new(std::size_t, void* place) noexcept { return place; }
  static void* operator new[](std::size_t size);
  static void* operator new[](std::size_t size, std::align_val_t alignment);
  static void* operator new[](std::size_t size, std::nothrow_t const&) noexcept;
  static void* operator new[](std::size_t, void* place) noexcept { return place; }
  // The tracked forms (ORVAN_NEW): a traced block that the allocation
  // registry also knows by its source file and line, with guard bytes behind
  // the object. Plain `delete` frees it. Without the allocation hook in the
  // build they allocate like the plain forms.
  static void* operator new(std::size_t size, st_AllocSite const& site);
  static void* operator new[](std::size_t size, st_AllocSite const& site);
  static void* operator new(std::size_t size, std::align_val_t alignment, st_AllocSite const& site);
  static void* operator new[](std::size_t size, std::align_val_t alignment,
                              st_AllocSite const& site);
  static void operator delete(void* block) noexcept;
  static void operator delete(void* block, std::align_val_t alignment) noexcept;
  static void operator delete(void* block, std::nothrow_t const&) noexcept;
  static void operator delete(void*, void*) noexcept {}
  static void operator delete[](void* block) noexcept;
  static void operator delete[](void* block, std::align_val_t alignment) noexcept;
  static void operator delete[](void* block, std::nothrow_t const&) noexcept;
  static void operator delete[](void*, void*) noexcept {}
  // Called only when a constructor of a tracked allocation throws.
  static void operator delete(void* block, st_AllocSite const& site) noexcept;
  static void operator delete[](void* block, st_AllocSite const& site) noexcept;
  static void operator delete(void* block, std::align_val_t alignment,
                              st_AllocSite const& site) noexcept;
  static void operator delete[](void* block, std::align_val_t alignment,
                                st_AllocSite const& site) noexcept;

 protected:
  std::uint32_t m_Magic;
  std::uint32_t m_OID;
};

/// A flag that any thread may test and set at any time. Setting it publishes
/// everything its setter wrote before: a thread that sees it set sees those
/// writes too. Copies take the value, so that what holds one stays copyable.
struct st_ReadyFlag {
  constexpr st_ReadyFlag() noexcept : m_Value(false) {}
  st_ReadyFlag(st_ReadyFlag const& other) noexcept : m_Value(other.IsSet()) {}
  st_ReadyFlag& operator=(st_ReadyFlag const& other) noexcept {
    m_Value.store(other.IsSet(), std::memory_order_release);
    return *this;
  }

  bool IsSet() const noexcept { return m_Value.load(std::memory_order_acquire); }
  void Set() noexcept { m_Value.store(true, std::memory_order_release); }

  std::atomic<bool> m_Value;
};

/// The registration record of one class. Records are static objects; the
/// public constructor files the record in the registry.
struct ORVAN_KERNEL_EXPORT st_ObjectCreateStruct {
  using t_CreateFunc = cl_Root* (*)();

  /// Points to a literal that lives as long as the module; never copied.
  char const* m_ClassName;
  /// Null for a class that cannot be created by name.
  t_CreateFunc m_pCreateFunc;
  /// Null only for a root of the hierarchy.
  st_ObjectCreateStruct* m_pParentStruct;
  /// Version of the class's saved data.
  std::uint32_t m_Version;
  /// Automatic member descriptors, owned by the record. cl_ClassRegistrar::
  /// CleanUp empties the list and keeps them until the next InitLib gives
  /// them back; a record destroyed in between deletes them.
  std::vector<kernel::cl_AutoSerialize*> m_AutoSerializeMembers;
  /// 0-based position in the order of registration; 0 for a record whose name
  /// was already taken.
  std::uint32_t m_RegistrationID;
  /// Set by the serializer once the automatic member lists of the class and
  /// of its bases are built, so that later passes skip building them without
  /// taking a lock (see cl_Serializeable). Mutable: records are handed out
  /// const.
  mutable st_ReadyFlag m_AutoSerializeReady;
  /// The C++ class the record stands for, or null where the record was not
  /// told (a hand-written record without the last argument). A class that
  /// derives from this one without a record of its own answers this record
  /// and would save as it; a save compares an object's dynamic type with
  /// this one and reports such a class once (see cl_SerializeStream).
  std::type_info const* m_pClassType;

  /// Stores the values and registers the record. A record whose name another
  /// record has already registered is ignored by the registry and reported
  /// through the assertion channel ("cl_ClassRegistrar : Class 'X' is
  /// registered twice; the second record is ignored"); for a static record
  /// that report usually comes before main.
  ///
  /// `classType` is `&typeid(X)` for the record of class X (the class macros
  /// pass it); without it, subclasses that lack a record of their own go
  /// unnoticed.
  st_ObjectCreateStruct(char const* className, t_CreateFunc createFunc,
                        st_ObjectCreateStruct* parent, unsigned int version,
                        std::type_info const* classType = nullptr);
  /// The same values without registering: see st_LibraryRecord.
  constexpr st_ObjectCreateStruct(st_LibraryRecord, char const* className, t_CreateFunc createFunc,
                                  st_ObjectCreateStruct* parent, unsigned int version,
                                  std::type_info const* classType)
      : m_ClassName(className),
        m_pCreateFunc(createFunc),
        m_pParentStruct(parent),
        m_Version(version),
        m_RegistrationID(0),
        m_pClassType(classType) {}
  /// Copies every field; the copy is not registered.
  st_ObjectCreateStruct(st_ObjectCreateStruct const& other) = default;
  st_ObjectCreateStruct& operator=(st_ObjectCreateStruct const& other) = default;
  /// Frees the member list's storage, not the descriptors in it; does not
  /// unregister. A record that InitLib would file again after a CleanUp is
  /// withdrawn from that, and the descriptors CleanUp kept for it are deleted.
  ~st_ObjectCreateStruct();

  void Register();

  /// Sum of each byte, taken as signed, times its 1-based position, in wrapping
  /// 32-bit arithmetic. A null name fails the precondition: it is reported
  /// through the assertion handler and gives 0.
  static unsigned int GetClassNameHash(char const* name);

  /// The record's own address: a compact class token that converts back by
  /// the same address. (An int on 32-bit targets.)
  operator std::intptr_t() const { return reinterpret_cast<std::intptr_t>(this); }
  operator std::intptr_t() { return reinterpret_cast<std::intptr_t>(this); }

 protected:
  /// An unregistered record named "<unknown class>".
  st_ObjectCreateStruct();
};

inline bool cl_Root::IsKindOf(st_ObjectCreateStruct const* record,
                              st_ObjectCreateStruct const* base) {
  for (; record; record = record->m_pParentStruct) {
    if (record == base) return true;
  }
  return false;
}

/// The registry of all class records of all loaded modules. Only static
/// members; used by one thread at a time once the modules are loaded.
///
/// Every call that takes a class name requires one: a null name is reported
/// through the assertion handler ("cl_ClassRegistrar::CreateObject : the
/// class name is null") and answered as an unknown name (null, false). A
/// record constructed without a name is reported and not filed.
class ORVAN_KERNEL_EXPORT cl_ClassRegistrar {
 public:
  /// One entry of the subclass index: a parent record and one of its children.
  struct st_InterfaceStruct {
    st_ObjectCreateStruct* m_pParentStruct;
    st_ObjectCreateStruct* m_pCreateStruct;
  };
  /// Class-name hash to record; equal hashes in registration order.
  using t_ClassMap = std::multimap<std::uint32_t, st_ObjectCreateStruct*>;
  /// Parent record address (0 for none) to child; children in registration order.
  using t_InterfaceMap = std::multimap<std::uintptr_t, st_InterfaceStruct*>;

  /// The record registered under exactly `name` (byte-wise, case-sensitive), or
  /// null. A hash collision never confuses two classes.
  static st_ObjectCreateStruct* FindCreateStruct(char const* name);
  static bool IsRegistered(char const* name);
  /// A new object of the named class, or null when the name is unknown or the
  /// class has no create function. Reference-counted objects come back with
  /// count 0.
  static cl_Root* CreateObject(char const* name);
  static int GetClassCount();
  /// The record at `index` in ascending hash order; null out of range.
  static st_ObjectCreateStruct* GetCreateStruct(int index);
  /// The record with this registration ID; null when no record has it.
  static st_ObjectCreateStruct* GetCreateStructByID(unsigned int id);
  /// The named record if it has a create function, else its deepest
  /// implementing subclass, else null. Two implementations at the same depth
  /// are reported by an assertion; the one registered first wins.
  static st_ObjectCreateStruct* FindInterfaceCreateStruct(char const* name);
  static cl_Root* CreateInterface(char const* name);
  /// Empties the registry and every record's member list. The static records
  /// stay; they keep their registration IDs, but no lookup finds them, and a
  /// record that registers from now on is not filed either, until InitLib
  /// files them all again: the records of every class still loaded in their
  /// first order, with the same IDs and their member descriptors (kept for
  /// that), then the ones that registered in between.
  static void CleanUp();

 protected:
  friend struct st_ObjectCreateStruct;

  static void Register(st_ObjectCreateStruct* record);
  static t_ClassMap& GetClassMap();
  static t_InterfaceMap& GetInterfaceMap();
  static std::vector<st_ObjectCreateStruct*>& GetRegistrationList();
  /// Depth-first search below `record` for the deepest record with a create
  /// function. On entry `depth` is the depth of `record`; on return it is the
  /// depth of the result.
  static st_ObjectCreateStruct* FindRecursiveImplementation(t_InterfaceMap* index,
                                                            st_ObjectCreateStruct* record,
                                                            int& depth);
};

/// `object` as a `T` if it is of the kind of T's class record (T's class or
/// one derived from it), else null, like dynamic_cast but through the class
/// records: a class is what its GetCreateStruct says.
///
///   if (auto* player = KindCast<cl_Player>(node)) player->Heal();
template <class T>
T* KindCast(cl_Root* object) {
  return static_cast<T*>(cl_Root::DynamicCast(object, &T::m_cs));
}
template <class T>
T const* KindCast(cl_Root const* object) {
  return static_cast<T const*>(cl_Root::DynamicCastConst(object, &T::m_cs));
}
/// The same for anything that converts to a root pointer (smart pointers).
template <class T, class P>
requires(!std::is_pointer_v<P> &&
         requires(P const& p) { p.Get(); }) auto KindCast(P const& pointer) {
  return KindCast<T>(pointer.Get());
}

}  // namespace orvan

// Declaring a registered class. In the class, one line:
//
//   class cl_Door : public orvan::cl_RootRef {
//     ORVAN_CLASS(cl_Door, orvan::cl_RootRef)
//     ...
//   };
//
// and in its source, in the class's namespace, one line with the class
// version:
//
//   ORVAN_DEFINE_CLASS(cl_Door, orvan::cl_RootRef, 0);
//
// ORVAN_CLASS declares the record m_cs, CreateInstance and the
// GetCreateStruct override and leaves the class's access at public; the
// definition registers the class under its own name with its parent's record
// and its C++ type. A subclass that has ORVAN_DEFINE_CLASS but forgot its own
// ORVAN_CLASS does not compile ("lacks its own ORVAN_CLASS line"). A subclass
// with neither line compiles: for the registry it is its parent, so it casts,
// saves and loads as the parent, without the members it adds. The compiler
// cannot see that; the first save of such an object reports it through the
// assertion handler, naming both classes.
// Abstract classes use ORVAN_ABSTRACT_CLASS and ORVAN_DEFINE_ABSTRACT_CLASS,
// which register no create function. Serializeable classes with automatic
// members have their own pair in Serialize/SerialClass.h. The hand-written
// form (the three declarations and the record) stays equally valid.
#define ORVAN_ABSTRACT_CLASS(Class, Parent)   \
 public:                                      \
  using t_OrvanClass = Class;                 \
  using t_OrvanParent = Parent;               \
  static ::orvan::st_ObjectCreateStruct m_cs; \
  ::orvan::st_ObjectCreateStruct const* GetCreateStruct() const override { return &m_cs; }

#define ORVAN_CLASS(Class, Parent)    \
  ORVAN_ABSTRACT_CLASS(Class, Parent) \
  static ::orvan::cl_Root* CreateInstance();

#define ORVAN_DETAIL_CHECK_CLASS(Class, Parent)                                                   \
  static_assert(std::is_same_v<Class::t_OrvanClass, Class>,                                       \
                #Class " lacks its own ORVAN_CLASS line: it would be registered as its parent");  \
  static_assert(std::is_same_v<Class::t_OrvanParent, Parent> && std::is_base_of_v<Parent, Class>, \
                "the parent given for " #Class " is not the one its ORVAN_CLASS line names")

#define ORVAN_DEFINE_CLASS(Class, Parent, Version)                                          \
  ORVAN_DETAIL_CHECK_CLASS(Class, Parent);                                                  \
  ::orvan::cl_Root* Class::CreateInstance() { return new Class; }                           \
  ::orvan::st_ObjectCreateStruct Class::m_cs(#Class, &Class::CreateInstance, &Parent::m_cs, \
                                             Version, &typeid(Class))

#define ORVAN_DEFINE_ABSTRACT_CLASS(Class, Parent, Version)                           \
  ORVAN_DETAIL_CHECK_CLASS(Class, Parent);                                            \
  ::orvan::st_ObjectCreateStruct Class::m_cs(#Class, nullptr, &Parent::m_cs, Version, \
                                             &typeid(Class))
