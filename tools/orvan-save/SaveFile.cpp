/*
 * Turns the bytes of a save into an indexed st_SaveFile. ReadSave reads the header, inflates the
 * body if it is compressed and hands the resulting stream to cl_Indexer, which walks it once from
 * front to back: class table, versioning table, then the objects and records in one of two
 * formats. The lookups search index vectors or a slot table built during that walk, so they find
 * nothing until their part has been indexed. Damage in the data is recorded in the save's problems
 * and notes, and what was read before it stays usable; OpenSave fails only when the file itself
 * cannot be read.
 */
#include "SaveFile.h"

#include "ByteReader.h"
#include "Inflate.h"
#include "Progress.h"
#include "Records.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

namespace orvan::save {

namespace {
// Smallest encodings of the entries of each table: the count checks.
constexpr std::size_t kClassEntryBytes = 2 + 4;
// The least an entry takes, with an empty name and no members: 4 bytes for the name's frame, then
// the version, the member count and the trailing version.
constexpr std::size_t kVersioningEntryBytes = 4 + 4 + 4 + 4;
constexpr std::size_t kMemberEntryBytes = 4 + 4;
constexpr std::size_t kCollectionEntryBytes = 4 + 2;
// Only the ID is certain: a record with the ID 0 ends right after it.
constexpr std::size_t kRecordBytes = 4;
constexpr std::size_t kTopLevelEntryBytes = 4;
// Stored after a format 0 record when another one follows; any other value ends the sequence.
constexpr std::int16_t kContinuationMark = 0x5F41;

// The longest result is "0x", 16 digits and the terminator, 19 characters, so the buffer holds any
// 64-bit value.
std::string Hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// Returns the positions of the items ordered by ID; the items themselves keep their stream order,
// which other indices rely on. IDs 7, 3, 7 give 1, 0, 2. The index does not follow later changes
// to the items.
template <class T>
std::vector<std::int32_t> IndexByID(std::vector<T> const& items) {
  std::vector<std::int32_t> index(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) index[i] = static_cast<std::int32_t>(i);
  // Of an ID stored twice, the first entry comes first and is found. (The
  // index breaks ties, so no stable sort and its buffer are needed.)
  std::sort(index.begin(), index.end(), [&items](std::int32_t a, std::int32_t b) {
    std::int32_t const idA = items[static_cast<std::size_t>(a)].id;
    std::int32_t const idB = items[static_cast<std::size_t>(b)].id;
    return idA < idB || (idA == idB && a < b);
  });
  return index;
}

// Binary search through an index made by IndexByID; gives the item's position, or -1. With IDs 7,
// 3, 7 and the index 1, 0, 2, looking up 7 gives 0, while 5 lands on the first 7, differs from it
// and gives -1. An empty index gives -1 for every ID.
template <class T>
std::int32_t Lookup(std::vector<std::int32_t> const& index, std::vector<T> const& items,
                    std::int32_t id) {
  auto const found = std::lower_bound(index.begin(), index.end(), id,
                                      [&items](std::int32_t entry, std::int32_t key) {
                                        return items[static_cast<std::size_t>(entry)].id < key;
                                      });
  return found != index.end() && items[static_cast<std::size_t>(*found)].id == id ? *found : -1;
}

// Adapts cl_Progress to the plain callback and context that InflateBody takes. It does not check
// the context for null, so ReadSave passes the thunk only together with a progress object.
void ProgressThunk(void* context, std::size_t done, std::size_t total) {
  static_cast<cl_Progress*>(context)->Update("inflating", done, total);
}

// Reads the stream's tables in their stored order into the save. Each step returns false to end
// the reading; the reason is then in m_Reader, which Run turns into a problem, or in the save's
// `stop`. Save and options are held by reference and must outlive the indexer.
class cl_Indexer {
 public:
  // An inflated body starts at 0 of its own buffer, a plain one at bodyPosition within the file,
  // so positions count from the start of whichever is read. `compressed` and the inflated data
  // must therefore be final before construction.
  cl_Indexer(st_SaveFile& save, st_OpenOptions const& options)
      : m_Save(save),
        m_Options(options),
        m_Reader(save.StreamData(), save.compressed ? 0 : save.bodyPosition, save.StreamSize()) {}

