// st_SaveFile: what a save stream stores, read by the inspector's own decoder.
//
// OpenSave reads the whole file, its header, inflates a compressed body (with
// a limit) and indexes the tables and records: the class table, the
// versioning table, the object collection, where each record starts and ends,
// and the top-level list. It never asks the class registry to create anything;
// the names in the stream are all it knows of a game's classes. Record data is
// decoded later, on demand (Records.h).
//
// Positions: the stream is the bytes the library's loader reads after it has
// taken the header: the file itself for a plain save (positions are file
// offsets), the inflated body for a compressed one (positions count from the
// start of the body). PositionText says which.
//
// Damage never stops the reading with nothing: what was read before the first
// problem is kept, the problem is recorded with its position, and `complete`
// tells whether everything up to the top-level list was read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvan::save {

class cl_Progress;

// Header flags, as the stream stores them.
constexpr std::uint32_t kHF_Versioning = 0x1;
constexpr std::uint32_t kHF_ObjectSizes = 0x2;
constexpr std::uint32_t kHF_ClassIDs = 0x8;
constexpr std::uint32_t kHF_Compressed = 0x10;
constexpr std::uint32_t kHF_EndPosition = 0x08000000;
constexpr std::uint32_t kHF_MetaData = 0x10000000;
constexpr std::uint32_t kHF_StrictLinks = 0x20000000;
constexpr std::uint32_t kHF_Version = 0x40000000;
constexpr std::uint32_t kHF_Header = 0x80000000;
constexpr std::int32_t kVersioningMarker = 0x12345678;

/// The names of the set flags, and the unknown bits as one hex number.
std::vector<std::string> HeaderFlagNames(std::uint32_t flags);

struct st_Problem {
  std::size_t position = 0;
  /// True for a position in the file, false for one in the inflated body.
  bool inFile = true;
  std::string text;
};

struct st_Class {
  std::int16_t id = 0;
  /// The stored name; with class IDs the library's name of the registration
  /// ID, or empty when the ID is not one of the library's.
  std::string name;
  bool byRegistrationID = false;
  std::int32_t registrationID = -1;
  std::size_t position = 0;
};

struct st_Member {
  std::string name;
  /// Stored compare size; -1 for a member framed by its length.
  std::int32_t size = 0;
};

struct st_VersionEntry {
  std::string name;
  std::int32_t version = 0;
  std::vector<st_Member> members;
  std::int32_t trailingVersion = 0;
  std::size_t position = 0;
};

// The index holds one of these per entry of the object collection and per
// record, which take 6 and 4 bytes of the stream at the least: they are kept
// small (a class index fits 16 bits, a position in a stream 32).
struct st_Object {
  std::int32_t id = 0;
  /// Index into records, -1 while no record is known for it.
  std::int32_t record = -1;
  std::uint32_t position = 0;
  std::int16_t classID = 0;
  /// Index into classes, -1 when the class ID is not in the class table.
  std::int16_t classIndex = -1;
};
static_assert(sizeof(st_Object) == 16);

struct st_Record {
  std::int32_t id = 0;
  /// Stored class ID (format 0 records carry it); else the collection's.
  std::int16_t classID = 0;
  /// A format-0 record counted in the top-level part.
  bool topLevel = false;
  std::int32_t classIndex = -1;
  /// Index into objects (format 1), -1 when the ID is not in the collection.
  std::int32_t object = -1;
  std::size_t position = 0;      ///< where the record starts (its object ID)
  std::size_t dataPosition = 0;  ///< where the object's data starts
  /// Bytes of data: the stored size, or what decoding found without sizes.
  std::size_t size = 0;
};

struct st_SaveFile {
  std::string path;
  std::vector<std::uint8_t> file;
  /// The inflated body; empty for a plain save.
  std::vector<std::uint8_t> inflated;

  // Header.
  bool hasHeader = false;
  std::uint32_t flags = 0;
  bool hasEndPosition = false;
  std::int32_t endPosition = 0;
  bool hasFormatVersion = false;
  std::int32_t formatVersion = 0;
  bool hasMetaData = false;
  std::size_t metaDataPosition = 0;
  std::size_t metaDataSize = 0;
  /// Where the body starts in the file.
  std::size_t bodyPosition = 0;
  /// The header announces compression and the body is zlib data.
  bool compressed = false;
  /// Bytes of the file the zlib stream took.
  std::size_t compressedSize = 0;

  // Tables.
  std::vector<st_Class> classes;
  bool hasVersioning = false;
  std::int32_t versioningMarker = 0;
  std::vector<st_VersionEntry> versioning;
  std::vector<st_Object> objects;
  std::int32_t recordCount = 0;
  std::vector<st_Record> records;
  std::vector<std::int32_t> topLevel;
  bool topLevelRead = false;
  /// Where each part starts in the stream (the next part's start ends it).
  std::size_t classTablePosition = 0;
  std::size_t versioningPosition = 0;
  std::size_t collectionPosition = 0;
  std::size_t recordsPosition = 0;
  std::size_t topLevelPosition = 0;
  /// Stream position after the top-level list.
  std::size_t streamEnd = 0;

