// cl_PropMapProperty: a property that refers to another property map.
//
// The map is not owned and no reference is taken on it: whoever hands it in
// keeps it alive for as long as the property lives. Lookups go to the map's
// const lookups:
//
//   cl_PropertyMap settings;              // kept alive by its owner
//   cl_PropMapProperty link("Settings", &settings);
//   cl_Property const* speed = link.GetProperty("Speed");
//
// A map property cannot be cloned: both CloneProperty slots answer null, so a
// property holder cannot add one through ChangeProperty (the SetValue forms
// included) and CopyAllProperties leaves it out; add it with AddProperty.
// It takes a map over (Set) only from exactly a map property, never compares
// equal, and has no scalar reading and no text form.
//
// It stores nothing beyond the generic object: after loading, its map is null.
#pragma once

#include "Property/Property.h"

namespace orvan::kernel {

class cl_PropertyMap;

class ORVAN_KERNEL_EXPORT cl_PropMapProperty : public cl_Property {
 public:
  static st_ObjectCreateStruct m_cs;
  /// No identifier, no map.
  static cl_Root* CreateInstance();

  cl_PropMapProperty();
  cl_PropMapProperty(char const* name, cl_PropertyMap const* map);
  cl_PropMapProperty(cl_PropertyID const* id, cl_PropertyMap const* map);

  st_ObjectCreateStruct const* GetCreateStruct() const override;

  /// Only from exactly a map property: refers to the same map. Anything else:
  /// false, unchanged.
  bool Set(cl_Property const& other) override;
  using cl_Property::CloneProperty;
  /// Always null, like the const form: a map property is never copied.
  virtual cl_Property* CloneProperty();

  /// The referenced map's property under `name` / `id`, or null. A map must
  /// be set ("m_pPropertyMap" is reported without one, and the result is
  /// null).
  cl_Property const* GetProperty(char const* name) const;
  cl_Property const* GetProperty(cl_PropertyID const* id) const;

 protected:
  cl_PropertyMap const* m_pPropertyMap;
};

}  // namespace orvan::kernel