  void Run() {
    if (ReadClassTable()) {
      bool const versioned = ReadVersioningTable();
      // Done even when the table was cut short, so that the entries read before the failure can be
      // found by name.
      IndexVersioning();
      if (versioned) {
        bool const read = m_Save.FormatZero() ? ReadFormat0() : ReadFormat1();
        // Set only when the reading got through the top-level list. ReadSave takes it back if the
        // inflation had failed.
        if (read) m_Save.complete = true;
      }
    }
    if (m_Reader.Failed()) {
      // The problem that ended the reading is listed, however many came
      // before it: after the count of those not listed.
      m_Save.CloseLists();
      // Pushed directly: once kMaxListed problems are listed, AddProblem would only count it.
      m_Save.problems.push_back(
          {m_Reader.FailurePosition(), !m_Save.compressed, m_Reader.FailureText()});
    }
    m_Save.streamEnd = m_Reader.Position();
    // Only after a complete reading are the bytes left over really trailing; otherwise they are
    // the part that was not reached.
    if (m_Save.complete && m_Reader.Remaining() > 0) {
      m_Save.AddNote(m_Reader.Position(), std::to_string(m_Reader.Remaining()) +
                                              " bytes follow the top-level list; the loader "
                                              "never reads them");
    }
  }

 private:
  // Returns false only when the reader failed; a table without classes is valid and leaves
  // classSlots empty, which FindClass allows for.
  bool ReadClassTable() {
    m_Save.classTablePosition = m_Reader.Position();
    // Each step moves the positions of all later parts along with its own, so a part that is not
    // reached is placed where the last step before it began, not at 0.
    m_Save.versioningPosition = m_Save.collectionPosition = m_Save.recordsPosition =
        m_Save.topLevelPosition = m_Reader.Position();
    std::int16_t count = 0;
    if (!m_Reader.ReadShort(count)) return false;
    // The loader reads a count below 1 as no classes.
    if (count < 1) return true;
    if (!m_Reader.CheckCount(count, kClassEntryBytes, "classes")) return false;
    m_Save.classes.reserve(static_cast<std::size_t>(count));
    // One slot for each 16-bit ID, holding an index into `classes` or -1. IDs are shifted by 32768
    // to start at 0: -32768 uses slot 0, 0 uses slot 32768 and 32767 uses slot 65535.
    m_Save.classSlots.assign(std::size_t{1} << 16, -1);
    for (int i = 0; i < count; ++i) {
      st_Class entry;
      entry.position = m_Reader.Position();
      if (!m_Reader.ReadShort(entry.id)) return false;
      // With this flag an entry carries a 4-byte registration ID in place of the name. The name is
      // then looked up and stays empty for an ID the library does not have; RecordClassName falls
      // back to the number.
      if (m_Save.flags & kHF_ClassIDs) {
        entry.byRegistrationID = true;
        if (!m_Reader.ReadInt(entry.registrationID)) return false;
        entry.name = LibraryClassName(entry.registrationID);
      } else if (!m_Reader.ReadText(entry.name, "a class name")) {
        return false;
      }
      std::int32_t& slot = m_Save.classSlots[static_cast<std::size_t>(entry.id + 32768)];
      if (slot >= 0) {
        m_Save.AddProblemWith(entry.position, [&entry] {
          return "class ID " + std::to_string(entry.id) +
                 " is stored twice; the first entry counts";
        });
      } else {
        // The index the entry is about to get, so this must come before the push_back. An entry
        // with a repeated ID is appended too, but no slot leads to it.
        slot = static_cast<std::int32_t>(m_Save.classes.size());
      }
      m_Save.classes.push_back(std::move(entry));
    }
    return true;
  }

  // Without the versioning flag this succeeds and reads nothing, so the caller goes on to the
  // objects either way.
  bool ReadVersioningTable() {
    m_Save.versioningPosition = m_Save.collectionPosition = m_Save.recordsPosition =
        m_Save.topLevelPosition = m_Reader.Position();
    if (!(m_Save.flags & kHF_Versioning)) return true;
    m_Save.hasVersioning = true;
    std::size_t const start = m_Reader.Position();
    std::int32_t count = 0;
    if (!m_Reader.ReadInt(m_Save.versioningMarker) || !m_Reader.ReadInt(count)) return false;
    if (m_Save.versioningMarker != kVersioningMarker) {
      m_Save.AddNote(start, "the versioning table starts with " +
                                Hex(static_cast<std::uint32_t>(m_Save.versioningMarker)) +
                                " instead of 0x12345678 (the loader does not check it)");
    }
    // Checked before the reserve, so that a damaged count cannot ask for more entries than the
    // bytes left could hold.
    if (!m_Reader.CheckCount(count, kVersioningEntryBytes, "versioning classes")) return false;
    m_Save.versioning.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
      st_VersionEntry entry;
      entry.position = m_Reader.Position();
      std::int32_t members = 0;
      if (!m_Reader.ReadText(entry.name, "a versioning class name") ||
          !m_Reader.ReadInt(entry.version) || !m_Reader.ReadInt(members) ||
          !m_Reader.CheckCount(members, kMemberEntryBytes, "class members")) {
        return false;
      }
      entry.members.reserve(static_cast<std::size_t>(members));
      for (std::int32_t j = 0; j < members; ++j) {
        st_Member member;
        if (!m_Reader.ReadText(member.name, "a member name") || !m_Reader.ReadInt(member.size))
          return false;
        // -1 is accepted; anything smaller is reported at the size field just read, 4 bytes back.
        // Reading goes on, because the value does not change where the next member starts.
        if (member.size < -1) {
          m_Save.AddProblemWith(m_Reader.Position() - 4, [&] {
            return "member '" + member.name + "' of '" + entry.name + "' has the size " +
                   std::to_string(member.size);
          });
        }
        entry.members.push_back(std::move(member));
      }
      if (!m_Reader.ReadInt(entry.trailingVersion)) return false;
      m_Save.versioning.push_back(std::move(entry));
    }
    return true;
  }

