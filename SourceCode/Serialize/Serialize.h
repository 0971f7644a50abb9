// cl_Serializeable: the base of every object that can be saved into a stream
// and loaded back.
//
// cl_SerializeStream drives an object graph through five passes: collect
// (every reachable object registers with the stream; nothing is written),
// save, load (references are read as link IDs only), link (link IDs become
// pointers) and post-load. Each pass has a default that handles the object's
// automatic members, declared once per class:
//
//   class cl_Crate : public cl_Serializeable {
//    public:
//     static st_ObjectCreateStruct m_cs;
//     static cl_Root* CreateInstance() { return new cl_Crate; }
//     st_ObjectCreateStruct const* GetCreateStruct() const override { return &m_cs; }
//
//     int m_Weight = 0;
//     cl_String m_Label;
//     cl_SmartPointer<cl_Serializeable> m_spContent;
//
//    protected:
//     static inline bool ms_AutoSerializeInit = false;
//     void InitAutoSerialize() override {
//       if (ms_AutoSerializeInit) return;
//       cl_Serializeable::InitAutoSerialize();
//       ms_AutoSerializeInit = true;
//       auto& list = m_cs.m_AutoSerializeMembers;
//       RegisterAutoSerializeable(list, &m_Weight, "m_Weight");
//       RegisterAutoSerializeable(list, &m_Label, "m_Label");
//       RegisterAutoSerializeable(list, &m_spContent, "m_spContent");
//     }
//     bool AutoSave(cl_SerializeStream& s) override {
//       cl_Serializeable::AutoSave(s);
//       return DoAutoSave(s, &m_cs);
//     }
//     // ... and the same for AutoCollectObjects, AutoLoad and AutoLinkObjects.
//   };
//
// Base-class members come before derived-class members in the stream, each
// class's members in the order of its list. Under versioning, a later version
// of the class reads older streams member by member, by name.
//
// Threads. Streams on different threads may save and load objects of the
// same classes at once. The library builds a class's member lists the first
// time it needs them, by calling InitAutoSerialize under one process-wide
// lock, and then marks the class record (m_AutoSerializeReady), after which
// no pass calls InitAutoSerialize for that class again or takes the lock. So
// the unlocked flag pattern above is safe as long as only the library calls
// InitAutoSerialize (an override calling its base class's, as above, runs
// inside the library's call); no other code may call it. The mark is kept per
// record: a class with automatic members must return its own record from
// GetCreateStruct (the one its descriptors are appended to), or its list is
// never built once its base class's record is marked. An object and the
// objects it saves are still used by one thread at a time.
#pragma once

#include "RefBase.h"
#include "Serialize/AutoSerialize.h"

#include <string>
#include <type_traits>
#include <vector>

namespace orvan::kernel {

class cl_Serializeable;

namespace detail {
template <class T>
struct t_IsSmartPointer : std::false_type {};
template <class T>
struct t_IsSmartPointer<cl_SmartPointer<T>> : std::true_type {
  using t_Object = T;
};
template <class T>
struct t_IsVector : std::false_type {};
template <class E, class A>
struct t_IsVector<std::vector<E, A>> : std::true_type {};

/// Members of standard types and typed smart pointers (see StdMembers.h).
template <class T>
concept c_StdMember = std::is_same_v<T, std::string> || t_IsVector<T>::value ||
    (t_IsSmartPointer<T>::value&&
         std::is_base_of_v<cl_Serializeable, typename t_IsSmartPointer<T>::t_Object>);

/// Defined in Serialize/StdMembers.h, which SerializeStream.h includes.
template <class T>
cl_AutoSerialize* MakeStdMember(T* member, int offset, char const* name);
}  // namespace detail

class cl_SerializeStream;
class cl_String;

class ORVAN_KERNEL_EXPORT cl_Serializeable : public cl_RootRef {
 public:
  static st_ObjectCreateStruct m_cs;
  static cl_Root* CreateInstance();

  cl_Serializeable();
  cl_Serializeable(cl_Serializeable const& other);
  cl_Serializeable& operator=(cl_Serializeable const& other);
  ~cl_Serializeable() override;

  st_ObjectCreateStruct const* GetCreateStruct() const override;

 protected:
  /// Builds the class's automatic member list on first use (slot 7).
  /// REQUIRES: called through InitAutoSerializeOnce, which holds the lock
  /// that makes the flag pattern of overrides safe.
  virtual void InitAutoSerialize();

