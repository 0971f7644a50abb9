// Helpers shared by the property classes: the exact-class test that every
// type rule uses, the one float-to-int truncation, the one reading of a
// boolean text, and the one way to clone.
// Private to the properties.
#pragma once

#include "Property/Property.h"

#include "string/String.h"

#include <climits>
#include <cstring>
#include <new>

namespace orvan::kernel::detail {

/// `property` as a `T` if its class record is exactly T's (not a subclass's);
/// null otherwise, and for a null property.
template <class T>
T const* Exactly(cl_Property const* property) {
  return property && cl_Root::IsExactKindOf(property->GetCreateStruct(), &T::m_cs)
             ? static_cast<T const*>(property)
             : nullptr;
}

template <class T>
T const* Exactly(cl_Property const& property) {
  return Exactly<T>(&property);
}

/// Truncation toward zero. Converting NaN or a value outside the int range is
/// undefined in C++; stored values and text parsing can produce them, so they
/// give what the x86 conversion instruction gives, the "integer indefinite"
/// INT_MIN.
inline int TruncateToInt(float value) {
  constexpr float kLimit = 2147483648.0f;  // 2^31, exactly representable
  if (!(value >= -kLimit && value < kLimit)) return INT_MIN;
  return static_cast<int>(value);
}

/// The boolean a text stands for: true when it begins with 'T', 't' or '1'
/// ("1 - true", "True"), false for anything else and for the empty text.
inline bool BeginsTrue(cl_String const& text) {
  char const first = text.GetBuffer()[0];
  // strchr would also find the terminator of the set.
  return first != '\0' && std::strchr("Tt1", first) != nullptr;
}

/// A new, unreferenced `T` with `id` and `value`, copied through the class's
/// own SetValue (so each class's copy rules apply); null when memory is
/// exhausted.
template <class T, class V>
cl_Property* CloneWith(cl_PropertyID const* id, V const& value) {
  auto* clone = new (std::nothrow) T;
  if (!clone) return nullptr;
  clone->SetPropertyID(id);
  clone->SetValue(value);
  return clone;
}

}  // namespace orvan::kernel::detail