  // What FindVersioning searches: the entries by name, stably.
  void IndexVersioning() {
    std::vector<st_VersionEntry> const& entries = m_Save.versioning;
    std::vector<std::int32_t>& order = m_Save.versioningByName;
    order.resize(entries.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::int32_t>(i);
    // Of entries with the same name the one stored first stays first, and that is the one
    // FindVersioning returns.
    std::stable_sort(order.begin(), order.end(), [&entries](std::int32_t a, std::int32_t b) {
      return entries[static_cast<std::size_t>(a)].name < entries[static_cast<std::size_t>(b)].name;
    });
  }

  // Format 1: the object collection, the records, the top-level list.
  bool ReadFormat1() { return ReadCollection() && ReadRecords() && ReadTopLevel(); }

  // Needs the class table, to resolve class IDs, and must be done before the records, which find
  // their objects through objectIndex.
  bool ReadCollection() {
    m_Save.collectionPosition = m_Save.recordsPosition = m_Save.topLevelPosition =
        m_Reader.Position();
    std::int32_t count = 0;
    if (!m_Reader.ReadInt(count) || !m_Reader.CheckCount(count, kCollectionEntryBytes, "objects")) {
      return false;
    }
    m_Save.objects.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
      st_Object object;
      object.position = static_cast<std::uint32_t>(m_Reader.Position());
      if (!m_Reader.ReadInt(object.id) || !m_Reader.ReadShort(object.classID)) return false;
      // The class count is a 16-bit value, so an index is at most 32766 and fits, as does -1 for a
      // class that is missing.
      object.classIndex = static_cast<std::int16_t>(m_Save.FindClass(object.classID));
      if (object.classIndex < 0) {
        m_Save.AddProblemWith(object.position, [&object] {
          return "object " + std::to_string(object.id) + " has the class ID " +
                 std::to_string(object.classID) + ", which the class table does not have";
        });
      }
      m_Save.objects.push_back(object);
    }
    m_Save.objectIndex = IndexByID(m_Save.objects);
    // Equal IDs are neighbours in the sorted index, so comparing each entry with the one before
    // finds every repeat. For IDs 7, 3, 7 the index is 1, 0, 2, and the last step reports object
    // 2, the later of the two. An ID stored three times is reported twice.
    for (std::size_t i = 1; i < m_Save.objectIndex.size(); ++i) {
      auto const& object = m_Save.objects[static_cast<std::size_t>(m_Save.objectIndex[i])];
      auto const& before = m_Save.objects[static_cast<std::size_t>(m_Save.objectIndex[i - 1])];
      if (object.id == before.id) {
        m_Save.AddProblemWith(object.position, [&object] {
          return "object ID " + std::to_string(object.id) + " is stored twice in the collection";
        });
      }
    }
    return true;
  }

