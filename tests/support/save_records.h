// The object records of a save made with SF_ObjectSizes alone (no
// versioning, no compression, no metadata), found by walking the layout:
// header flags and format version, class table, object collection, records
// (each an ID, a size and that many bytes), top-level list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace orvan::test {

struct st_SaveRecords {
  /// Offset of the record count; the records follow it.
  std::size_t m_CountAt = 0;
  /// Offset and length (ID and size included) of each record, in stored order.
  std::vector<std::pair<std::size_t, std::size_t>> m_Records;
  std::vector<std::uint32_t> m_IDs;
  bool m_bValid = false;
};

inline st_SaveRecords FindSaveRecords(std::vector<unsigned char> const& bytes) {
  st_SaveRecords found;
  std::size_t at = 0;
  auto const get = [&](std::size_t width) -> std::uint32_t {
    std::uint32_t value = 0;
    if (at + width > bytes.size()) {
      at = bytes.size() + 1;
      return 0;
    }
    std::memcpy(&value, bytes.data() + at, width);  // little-endian host
    at += width;
    return value;
  };
  if (get(4) != 0xE0000002u || get(4) != 1) return found;  // flags, format version
  std::uint32_t const classes = get(2);
  for (std::uint32_t i = 0; i < classes && at <= bytes.size(); ++i) {
    get(2);        // class ID
    at += get(4);  // name
  }
  std::uint32_t const objects = get(4);
  at += 6u * objects;  // ID, class ID
  found.m_CountAt = at;
  std::uint32_t const records = get(4);
  for (std::uint32_t i = 0; i < records && at <= bytes.size(); ++i) {
    std::size_t const start = at;
    std::uint32_t const id = get(4);
    at += get(4);
    found.m_Records.emplace_back(start, at - start);
    found.m_IDs.push_back(id);
  }
  found.m_bValid = at <= bytes.size();
  return found;
}

/// The same save with its records in the opposite order.
inline std::vector<unsigned char> ReverseRecords(std::vector<unsigned char> const& bytes,
                                                 st_SaveRecords const& records) {
  std::vector<unsigned char> out(bytes.begin(),
                                 bytes.begin() + static_cast<long>(records.m_CountAt + 4));
  for (auto it = records.m_Records.rbegin(); it != records.m_Records.rend(); ++it) {
    out.insert(out.end(), bytes.begin() + static_cast<long>(it->first),
               bytes.begin() + static_cast<long>(it->first + it->second));
  }
  std::size_t const tail = records.m_Records.empty()
                               ? records.m_CountAt + 4
                               : records.m_Records.back().first + records.m_Records.back().second;
  out.insert(out.end(), bytes.begin() + static_cast<long>(tail), bytes.end());
  return out;
}

}  // namespace orvan::test