  /// At most kMaxListed of each are kept, then one line that counts the
  /// rest: a damaged table can say the same thing millions of times, and a
  /// message takes a hundred bytes where its entry took six.
  std::vector<st_Problem> problems;
  /// Remarks that are not damage (trailing bytes, a plain body behind a
  /// header that announces compression).
  std::vector<st_Problem> notes;
  static constexpr std::size_t kMaxListed = 1000;
  /// Problems and notes found beyond kMaxListed, and where the first was.
  std::size_t unlistedProblems = 0;
  std::size_t unlistedNotes = 0;
  st_Problem firstUnlistedProblem;
  st_Problem firstUnlistedNote;
  bool complete = false;
  /// Reading stopped without damage: a record whose end the stream does not
  /// give (no object sizes, a class the decoder cannot lay out).
  bool stopped = false;
  st_Problem stop;

  /// The bytes the loader reads after the header (see the file comment).
  std::uint8_t const* StreamData() const { return compressed ? inflated.data() : file.data(); }
  std::size_t StreamSize() const { return compressed ? inflated.size() : file.size(); }
  bool ObjectSizes() const { return (flags & kHF_ObjectSizes) != 0; }
  bool Versioning() const { return hasVersioning; }
  bool FormatZero() const { return !hasFormatVersion || formatVersion < 1; }
  /// "offset N" or "body offset N".
  std::string PositionText(std::size_t position) const;
  void AddProblem(std::size_t position, std::string text);
  void AddNote(std::size_t position, std::string text);
  /// The same, with the text made only when it is kept: for messages that
  /// one table entry after another may give.
  template <class MakeText>
  void AddProblemWith(std::size_t position, MakeText const& text) {
    AddProblem(position, problems.size() < kMaxListed ? text() : std::string());
  }
  template <class MakeText>
  void AddNoteWith(std::size_t position, MakeText const& text) {
    AddNote(position, notes.size() < kMaxListed ? text() : std::string());
  }
  /// Ends both lists with the count of what they did not keep, if anything.
  void CloseLists();

  /// Index into objects of an ID, -1 if none (the first entry of an ID stored twice).
  std::int32_t FindObject(std::int32_t id) const;
  /// Index into records of an ID, -1 if none.
  std::int32_t FindRecord(std::int32_t id) const;
  /// Index into classes of a class ID, -1 if none (the first entry wins).
  std::int32_t FindClass(std::int16_t id) const;
  /// Index into versioning of a class name, -1 if none (the first entry of a
  /// name stored twice).
  std::int32_t FindVersioning(std::string_view name) const;
  /// How many entries of the versioning table have the name.
  std::size_t CountVersioning(std::string_view name) const;
  /// The class name of a record, or a placeholder naming the class ID.
  std::string RecordClassName(st_Record const& record) const;
  /// The stored class name of a record; empty when it has none.
  std::string const& StoredClassName(st_Record const& record) const;

  // Indexes into objects and records, sorted by ID and, within one ID, by
  // index: what the lookups search.
  std::vector<std::int32_t> objectIndex;
  std::vector<std::int32_t> recordIndex;
  /// Per class ID (offset by 32768): its first index into classes, or -1;
  /// empty while the class table has no entry.
  std::vector<std::int32_t> classSlots;
  /// Indexes into versioning, ordered by name and, within one name, by index.
  std::vector<std::int32_t> versioningByName;
};

struct st_OpenOptions {
  /// Largest inflated body accepted.
  std::size_t maxBody = std::size_t{1} << 31;
  cl_Progress* progress = nullptr;
};

/// "offset N" for a position in the file, "body offset N" for one in the
/// inflated body.
std::string PositionText(st_Problem const& problem);

/// Reads and indexes the save at `path`. False only when the file cannot be
/// read at all (`error` says why); damage is recorded in `save.problems`.
bool OpenSave(std::string const& path, st_OpenOptions const& options, st_SaveFile& save,
              std::string& error);
/// Reads the whole file at `path`, which may be any file that reads to an
/// end (a pipe too), of at most 2147483647 bytes, the most a save holds.
/// False with the reason in `error` (the system's, for a file that cannot be
/// opened or read) when it cannot.
bool ReadFileBytes(std::string const& path, std::vector<std::uint8_t>& bytes, std::string& error);
/// The same for bytes in memory (`path` only names them in messages).
void ReadSave(std::vector<std::uint8_t> bytes, std::string const& path,
              st_OpenOptions const& options, st_SaveFile& save);

}  // namespace orvan::save