  // A record holds just an ID, a size if sizes are stored, and its data; its class comes from the
  // object of the same ID in the collection. One decoder serves all the records, because it keeps
  // the layouts it inferred for each class.
  bool ReadRecords() {
    auto const count = static_cast<std::int32_t>(m_Save.objects.size());
    m_Save.recordsPosition = m_Save.topLevelPosition = m_Reader.Position();
    if (!m_Reader.ReadInt(m_Save.recordCount) ||
        !m_Reader.CheckCount(m_Save.recordCount, kRecordBytes, "object records")) {
      return false;
    }
    // Only a note, since the loop goes by the record count and does not need the two to agree. The
    // position is that of the count just read.
    if (m_Save.recordCount != count) {
      m_Save.AddNote(m_Reader.Position() - 4,
                     "the record count " + std::to_string(m_Save.recordCount) +
                         " differs from the object count " + std::to_string(count));
    }
    m_Save.records.reserve(static_cast<std::size_t>(m_Save.recordCount));
    cl_RecordDecoder decoder(m_Save);
    for (std::int32_t i = 0; i < m_Save.recordCount; ++i) {
      // Reports every 4096 records, to keep the cost of reporting out of the loop.
      if (m_Options.progress && (i & 0xFFF) == 0) {
        m_Options.progress->Update("indexing records", static_cast<std::size_t>(i),
                                   static_cast<std::size_t>(m_Save.recordCount));
      }
      st_Record record;
      record.position = m_Reader.Position();
      if (!m_Reader.ReadInt(record.id)) return false;
      // Nothing but the ID is stored for such a record, so the next one starts right after these 4
      // bytes. It is not added to `records`, which may thus end up shorter than recordCount.
      if (record.id == 0) {
        m_Save.AddNoteWith(record.position,
                           [] { return "a record with the object ID 0 (the loader skips it)"; });
        continue;
      }
      record.object = m_Save.FindObject(record.id);
      if (record.object >= 0) {
        st_Object& object = m_Save.objects[static_cast<std::size_t>(record.object)];
        record.classID = object.classID;
        record.classIndex = object.classIndex;
        if (object.record >= 0) {
          m_Save.AddNoteWith(record.position, [&record] {
            return "object " + std::to_string(record.id) +
                   " has a second record; it is loaded twice";
          });
        } else {
          object.record = static_cast<std::int32_t>(m_Save.records.size());
        }
      } else {
        // Not fatal: when sizes are stored, the data can be passed over without knowing its class.
        m_Save.AddProblemWith(record.position, [&record] {
          return "the record of object " + std::to_string(record.id) +
                 " names an ID that the collection does not have";
        });
      }
      if (!ReadRecordData(record, decoder, i + 1 == m_Save.recordCount)) return false;
      m_Save.records.push_back(record);
    }
    if (m_Options.progress) m_Options.progress->Done();
    m_Save.recordIndex = IndexByID(m_Save.records);
    return true;
  }

  bool ReadTopLevel() {
    m_Save.topLevelPosition = m_Reader.Position();
    std::int16_t stored = 0;
    if (!m_Reader.ReadShort(stored)) return false;
    // The count is unsigned although it is read as a short: a stored -1 means 65535 entries.
    auto const topLevel = static_cast<std::uint16_t>(stored);
    if (!m_Reader.CheckCount(topLevel, kTopLevelEntryBytes, "top-level objects")) return false;
    for (unsigned i = 0; i < topLevel; ++i) {
      std::size_t const at = m_Reader.Position();
      std::int32_t id = 0;
      if (!m_Reader.ReadInt(id)) return false;
      if (m_Save.FindObject(id) < 0) {
        m_Save.AddProblemWith(at, [i, id] {
          return "top-level entry " + std::to_string(i) + " names the object " +
                 std::to_string(id) + ", which the collection does not have";
        });
      }
      // Entries naming a missing object are kept too, so the list matches the stored one item by
      // item.
      m_Save.topLevel.push_back(id);
    }
    // Tells an empty list from one that was not reached.
    m_Save.topLevelRead = true;
    return true;
  }

  // Format 0: self-describing records, the first `count` of them top-level.
  bool ReadFormat0() {
    // A count comes first, then that many top-level records, an int32 that is not used, and
    // further records for as long as the marks announce them. With a count of 2 and records A, B
    // and C, where A and B carry the continuation mark and C does not, A and B become top-level
    // and all three are listed. There is no collection in this format, so `objects` stays empty
    // and each record names its own class.
    m_Save.collectionPosition = m_Save.recordsPosition = m_Reader.Position();
    std::int32_t count = 0;
    if (!m_Reader.ReadInt(count)) return false;
    cl_RecordDecoder decoder(m_Save);
    // `more` follows the mark after the latest record; `ended` is set by a record ID of 0, which
    // closes the whole sequence. Only in that second case is the int32 between the two groups not
    // read.
    bool more = true;
    bool ended = false;
    // Returns false only when the reading failed. An ID of 0 is a regular end: it returns true,
    // adds no record and sets the two flags that stop the loops.
    auto readOne = [&](bool topLevel) {
      st_Record record;
      record.position = m_Reader.Position();
      record.topLevel = topLevel;
      if (!m_Reader.ReadInt(record.id)) return false;
      if (record.id == 0) {
        more = false;
        ended = true;
        return true;
      }
      // -1 stands for no stored size; the record is then measured by the decoder.
      std::int32_t size = -1;
      if (m_Save.ObjectSizes() && !m_Reader.ReadInt(size)) return false;
      if (!m_Reader.ReadShort(record.classID)) return false;
      record.classIndex = m_Save.FindClass(record.classID);
      if (size >= 0) record.size = static_cast<std::size_t>(size);
      // The size counts from after the size field; the class ID lies inside.
      if (!ReadRecordData(record, decoder, false, size >= 0 ? 2 : 0)) return false;
      std::int16_t mark = 0;
      if (!m_Reader.ReadShort(mark)) return false;
      more = mark == kContinuationMark;
      m_Save.records.push_back(record);
      if (topLevel) m_Save.topLevel.push_back(record.id);
      return true;
    };
    while (count > 0 && more && !ended) {
      if (!readOne(true)) return false;
      --count;
    }
    if (!ended) {
      std::int32_t ignored = 0;
      if (!m_Reader.ReadInt(ignored)) return false;
      while (more && !ended) {
        if (!readOne(false)) return false;
      }
    }
    m_Save.recordIndex = IndexByID(m_Save.records);
    // This format has no separate top-level list, so its position is the end of the records.
    m_Save.topLevelPosition = m_Reader.Position();
    m_Save.topLevelRead = true;
    return true;
  }

