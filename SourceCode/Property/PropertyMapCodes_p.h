// The type codes that start each entry of a property map's stored form. Private
// to the library and to the tools that read its saves; never installed. The
// codes are stored bytes: a code keeps its value for as long as saves exist.
#pragma once

namespace orvan::kernel::detail {

enum : unsigned char {
  /// Every code that is not one of the others: the entry links a property object.
  kMapLinkedCode = 0,
  kMapIntCode = 1,
  kMapStringCode = 2,
  kMapBoolCode = 3,
  kMapFloatCode = 4,
  kMapUnicodeStringCode = 5,
};

}  // namespace orvan::kernel::detail
