// cl_PropertyHolder: the base of every object that carries properties, and
// cl_PropTempHolder, a holder that also searches shared template maps.
//
// A holder owns one property map, created when the first property is added
// or changed; a holder that never gets a property costs one null pointer.
// Properties are read and written by name or by interned identifier:
//
//   holder.SetValueInt("Health", 100);        // creates an int property
//   holder.SetValueString("Health", "75");    // still an int property, now 75
//   int health = holder.GetValueInt("Health");
//
// ChangeProperty is the one write operation behind the setters: a property
// that exists keeps its object and its class and takes the new value through
// its Set (so a property bound to a member of the object writes that member);
// a property that does not exist yet is added as a clone of the one passed in.
// AddProperty, in contrast, puts the very object passed in into the map and
// replaces whatever was stored under its identifier.
//
// Change callbacks. A derived class keeps one static callback table (an
// ordered map from identifier to one of its member functions), returns it
// from GetCallbackMap, fills it once with RegisterChangePropertyCallback and
// switches its instances on with EnablePropertyCallbacks(true). From then on
// every successful ChangeProperty and String2Value of a registered property
// calls the member function with the property as stored; AddProperty,
// CopyAllProperties and loading never call it.
//
//   class cl_Lamp : public cl_PropertyHolder {
//     static t_CallbackMap ms_Callbacks;
//     t_CallbackMap* GetCallbackMap() override { return &ms_Callbacks; }
//     bool OnColour(cl_Property const& colour);
//    public:
//     cl_Lamp() {
//       RegisterChangePropertyCallback(ms_Callbacks, "Colour",
//                                      static_cast<t_PropertyCallback>(&cl_Lamp::OnColour));
//       EnablePropertyCallbacks(true);
//     }
//   };
//
// Saving and loading. The holder's stored form is the generic one with one
// automatic member, "m_spOwnMap", a link to its map object. Loading keeps the
// map the holder already had (the one its constructor built, whose properties
// may be bound to the object's fields): the link pass parks that map in the
// loaded map's loaded-map slot, and the post-load pass writes every loaded
// value into the property of the same identifier in it (through Set, without
// callbacks), adds the loaded properties it did not have, and makes it the
// own map again. Properties that the save did not contain keep their values.
// Whatever a damaged save says, every holder ends with a map of its own: a
// stored map that the records of several holders name is taken by the first
// of them; each other one keeps its own map and takes copies of the stored
// values (classes that cannot be copied are skipped), or a new map with them
// if it had none. A holder stored in several records merges the maps they
// name, a later record's values over an earlier one's.
//
// cl_PropTempHolder adds template maps: maps shared by many holders (owned by
// whoever attached them, and kept alive by them until detached) in which its
// non-const GetProperty looks for a property that the own map lacks. The
// const GetProperty, and everything built on it, sees the own map only.
//
// Threads: a holder, its map and its class's callback table are used by one
// thread at a time, and a table is filled before instances enable callbacks.
// Holders on different threads may be saved and loaded at once: each holder
// class's member list is built once, under the serializer's lock (see
// Serialize.h), and names are interned under the factory's lock.
#pragma once

#include "Property/PropertyMap.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace orvan::kernel {

class cl_SerializeStream;
class cl_String;
class cl_UnicodeString;

class ORVAN_KERNEL_EXPORT cl_PropertyHolder : public cl_Serializeable {
 public:
  /// A member function of the holder's class, written as a member of
  /// cl_RootRef; its result is ignored.
  using t_PropertyCallback = bool (cl_RootRef::*)(cl_Property const&);
  using t_CallbackMap = std::map<cl_PropertyID const*, t_PropertyCallback>;

  static st_ObjectCreateStruct m_cs;
  /// A holder without map.
  static cl_Root* CreateInstance();

  cl_PropertyHolder();
  // The own map belongs to one holder; a copy would have to share or clone it.
  cl_PropertyHolder(cl_PropertyHolder const&) = delete;
  cl_PropertyHolder& operator=(cl_PropertyHolder const&) = delete;
  /// Releases the own map.
  ~cl_PropertyHolder() override;

  st_ObjectCreateStruct const* GetCreateStruct() const override;

  // The passes: the generic ones with the automatic member "m_spOwnMap",
  // plus the keeping of the previous map (see the top of this file).
  bool CollectObjects(cl_SerializeStream& stream) override;
  bool Save(cl_SerializeStream& stream) override;
  bool Load(cl_SerializeStream& stream) override;
  /// A stored map link that resolves to anything but a property map counts
  /// as no stored map: the holder keeps the map it had. A stored map that
  /// another holder has taken is not taken again (see the top of this file).
  bool LinkObjects(cl_SerializeStream& stream) override;
  bool PostLoadObjects(cl_SerializeStream& stream) override;
  bool AutoCollectObjects(cl_SerializeStream& stream) override;
  bool AutoSave(cl_SerializeStream& stream) override;
  bool AutoLoad(cl_SerializeStream& stream) override;
  bool AutoLinkObjects(cl_SerializeStream& stream) override;