  // Positions the reader after the record's data. `inside` is how many bytes
  // of a stored size the reader has already read past (format 0's class ID).
  bool ReadRecordData(st_Record& record, cl_RecordDecoder& decoder, bool last,
                      std::size_t inside = 0) {
    // With sizes the data is merely skipped. Without them the decoder has to work out how long it
    // is, and the record's class must already be set for that.
    if (m_Save.ObjectSizes()) {
      std::int32_t size = 0;
      std::size_t const at = m_Reader.Position();
      if (m_Save.FormatZero()) {
        // In format 0 the size precedes the class ID, so the caller has read it already and left
        // it in `record.size`, which is replaced below by the size of the data alone.
        size = static_cast<std::int32_t>(record.size);
      } else if (!m_Reader.ReadInt(size)) {
        return false;
      }
      // The order matters: a negative size is ruled out before the casts, and one smaller than
      // `inside` before the subtraction, which would otherwise wrap around to a huge number.
      if (size < 0 || static_cast<std::size_t>(size) < inside ||
          static_cast<std::size_t>(size) - inside > m_Reader.Remaining()) {
        m_Reader.Fail(at, "the size " + std::to_string(size) + " of the record of object " +
                              std::to_string(record.id) + " does not fit the remaining data (" +
                              std::to_string(m_Reader.Remaining()) + " bytes)");
        return false;
      }
      record.dataPosition = m_Reader.Position();
      // A format 0 size of 10, with the 2 bytes of the class ID inside it, leaves 8 bytes of data.
      record.size = static_cast<std::size_t>(size) - inside;
      return m_Reader.Skip(record.size, "record data");
    }
    record.dataPosition = m_Reader.Position();
    std::size_t size = 0;
    std::string problem;
    if (!decoder.Measure(record, last, size, problem)) {
      std::string const text = "without object sizes the end of the record of object " +
                               std::to_string(record.id) + " (" + m_Save.RecordClassName(record) +
                               ") cannot be found, so nothing after it is read: " + problem;
      // Without a versioning table that is no damage: the stream does not
      // say how a game class lays out its data. With one, every class that
      // uses automatic members can be laid out, and one that cannot is
      // damaged (or writes by hand what its table does not describe).
      if (!m_Save.Versioning()) {
        // The reader has not failed here, so Run adds no problem for it. The save just stays
        // incomplete, with the place and the reason in `stop`.
        m_Save.stopped = true;
        m_Save.stop = {record.dataPosition, !m_Save.compressed, text};
      } else {
        m_Reader.Fail(record.dataPosition, text);
      }
      return false;
    }
    record.size = size;
    return m_Reader.Skip(size, "record data");
  }

  st_SaveFile& m_Save;
  st_OpenOptions const& m_Options;
  // The one cursor over the stream: where one part leaves it, the next begins.
  cl_ByteReader m_Reader;
};

}  // namespace

// Names come in the order of the table. Bits it does not know are gathered into one last entry, so
// if 0x3000 is left over, the list ends with the single text "0x3000".
std::vector<std::string> HeaderFlagNames(std::uint32_t flags) {
  static constexpr struct {
    std::uint32_t bit;
    char const* name;
  } kNames[] = {
      {kHF_Header, "HF_Header"},           {kHF_Version, "HF_Version"},
      {kHF_StrictLinks, "HF_StrictLinks"}, {kHF_MetaData, "HF_MetaData"},
      {kHF_EndPosition, "HF_EndPosition"}, {kHF_Compressed, "HF_Compressed"},
      {kHF_ClassIDs, "HF_ClassIDs"},       {kHF_ObjectSizes, "HF_ObjectSizes"},
      {kHF_Versioning, "HF_Versioning"},
  };
  std::vector<std::string> names;
  std::uint32_t rest = flags;
  for (auto const& entry : kNames) {
    if (flags & entry.bit) names.emplace_back(entry.name);
    rest &= ~entry.bit;
  }
  if (rest) names.push_back(Hex(rest));
  return names;
}

