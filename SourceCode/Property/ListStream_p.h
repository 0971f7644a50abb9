// Stored lists of the multi-value properties (private to the library): a
// count as int, then that many values in the stream's encodings.
#pragma once

#include "Serialize/SerializeStream.h"
#include "string/String.h"

#include <cstddef>
#include <vector>

namespace orvan::kernel::detail {

template <class T>
void SaveList(cl_SerializeStream& stream, std::vector<T> const& values) {
  stream << static_cast<int>(values.size());
  for (T const& value : values) stream << value;
}

/// Reads a count and that many values into `values`, which is replaced. The
/// count is checked against the remaining data before the vector is sized (a
/// float takes 4 bytes, a string at least its 4-byte length), so damaged data
/// never makes it allocate more than the stream can back (from a stream of
/// unknown length, values are made as they arrive); a negative count gives
/// an empty list. False, with `values` empty, once a read has failed.
template <class T>
bool LoadList(cl_SerializeStream& stream, std::vector<T>& values, char const* what) {
  values.clear();
  int count = 0;
  stream >> count;
  if (!stream.CheckCount(count, 4, what)) return false;
  if (count <= 0) return true;
  values.reserve(stream.ReservableCount(count));
  for (int i = 0; i < count; ++i) {
    stream >> values.emplace_back();
    if (stream.HasReadFailed()) {
      values.clear();
      return false;
    }
  }
  return true;
}

}  // namespace orvan::kernel::detail
