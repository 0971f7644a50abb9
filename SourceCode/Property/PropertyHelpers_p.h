// Helpers shared by the property classes: the exact-class test that every
// type rule uses, the one float-to-int truncation, the one reading of a
// boolean text, the number readings of values and texts that the scalar
// classes, the member classes and the base getters all give, Set and
// equality by exact class, indexed access to a property's lists, and the one
// way to clone.
// Private to the properties.
#pragma once

#include "Property/Property.h"
#include "string/String.h"

#include <climits>
#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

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

/// The int or float reading of a number value (int, float or bool): a float
/// truncates through TruncateToInt, a bool reads as 1 or 0, everything else
/// converts as C++ converts it.
template <class Out, class V>
Out NumberReading(V value) {
  static_assert(std::is_same_v<Out, int> || std::is_same_v<Out, float>);
  if constexpr (std::is_same_v<Out, int> && std::is_same_v<V, float>) {
    return TruncateToInt(value);
  } else {
    return static_cast<Out>(value);
  }
}

/// Defines Class::GetValueInt and GetValueFloat as the number readings of the
/// class's value member m_Value; for the scalar and the member number
/// classes, which read alike.
#define ORVAN_NUMBER_READINGS(Class)                              \
  bool Class::GetValueInt(int& out) const {                       \
    out = ::orvan::kernel::detail::NumberReading<int>(m_Value);   \
    return true;                                                  \
  }                                                               \
  bool Class::GetValueFloat(float& out) const {                   \
    out = ::orvan::kernel::detail::NumberReading<float>(m_Value); \
    return true;                                                  \
  }

/// ToInteger or ToFloat of a narrow or 16-bit text, unchecked: a text that is
/// no number gives what the text class gives for it.
template <class Out, class Text>
Out ParseNumber(Text const& text) {
  if constexpr (std::is_same_v<Out, int>) {
    return text.ToInteger();
  } else {
    return text.ToFloat();
  }
}

/// The strict reading of a text: `out` is set, and the result true, only when
/// the text is such a number (IsInteger, IsFloat).
template <class Out, class Text>
bool ReadNumberText(Text const& text, Out& out) {
  bool const isNumber = std::is_same_v<Out, int> ? text.IsInteger() : text.IsFloat();
  if (!isNumber) return false;
  out = ParseNumber<Out>(text);
  return true;
}

/// The value a narrow text stands for in String2Value: a number parsed
/// unchecked, a bool by BeginsTrue, a narrow text copied. Never fails.
template <class V>
V ParseValue(cl_String const& text) {
  if constexpr (std::is_same_v<V, bool>) {
    return BeginsTrue(text);
  } else if constexpr (std::is_same_v<V, cl_String>) {
    return text;
  } else {
    return ParseNumber<V>(text);
  }
}

/// Set from a property of exactly `Self`'s class: `value` takes the other's
/// GetValue and the result is true; for anything else false, and `value`
/// stays as it was.
template <class Self, class V>
bool TakeExact(V& value, cl_Property const& other) {
  Self const* same = Exactly<Self>(other);
  if (same) value = same->GetValue();
  return same != nullptr;
}

/// The equality of most value classes: `other` is exactly of `self`'s class
/// and its GetValue compares equal (a float NaN equals nothing).
template <class Self>
bool EqualExact(Self const& self, cl_Property const* other) {
  Self const* same = Exactly<Self>(other);
  return same && same->GetValue() == self.GetValue();
}

/// The `i`-th entry of a list that a property hands out by index; null when
/// `i` is negative or not below the count.
template <class Entry>
Entry const* EntryAt(std::vector<Entry> const& entries, int i) {
  if (i < 0 || static_cast<std::size_t>(i) >= entries.size()) return nullptr;
  return &entries[static_cast<std::size_t>(i)];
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