// For a compressed save, positions count within the inflated body and not within the file, and the
// wording tells the two apart.
std::string st_SaveFile::PositionText(std::size_t position) const {
  return (compressed ? "body offset " : "offset ") + std::to_string(position);
}

// Goes by the problem's own flag and not by the save's: a compressed save can also hold problems
// placed in the file, such as a failed inflation.
std::string PositionText(st_Problem const& problem) {
  return (problem.inFile ? "offset " : "body offset ") + std::to_string(problem.position);
}

// Past kMaxListed problems only the number and the position of the first unlisted one are kept,
// for CloseLists to sum up. The position is taken as the file's or the body's by the present value
// of `compressed`, so a file offset in a compressed save must be pushed directly.
void st_SaveFile::AddProblem(std::size_t position, std::string text) {
  if (problems.size() < kMaxListed) {
    problems.push_back({position, !compressed, std::move(text)});
  } else if (unlistedProblems++ == 0) {
    firstUnlistedProblem = {position, !compressed, {}};
  }
}

void st_SaveFile::AddNote(std::size_t position, std::string text) {
  if (notes.size() < kMaxListed) {
    notes.push_back({position, !compressed, std::move(text)});
  } else if (unlistedNotes++ == 0) {
    firstUnlistedNote = {position, !compressed, {}};
  }
}

// Adds one closing line per list for what was only counted; with 5 problems unlisted it says "5
// more problems". Clearing the counts lets it run twice, as happens when Run has closed the lists
// before ReadSave does, without repeating a line.
void st_SaveFile::CloseLists() {
  if (unlistedProblems > 0) {
    st_Problem rest = firstUnlistedProblem;
    rest.text = std::to_string(unlistedProblems) + " more problems from here on are not listed";
    problems.push_back(std::move(rest));
    unlistedProblems = 0;
  }
  if (unlistedNotes > 0) {
    st_Problem rest = firstUnlistedNote;
    rest.text = std::to_string(unlistedNotes) + " more notes from here on are not listed";
    notes.push_back(std::move(rest));
    unlistedNotes = 0;
  }
}

// Gives an index into `objects`, or -1. Format 0 builds no object index, so there it is -1 for
// every ID.
std::int32_t st_SaveFile::FindObject(std::int32_t id) const {
  return Lookup(objectIndex, objects, id);
}

// Gives the first of several records with the same ID.
std::int32_t st_SaveFile::FindRecord(std::int32_t id) const {
  return Lookup(recordIndex, records, id);
}

// Gives an index into `classes`, or -1. The sum is computed as an int, so it runs from 0 to 65535
// and stays within the slots.
std::int32_t st_SaveFile::FindClass(std::int16_t id) const {
  if (classSlots.empty()) return -1;
  return classSlots[static_cast<std::size_t>(id + 32768)];
}

namespace {

// The run of versioningByName whose entries have the name.
std::pair<std::vector<std::int32_t>::const_iterator, std::vector<std::int32_t>::const_iterator>
EntriesNamed(st_SaveFile const& save, std::string_view name) {
  auto const nameOf = [&save](std::int32_t index) -> std::string_view {
    return save.versioning[static_cast<std::size_t>(index)].name;
  };
  // Relies on the order IndexVersioning made. For a name that is missing, this lands where it
  // would belong, the walk below stops at once and the run is empty.
  auto const first = std::lower_bound(
      save.versioningByName.begin(), save.versioningByName.end(), name,
      [&nameOf](std::int32_t index, std::string_view key) { return nameOf(index) < key; });
  auto last = first;
  while (last != save.versioningByName.end() && nameOf(*last) == name) ++last;
  return {first, last};
}

}  // namespace

// Gives an index into `versioning`, not into the sorted order.
std::int32_t st_SaveFile::FindVersioning(std::string_view name) const {
  auto const [first, last] = EntriesNamed(*this, name);
  return first != last ? *first : -1;
}

std::size_t st_SaveFile::CountVersioning(std::string_view name) const {
  auto const [first, last] = EntriesNamed(*this, name);
  return static_cast<std::size_t>(last - first);
}