 public:
  /// Registers the object with the stream and collects its automatic
  /// members. False when the object was collected before: an override that
  /// gets false from the inherited call returns false at once, so cycles end.
  ///
  /// Depth. Save calls every object's CollectObjects from the same shallow
  /// place on the stack, whatever the depth of the graph (a million levels
  /// of children, links or smart-pointer members take no more stack than
  /// one). A call that an override makes on another object during a save is
  /// queued, returns false, and is made once this call has returned, queued
  /// calls in the order they were made and before the rest of the graph: the
  /// objects are met in the order nested calls would meet them as long as an
  /// override calls the inherited CollectObjects first and does not act on
  /// the results of its other calls. Recursion of an override's own (through
  /// data of its own, not through CollectObjects) runs on the thread's stack
  /// below that shallow place: a host can count on what its thread's stack
  /// holds minus a few KiB for Save itself.
  virtual bool CollectObjects(cl_SerializeStream& stream);
  virtual bool Save(cl_SerializeStream& stream);
  /// False when the data cannot be read; the stream reports it.
  virtual bool Load(cl_SerializeStream& stream);
  /// Takes one LinkSerializeable() per ReadLinkID() that Load made, in order.
  virtual bool LinkObjects(cl_SerializeStream& stream);
  /// Runs once the whole loaded graph is linked.
  virtual bool PostLoadObjects(cl_SerializeStream& stream);

  // Where a class attaches its automatic members; the base versions end the chain.
  virtual bool AutoCollectObjects(cl_SerializeStream& stream);
  virtual bool AutoSave(cl_SerializeStream& stream);
  virtual bool AutoLoad(cl_SerializeStream& stream);
  virtual bool AutoLinkObjects(cl_SerializeStream& stream);

  /// Null: no class of the library can be cloned.
  virtual cl_Serializeable* Clone(bool bDeep);

 protected:
  friend class cl_SerializeStream;

  /// InitAutoSerialize, once per class record and process, whichever threads
  /// ask at the same time: the first caller builds the lists under the lock
  /// (which others wait for), later callers return after one atomic load.
  /// Without a record (GetCreateStruct gives null) it runs every time, under
  /// the lock.
  void InitAutoSerializeOnce();
  /// The same for a class of which no object may exist yet, as the loader
  /// needs it to match a stored member table: one temporary object made with
  /// the record's create function runs InitAutoSerializeOnce. Nothing for a
  /// record without create function, or whose lists are built already.
  static void InitClassAutoSerialize(st_ObjectCreateStruct& record);

  // Run one pass over the members of `record`'s list on this object. Always true;
  // a failing member does not stop the others.
  bool DoAutoCollectObjects(cl_SerializeStream& stream, st_ObjectCreateStruct* record);
  bool DoAutoSave(cl_SerializeStream& stream, st_ObjectCreateStruct* record);
  bool DoAutoLoad(cl_SerializeStream& stream, st_ObjectCreateStruct* record);
  bool DoAutoLinkObjects(cl_SerializeStream& stream, st_ObjectCreateStruct* record);

  // Append a descriptor for `member`, a member of this object.
  void RegisterAutoSerializeable(std::vector<cl_AutoSerialize*>& list, cl_Serializeable* member,
                                 char const* name);
  void RegisterAutoSerializeable(std::vector<cl_AutoSerialize*>& list,
                                 cl_SmartPointer<cl_Serializeable>* member, char const* name);
  void RegisterAutoSerializeable(std::vector<cl_AutoSerialize*>& list, cl_String* member,
                                 char const* name);
  /// A bool, stored as its one byte; a byte other than 0 loads as true, so
  /// that no bool holds a value that is neither.
  void RegisterAutoSerializeable(std::vector<cl_AutoSerialize*>& list, bool* member,
                                 char const* name);
  /// Plain data, saved as its sizeof(T) raw bytes in memory order. Pointers and
  /// serializeable objects are not plain data.
  template <class T>
  requires(
      std::is_trivially_copyable_v<T> && !std::is_pointer_v<T> &&
      !std::is_base_of_v<cl_Serializeable,
                         T>) void RegisterAutoSerializeable(std::vector<cl_AutoSerialize*>& list,
                                                            T* member, char const* name) {
    list.push_back(new cl_StdAutoSerialize(OffsetOf(member), static_cast<int>(sizeof(T)), name));
  }
  /// std::string, std::vector of plain data, of texts (cl_String or
  /// std::string) or of smart pointers, and cl_SmartPointer<T> for any
  /// serializeable T: stored forms in Serialize/StdMembers.h. Each is framed
  /// under versioning (compare size -1).
  template <class T>
  requires detail::c_StdMember<T>
  void RegisterAutoSerializeable(std::vector<cl_AutoSerialize*>& list, T* member,
                                 char const* name) {
    list.push_back(detail::MakeStdMember(member, OffsetOf(member), name));
  }

 private:
  int OffsetOf(void const* member) const {
    return static_cast<int>(static_cast<unsigned char const*>(member) -
                            reinterpret_cast<unsigned char const*>(this));
  }
};

}  // namespace orvan::kernel
