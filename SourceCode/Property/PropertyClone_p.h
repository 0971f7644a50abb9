// The one way the property classes clone: a default-constructed object of the
// class, the same identifier pointer, and the value through the class's own
// SetValue (so each class's copy rules apply). Private to the properties.
#pragma once

#include "Property/Property.h"

#include <new>

namespace orvan::kernel::detail {

/// A new, unreferenced `T` with `id` and `value`; null when memory is exhausted.
template <class T, class V>
cl_Property* CloneWith(cl_PropertyID const* id, V const& value) {
  auto* clone = new (std::nothrow) T;
  if (!clone) return nullptr;
  clone->SetPropertyID(id);
  clone->SetValue(value);
  return clone;
}

}  // namespace orvan::kernel::detail