// Meant for messages and so not empty for any record: the stored or library name, else "class #"
// with the registration ID, else "class ID" with the number the record carries.
std::string st_SaveFile::RecordClassName(st_Record const& record) const {
  if (record.classIndex >= 0) {
    st_Class const& entry = classes[static_cast<std::size_t>(record.classIndex)];
    if (!entry.name.empty()) return entry.name;
    if (entry.byRegistrationID) return "class #" + std::to_string(entry.registrationID);
  }
  return "class ID " + std::to_string(record.classID);
}

// Unlike RecordClassName, gives an empty string when no name is known. It returns a reference,
// hence the static string for records without a class.
std::string const& st_SaveFile::StoredClassName(st_Record const& record) const {
  static std::string const kNone;
  return record.classIndex >= 0 ? classes[static_cast<std::size_t>(record.classIndex)].name : kNone;
}

// Reports through `save` alone. After the flags the header holds, each only if its flag is set,
// the end position, the format version and the metadata with its size; the order of the reads
// below is the stored order.
void ReadSave(std::vector<std::uint8_t> bytes, std::string const& path,
              st_OpenOptions const& options, st_SaveFile& save) {
  // Clears whatever an earlier use of the object left behind.
  save = st_SaveFile();
  save.path = path;
  // Moved in first, because the readers work on the save's own bytes and not on a copy.
  save.file = std::move(bytes);
  cl_ByteReader header(save.file.data(), 0, save.file.size());
  std::int32_t first = 0;
  if (!header.ReadInt(first)) {
    save.AddProblem(0, "the file is shorter than the 4 bytes of the header flags");
    return;
  }
  auto const flags = static_cast<std::uint32_t>(first);
  if (!(flags & kHF_Header)) {
    // The legacy layout: no header, the class table from the first byte on.
    save.bodyPosition = 0;
  } else {
    save.hasHeader = true;
    save.flags = flags;
    // The end position is stored only when both flags are set; reading it for one alone would
    // shift every field after it.
    if ((flags & kHF_ObjectSizes) && (flags & kHF_EndPosition)) {
      save.hasEndPosition = header.ReadInt(save.endPosition);
    }
    if (flags & kHF_Version) save.hasFormatVersion = header.ReadInt(save.formatVersion);
    if (flags & kHF_MetaData) {
      std::int32_t size = 0;
      std::size_t const at = header.Position();
      if (header.ReadInt(size)) {
        // Taken as unsigned, so a stored -1 becomes 4294967295 and is refused by the same
        // comparison as any size that is too large.
        auto const bytes = static_cast<std::uint32_t>(size);
        if (bytes > header.Remaining()) {
          header.Fail(at, "the metadata size " + std::to_string(bytes) +
                              " does not fit the remaining data (" +
                              std::to_string(header.Remaining()) + " bytes)");
        } else {
          save.hasMetaData = true;
          save.metaDataPosition = header.Position();
          save.metaDataSize = bytes;
          header.Skip(bytes, "metadata");
        }
      }
    }
    // The single reads above are not checked for failure one by one; a failed one is caught here,
    // before the body position is taken from the reader.
    if (header.Failed()) {
      save.AddProblem(header.FailurePosition(), header.FailureText());
      return;
    }
    save.bodyPosition = header.Position();
    // Compared as signed 64-bit values, so that a negative end position is not turned into a large
    // unsigned one.
    if (save.hasEndPosition && static_cast<std::int64_t>(save.endPosition) !=
                                   static_cast<std::int64_t>(save.file.size())) {
      if (save.endPosition < 0 || static_cast<std::size_t>(save.endPosition) > save.file.size()) {
        // The end position directly follows the 4 bytes of the flags, hence the 4.
        save.AddProblem(4, "the header gives the end position " + std::to_string(save.endPosition) +
                               ", but the file has " + std::to_string(save.file.size()) +
                               " bytes: it is truncated");
      } else {
        save.AddNote(static_cast<std::size_t>(save.endPosition),
                     std::to_string(save.file.size() - static_cast<std::size_t>(save.endPosition)) +
                         " bytes follow the end position the header gives");
      }
    }
  }

  bool inflateFailed = false;
  // In the legacy layout `flags` holds the first bytes of the class table, so a bit in it means
  // something only together with kHF_Header.
  if (flags & kHF_Header && flags & kHF_Compressed) {
    std::uint8_t const* body = save.file.data() + save.bodyPosition;
    std::size_t const size = save.file.size() - save.bodyPosition;
    // A zlib header takes 2 bytes; a shorter body cannot be judged by it and goes to the inflater.
    if (size >= 2 && !StartsAsZlib(body, size)) {
      save.AddNote(save.bodyPosition,
                   "the header announces compression, but the body is not zlib data; it is "
                   "read as it is, as the loader does");
    } else {
      // Set only now, after the header's problems and notes, because from here on AddProblem and
      // AddNote take positions as the body's.
      save.compressed = true;
      st_InflateResult const result =
          InflateBody(body, size, options.maxBody, save.inflated,
                      options.progress ? &ProgressThunk : nullptr, options.progress);
      if (options.progress) options.progress->Done();
      save.compressedSize = result.consumed;
      if (!result.ok) {
        inflateFailed = true;
        // Positions of the body from here on; this one is the file's.
        save.problems.push_back({save.bodyPosition + result.consumed, true,
                                 result.problem + "; what was inflated before is shown"});
      } else if (save.bodyPosition + result.consumed < save.file.size() && !save.hasEndPosition) {
        // Pushed directly, since the position is the file's and AddNote would mark it as the
        // body's.
        save.notes.push_back(
            {save.bodyPosition + result.consumed, true,
             std::to_string(save.file.size() - save.bodyPosition - result.consumed) +
                 " bytes follow the compressed body"});
      }
    }
  }

  // Runs after a failed inflation as well, on whatever came out before the failure.
  cl_Indexer(save, options).Run();
  // Even a body cut short can hold everything up to the top-level list, and the indexer would then
  // call the save complete.
  if (inflateFailed) save.complete = false;
  save.CloseLists();
}