 protected:
  void InitAutoSerialize() override;

  /// The class's callback table, or null (the base class has none).
  virtual t_CallbackMap* GetCallbackMap();
  /// Hooks in which derived classes may fill their table; never called here.
  virtual void InitCallbacks();
  virtual void CreateCallbacks(t_CallbackMap& callbacks);
  /// Calls the callback registered for `prop`'s identifier if callbacks are
  /// enabled and the class has a table with a non-null entry for it. Always
  /// true; the callback's own result is ignored.
  virtual bool ExecPropertyCallback(cl_Property const* prop);

 public:
  /// Puts `prop` itself (not a copy) into the own map, creating the map if
  /// needed, and releases the property stored under the same identifier
  /// before. False for a property without identifier. Runs no callback.
  virtual bool AddProperty(cl_Property& prop);
  /// Removal through the const GetProperty: a cl_PropTempHolder never
  /// removes from its templates. False when nothing was removed.
  virtual bool RemoveProperty(cl_PropertyID const* id);
  virtual bool RemoveProperty(char const* name);
  /// Removes whatever the own map stores under `prop`'s identifier.
  virtual bool RemoveProperty(cl_Property const& prop);
  virtual void ClearPropertys();
  /// Writes `prop`'s value into the stored property of its identifier
  /// (converted by that property's Set) or, if there is none, adds a clone of
  /// `prop`; then runs the callback. False, with nothing changed, for a
  /// property without identifier, a value the stored property cannot take,
  /// or a property that cannot be cloned. `prop` itself never enters the map.
  virtual bool ChangeProperty(cl_Property const& prop);
  /// ChangeProperty for every property of `other`, in its map order as it
  /// was when the call began (what callbacks change in `other` meanwhile
  /// does not alter the walk); failures are skipped. Always true.
  virtual bool ChangePropertyMap(cl_PropertyMap const& other);
  /// The own map's property, or null (also without a map). With a map, a null
  /// `id` reports "pID".
  virtual cl_Property const* GetProperty(cl_PropertyID const* id) const;
  /// Interns `name` (a null name reports "Name") and looks it up as above.
  virtual cl_Property const* GetProperty(char const* name) const;

  /// Entries of the own map; 0 without one.
  int GetPropertyCount() const;
  // Iterators of the own map; without one, begin and end are equal.
  cl_PropertyMap::iterator PropertyMapBegin();
  cl_PropertyMap::iterator PropertyMapEnd();
  cl_PropertyMap::const_iterator PropertyMapConstBegin() const;
  cl_PropertyMap::const_iterator PropertyMapConstEnd() const;

  // Typed getters of the own map (see cl_PropertyMap): false or null without
  // a map or property. The by-name forms intern the name.
  bool GetValueInt(char const* name, int& value) const;
  bool GetValueInt(cl_PropertyID const* id, int& value) const;
  bool GetValueFloat(char const* name, float& value) const;
  bool GetValueFloat(cl_PropertyID const* id, float& value) const;
  bool GetValueString(char const* name, cl_String& value) const;
  bool GetValueString(cl_PropertyID const* id, cl_String& value) const;
  char const* GetValueString(char const* name) const;
  char const* GetValueString(cl_PropertyID const* id) const;
  bool GetValueUnicodeString(char const* name, cl_UnicodeString& value) const;
  bool GetValueUnicodeString(cl_PropertyID const* id, cl_UnicodeString& value) const;
  unsigned short const* GetValueUnicodeString(char const* name) const;
  unsigned short const* GetValueUnicodeString(cl_PropertyID const* id) const;

  /// The value, or 0 after reporting "cl_PropertyHolder : Value not found (or
  /// Type mismatch) in GetValueInt" when there is no such property or it has
  /// no integer reading.
  int GetValueInt(char const* name) const;
  int GetValueInt(cl_PropertyID const* id) const;
  /// The value, or 0.0 after reporting "cl_PropertyHolder : Value not found
  /// (or Type mismatch) in GetValueFloat".
  float GetValueFloat(char const* name) const;
  float GetValueFloat(cl_PropertyID const* id) const;

