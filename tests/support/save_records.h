// The object records of a save made with SF_ObjectSizes alone (no
// versioning, no compression, no metadata), as the save inspector's decoder
// finds them: the tests read the layout through the one reader the tool
// uses. A test binary that includes this links orvan_save_inspector.
#pragma once

#include "SaveFile.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace orvan::test {

struct st_SaveRecords {
  /// Offset of the record count; the records follow it.
  std::size_t m_CountAt = 0;
  /// Offset and length (ID and size included) of each record, in stored order.
  std::vector<std::pair<std::size_t, std::size_t>> m_Records;
  std::vector<std::uint32_t> m_IDs;
  /// Every record the count announces was read. A record of the ID 0 (which
  /// the loader skips after its ID) is not listed, so a save holding one is
  /// not valid here.
  bool m_bValid = false;
};

inline st_SaveRecords FindSaveRecords(std::vector<unsigned char> const& bytes) {
  namespace save = ::orvan::save;
  st_SaveRecords found;
  save::st_SaveFile file;
  save::ReadSave({bytes.begin(), bytes.end()}, "save", save::st_OpenOptions(), file);
  // Header, HF_Version, HF_StrictLinks and HF_ObjectSizes; format version 1.
  if (file.flags != 0xE0000002u || !file.hasFormatVersion || file.formatVersion != 1) return found;
  found.m_CountAt = file.recordsPosition;
  for (save::st_Record const& record : file.records) {
    found.m_Records.emplace_back(record.position,
                                 record.dataPosition + record.size - record.position);
    found.m_IDs.push_back(static_cast<std::uint32_t>(record.id));
  }
  // The top-level list starts where the records end, once they all were read.
  found.m_bValid = file.topLevelPosition >= file.recordsPosition + 4 && file.recordCount >= 0 &&
                   file.records.size() == static_cast<std::size_t>(file.recordCount);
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