// Reads the whole file into `bytes`. On every failure `bytes` is left empty and `error` says why.
bool ReadFileBytes(std::string const& path, std::vector<std::uint8_t>& bytes, std::string& error) {
  bytes.clear();
  // Positions of the library's streams are ints.
  constexpr std::size_t kMaxSize = 0x7FFFFFFF;
  // A status that cannot be read is no failure by itself: the code is only kept, and opening the
  // file decides.
  std::error_code code;
  std::filesystem::file_status const status = std::filesystem::status(path, code);
  // Opened for reading, a directory fails only at the first read, and its
  // size means nothing.
  if (!code && std::filesystem::is_directory(status)) {
    error = "cannot read the file: " + std::make_error_code(std::errc::is_a_directory).message();
    return false;
  }
  // Cleared because the C standard does not oblige fopen to set errno; if it is still 0
  // afterwards, no reason is added to the message.
  errno = 0;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                       &std::fclose);
  if (!file) {
    int const reason = errno;
    error = "cannot open the file";
    if (reason != 0) error += std::string(": ") + std::strerror(reason);
    return false;
  }
  // A regular file is read into a buffer one byte longer than its size, so
  // that the end is met without growing it; anything else (a pipe, a device)
  // in growing steps. Either way no more than one byte past the limit.
  std::size_t capacity = 1 << 16;
  if (!code && std::filesystem::is_regular_file(status)) {
    std::uintmax_t const size = std::filesystem::file_size(path, code);
    if (!code && size > kMaxSize) {
      error = "the file has more than 2147483647 bytes, more than a save can hold";
      return false;
    }
    // A file of 100 bytes gets a buffer of 101, so the first read comes back short and ends the
    // loop. An empty file gets 1, which keeps the doubling below from starting at 0.
    if (!code) capacity = static_cast<std::size_t>(size) + 1;
  }
  bytes.resize(capacity);
  std::size_t length = 0;
  for (;;) {
    // Reached when the input is longer than expected: 65536 grows to 131072 and so on, up to one
    // byte past the limit. A buffer filled to that size has already been refused below, so growing
    // always gains room.
    if (length == bytes.size()) bytes.resize(std::min(kMaxSize + 1, length * 2));
    std::size_t const wanted = bytes.size() - length;
    errno = 0;
    std::size_t const got = std::fread(bytes.data() + length, 1, wanted, file.get());
    length += got;
    if (length > kMaxSize) {
      bytes.clear();
      error = "the file has more than 2147483647 bytes, more than a save can hold";
      return false;
    }
    // A short read means the end or an error, which ferror tells apart after the loop.
    if (got < wanted) break;
  }
  if (std::ferror(file.get())) {
    // Read before anything else can change errno. It belongs to the last fread, as errno is
    // cleared before each one.
    int const reason = errno;
    bytes.clear();
    error = "cannot read the file";
    if (reason != 0) error += std::string(": ") + std::strerror(reason);
    return false;
  }
  bytes.resize(length);
  return true;
}

// True means only that the file was read; whether its contents made sense is told by the save's
// `complete`, `stopped` and problems. On false, `save` is left as it was.
bool OpenSave(std::string const& path, st_OpenOptions const& options, st_SaveFile& save,
              std::string& error) {
  std::vector<std::uint8_t> bytes;
  if (!ReadFileBytes(path, bytes, error)) return false;
  ReadSave(std::move(bytes), path, options, save);
  return true;
}

}  // namespace orvan::save