  // Setters: ChangeProperty with a temporary scalar property of the value's
  // class. The by-name forms of the int, float, string and unicode setters
  // report a failed change ("cl_PropertyHolder : change property failed in
  // SetValueInt" and so on); the by-identifier forms and the blob setters
  // fail silently. A null text counts as the empty text.
  void SetValueInt(char const* name, int value);
  void SetValueInt(cl_PropertyID const* id, int value);
  void SetValueFloat(char const* name, float value);
  void SetValueFloat(cl_PropertyID const* id, float value);
  void SetValueString(char const* name, char const* text);
  void SetValueString(cl_PropertyID const* id, char const* text);
  void SetValueUnicodeString(char const* name, unsigned short const* text);
  void SetValueUnicodeString(cl_PropertyID const* id, unsigned short const* text);
  /// Copies `size` bytes of `data`.
  void SetValueBLOB(char const* name, unsigned char const* data, int size);
  void SetValueBLOB(cl_PropertyID const* id, unsigned char const* data, int size);

  /// Parses `text` into the existing property `name` (its String2Value) and
  /// runs the callback. False without a map, without such a property, or
  /// when the property has no text form. Never creates a property.
  bool String2Value(char const* name, cl_String const& text);

  /// Adds a clone of every property of `other`'s own map, replacing the
  /// properties stored under the same identifiers (see AddProperty). Classes
  /// that cannot be cloned are skipped; no callback runs. Copying a holder
  /// onto itself replaces each property with a copy of itself.
  void CopyAllProperties(cl_PropertyHolder const& other);

  // The by-name forms for hosts' standard strings. Names are interned as
  // their text up to the first zero byte, as every name is; texts set as
  // string values are taken whole.
  bool GetValueInt(std::string const& name, int& value) const {
    return GetValueInt(name.c_str(), value);
  }
  bool GetValueFloat(std::string const& name, float& value) const {
    return GetValueFloat(name.c_str(), value);
  }
  int GetValueInt(std::string const& name) const { return GetValueInt(name.c_str()); }
  float GetValueFloat(std::string const& name) const { return GetValueFloat(name.c_str()); }
  /// The string value as a std::string; false (and `value` unchanged) when
  /// there is no such property or no text reading.
  bool GetValueString(std::string const& name, std::string& value) const;
  void SetValueInt(std::string const& name, int value) { SetValueInt(name.c_str(), value); }
  void SetValueFloat(std::string const& name, float value) { SetValueFloat(name.c_str(), value); }
  void SetValueString(std::string const& name, std::string_view text);
  void SetValueString(char const* name, std::string_view text);
  bool String2Value(std::string const& name, cl_String const& text) {
    return String2Value(name.c_str(), text);
  }

 protected:
  /// Enters `callback` for `id` into `callbacks`; an identifier that has a
  /// callback keeps the first one.
  static void RegisterChangePropertyCallback(t_CallbackMap& callbacks, cl_PropertyID const* id,
                                             t_PropertyCallback callback);
  /// Interns `name` first.
  static void RegisterChangePropertyCallback(t_CallbackMap& callbacks, char const* name,
                                             t_PropertyCallback callback);

  /// Switches the change callbacks of this object on or off (off after
  /// construction).
  void EnablePropertyCallbacks(bool enabled) { m_bCallbacksEnabled = enabled; }

  /// The own map, creating it on first use.
  cl_PropertyMap& OwnMap();

  cl_SmartPointer<cl_PropertyMap> m_spOwnMap;

  static bool ms_AutoSerializeInit;

 private:
  bool m_bCallbacksEnabled;
};

class ORVAN_KERNEL_EXPORT cl_PropTempHolder : public cl_PropertyHolder {
 public:
  static st_ObjectCreateStruct m_cs;
  static cl_Root* CreateInstance();

  cl_PropTempHolder();
  /// Forgets the template maps (they are not owned), then releases the own map.
  ~cl_PropTempHolder() override;

  st_ObjectCreateStruct const* GetCreateStruct() const override;

  using cl_PropertyHolder::GetProperty;
  /// The own map's property or, failing that, the first one found under `id`
  /// in the template maps, in search order; null if none. A null `id` reports
  /// "pID" and gives null.
  virtual cl_Property const* GetProperty(cl_PropertyID const* id);
  /// Interns `name` and looks it up as above.
  virtual cl_Property const* GetProperty(char const* name);
  /// Appends `map` to the search order; the same map may be attached twice.
  /// The caller keeps `map` alive until it is detached. True.
  virtual bool AttachTemplatePropMap(cl_PropertyMap const& map);
  /// Detaches the first attachment of `map`; the most recently attached map
  /// takes its place in the search order. False if `map` is not attached.
  virtual bool DetachTemplatePropMap(cl_PropertyMap const& map);

 protected:
  /// In search order (attach order, changed by detaching).
  std::vector<cl_PropertyMap const*> m_TemplateMaps;
};

}  // namespace orvan::kernel
