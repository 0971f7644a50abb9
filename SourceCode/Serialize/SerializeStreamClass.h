// The class cl_SerializeStream alone, for the headers that the stream's
// users reach through Serialize/SerializeStream.h (the standard-type member
// descriptors of Serialize/StdMembers.h read and write through it). Hosts
// include Serialize/SerializeStream.h, which documents the class and brings
// in those descriptors too.
#pragma once

#include "Property/PropertyHolder.h"
#include "RefBase.h"
#include "Serialize/DataStream.h"
#include "Serialize/Serialize.h"
#include "string/stringclass.h"

#include <cstdint>
#include <list>  // kept for the hosts that have it from here
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvan::kernel {

enum en_StreamingError {
  SE_None = 0,  ///< no error; also the code of warnings, which never fail an operation
  SE_NoStream = 2,
  SE_BadLink = 3,
  SE_BadClass = 4,
  SE_BadObject = 5,
  SE_LinkFailed = 6,
  SE_PassFailed = 7,
  /// a write, seek or tell of the data stream failed during a save: what was
  /// saved is incomplete
  SE_WriteFailed = 8,
  /// the progress callback asked the save or load to stop ("Save cancelled",
  /// "Load cancelled"); a cancelled load keeps nothing, as a failed one
  SE_Cancelled = 9,
  /// the progress callback threw an exception ("Save stopped: the progress
  /// callback threw an exception: ...", "Load stopped: ..."); the run stopped
  /// as a cancelled one does, and the exception went no further
  SE_CallbackFailed = 10,
};

/// Serialize flags: set by the caller before saving, taken from the header by loading.
enum en_SerializeFlags : unsigned int {
  SF_Versioning = 0x1,   ///< store class versions and member tables; frame members of varying size
  SF_ObjectSizes = 0x2,  ///< prefix every object record with its size
  SF_EndPosition = 0x4,  ///< with SF_ObjectSizes: store the end position in the header
  /// Name classes by registration ID (ignored with SF_Versioning). Only the
  /// library's own classes (IDs 0 to 28) have IDs that every program shares;
  /// a host class's ID follows the order in which classes register, so a save
  /// naming one is warned about on the debug output.
  SF_ClassIDs = 0x8,
  SF_Compress = 0x20,  ///< zlib-compress everything after the header
  /// The same object graph gives the same bytes in every run and every
  /// process: the class table and the versioning table are ordered by class
  /// name instead of by the address of the class record (which depends on
  /// where the program and its libraries were mapped), and objects are
  /// numbered in collect order where IDs would otherwise be addresses
  /// (32-bit pointers), so the object collection, ordered by ID, is in
  /// collect order. Where pointers are wider, IDs always count objects in
  /// collect order; the flag then changes only the two tables. Nothing of it
  /// is written into the header: any loader reads such a save as any other.
  /// With SF_ClassIDs a host class's registration ID is part of the bytes,
  /// and it follows the order in which classes register. The bytes still
  /// depend on what the objects write themselves, property maps included.
  SF_Deterministic = 0x40,
};

/// Header flags: the first field of every save.
enum en_HeaderFlags : unsigned int {
  HF_Versioning = 0x1,
  HF_ObjectSizes = 0x2,
  HF_ClassIDs = 0x8,
  HF_Compressed = 0x10,
  HF_EndPosition = 0x08000000,
  HF_MetaData = 0x10000000,
  HF_StrictLinks = 0x20000000,
  HF_Version = 0x40000000,
  HF_Header = 0x80000000,
};

/// A property holder, so that a stream can carry properties like any holder;
/// it uses none of them itself.
class ORVAN_KERNEL_EXPORT cl_SerializeStream : public cl_PropertyHolder {
 public:
  static st_ObjectCreateStruct m_cs;
  static cl_Root* CreateInstance();

  /// One member of a class as a loaded stream stored it.
  struct st_StoredMember {
    /// Index of the current member of the same name in the class's list; -1 if none.
    int m_MemberIndex;
    /// Stored size in bytes; -1 for a member framed by its length.
    int m_CompareSize;
  };
  /// The member table of one class as a loaded stream stored it.
  struct st_ClassMembers {
    unsigned int m_Version = 0;
    std::vector<st_StoredMember> m_Members;
  };

  cl_SerializeStream();
  // A stream owns its metadata and member tables and refers to its data
  // stream; copies would have to decide who owns what, so there are none.
  cl_SerializeStream(cl_SerializeStream const&) = delete;
  cl_SerializeStream& operator=(cl_SerializeStream const&) = delete;
  /// Releases the top-level objects; never deletes the data stream.
  ~cl_SerializeStream() override;

  st_ObjectCreateStruct const* GetCreateStruct() const override;

  // The object's own passes stay reachable beside the whole-stream operations.
  using cl_PropertyHolder::Load;
  using cl_PropertyHolder::Save;

  /// Position of the data stream; 0 without one (slot 31). During a save a
  /// failed tell (a negative position) is recorded as SE_WriteFailed; during
  /// a load it ends the load as data that ended does (SE_BadObject).
  virtual int Tell();
  /// False without a data stream (slot 32). During a save a failed seek is
  /// recorded as SE_WriteFailed; during a load it ends the load as data that
  /// ended does (SE_BadObject).
  virtual bool Seek(int position);

  /// Saves the top-level objects into `ds`. True exactly when no error was
  /// recorded. The data stream is attached only during the call, and held
  /// (a counted reference) for it, as is this stream: a host that lets go of
  /// either meanwhile does not pull it from under the run. False, with
  /// nothing done and an assertion reported, when called during a Save or
  /// Load of this stream (from an object's code or the progress callback).
  bool Save(i_DataStream& ds);
  /// Loads a save from `ds` and appends its top-level objects to the list
  /// (the list is not cleared). True exactly when no error was recorded.
  /// Only what the top-level list reaches outlives the load; a load that
  /// stopped early (data ended or damaged) keeps nothing and appends nothing.
  /// Holds `ds` and this stream as Save does, and refuses to run inside a
  /// Save or Load of this stream as Save does.
  bool Load(i_DataStream& ds);

  /// Progress of a Save or Load: `done` records out of `total`. Return false
  /// to stop the run: the stream records SE_Cancelled, a save then reports
  /// failure, a load keeps nothing, as a failed one, and both return false
  /// with the data stream detached.
  ///
  /// Saving: `total` is the number of object records the save writes, known
  /// once the collect pass has met the whole graph; the first call (done 0)
  /// comes then, the last (done == total) once everything is written,
  /// compressed and flushed into the data stream.
  /// Loading: `total` is the number of object records the save stores, known
  /// once the class tables and the object collection are read (every object
  /// is created by then); the first call (done 0) comes then, the last
  /// (done == total) when every record is read, before the link and
  /// post-load passes. Saves of the legacy layout (format version 0) do not
  /// store the number: `total` is -1 until the last call, which reports
  /// done == total as always.
  ///
  /// Between the first and the last call, one call every
  /// kProgressRecords records; `done` never decreases. A run that fails
  /// before it knows `total` makes no call; one that fails later makes no
  /// last call. Called on the thread that runs Save or Load.
  ///
  /// The callback must not use this stream. While it runs, the stream has no
  /// data stream (GetStream is null, Tell 0), and every use that could
  /// change the run is refused with the assertion "cl_SerializeStream : the
  /// progress callback must not use the stream that calls it" and changes
  /// nothing (primitives, links, the top-level list, SetStream,
  /// SetSerializeFlags, Report, the load guards); Save, Load and
  /// LoadMetaData return false (see Save). Reading the stream's state and
  /// SetProgressCallback are fine; null switches the calls off for the rest
  /// of the run. An exception from the callback goes no further: the run
  /// stops as a cancelled one, with SE_CallbackFailed and the exception's
  /// what() in the text (a host's exception is recorded, never swallowed
  /// silently, but the library reports by results, not by exceptions). The
  /// unwinding of a thread that ends (pthread_exit, cancellation) is let
  /// through, and the stream is detached on its way. The callback may
  /// destroy the stream: deleted, the run ends at once and Save or Load
  /// returns false without touching it again; released by its last holder,
  /// the run stops as cancelled and the stream dies as Save or Load returns.
  using t_ProgressFn = bool (*)(void* context, int done, int total);
  static constexpr int kProgressRecords = 256;
  /// Null switches progress off. Kept for every later Save and Load, never stored.
  void SetProgressCallback(t_ProgressFn callback, void* context) {
    m_pProgress = callback;
    m_pProgressContext = context;
  }

  /// The largest body that a load inflates from a compressed save unless the
  /// host sets another limit: 1 GiB.
  static constexpr int kDefaultInflateLimit = 1 << 30;
  /// Sets the largest body, in bytes, that Load inflates from a compressed
  /// save: from 0 to INT_MAX (a stream in memory holds no more). A body that
  /// would pass it fails the load with SE_BadObject, "Compressed stream data
  /// inflates past the limit of N bytes", and keeps nothing; the load holds
  /// no more than about the limit meanwhile, and a body that shrank like a
  /// bomb (far better than save data does) is measured before much of it is
  /// kept, at the cost of inflating its rest twice. Plain bodies are not
  /// inflated and not limited. False, with the limit unchanged, for a
  /// negative size.
  bool SetInflateLimit(int bytes) {
    if (bytes < 0) return false;
    m_InflateLimit = bytes;
    return true;
  }
  int GetInflateLimit() const { return m_InflateLimit; }

  i_DataStream* GetStream() const { return m_pStream; }
  void SetStream(i_DataStream* stream) {
    if (!RefusedInCallback()) m_pStream = stream;
  }

  void SetSerializeFlags(unsigned int flags) {
    if (!RefusedInCallback()) m_SerializeFlags = flags;
  }
  /// After a load: only what the stream's header announced.
  unsigned int GetSerializeFlags() const { return m_SerializeFlags; }

  /// The first error of the last Save or Load (SE_None if none) and its text.
  en_StreamingError GetLastError(cl_String& text) const;

  // The top-level list: the roots of a save, the results of a load. Entries
  // may be null after a load.
  bool AddSerializeable(cl_Serializeable& object);
  /// Replaces the first entry for `object` with the last one (the order of the
  /// others changes); false if no entry points to it.
  bool RemoveSerializeable(cl_Serializeable& object);
  int GetSerializeableCnt() const { return static_cast<int>(m_TopLevel.size()); }
  /// Null for an index out of range.
  cl_Serializeable* GetSerializeable(int index) const;

  /// Stores a copy of `size` bytes; null or 0 clears the block. Always true.
  bool SetMetaData(void* data, unsigned int size);
  void const* GetMetaData() const { return m_pMetaData; }
  /// Meaningful only while GetMetaData() is not null.
  unsigned int GetMetaDataSize() const { return m_MetaDataSize; }
  /// Reads only the header of the save that starts at the position of `ds`
  /// and hands out its metadata block (null and 0 if it has none), which the
  /// stream keeps as its own (GetMetaData) until it is replaced. The header
  /// is read by the same reader as Load's, so both see the same fields. `ds`
  /// stays attached and is put back where the save starts: a Load on the
  /// same data stream right after it loads that save. (Load, in turn, leaves
  /// `ds` after what it read and keeps the metadata block in GetMetaData; to
  /// read the same header again, seek `ds` back to the start of the save
  /// first.) False, with the error recorded, when the header is damaged or
  /// cut short, or when `ds` cannot tell its position or move back to it.
  bool LoadMetaData(i_DataStream& ds, unsigned int& size, void const*& data);

  // Primitives: one call into the data stream each, little-endian encodings
  // of the data stream. A failed read leaves the value 0 (or empty) and marks
  // the running load as failed; a failed write fails the running save, after
  // which the save writes nothing more.
  cl_SerializeStream& operator<<(signed char value);
  cl_SerializeStream& operator<<(unsigned char value);
  cl_SerializeStream& operator<<(short value);
  cl_SerializeStream& operator<<(unsigned short value);
  cl_SerializeStream& operator<<(int value);
  cl_SerializeStream& operator<<(unsigned int value);
  /// 64-bit integers (std::int64_t, std::uint64_t, and long where it has 64
  /// bits) go through WriteInt64: 8 bytes in the library's streams. A 32-bit
  /// long goes through WriteInt as int does.
  cl_SerializeStream& operator<<(long value);
  cl_SerializeStream& operator<<(unsigned long value);
  cl_SerializeStream& operator<<(long long value);
  cl_SerializeStream& operator<<(unsigned long long value);
  cl_SerializeStream& operator<<(float value);
  cl_SerializeStream& operator<<(double value);
  cl_SerializeStream& operator<<(bool value);
  cl_SerializeStream& operator<<(char const* text);
  cl_SerializeStream& operator<<(cl_String const& text);
  cl_SerializeStream& operator<<(cl_UnicodeString const& text);
  cl_SerializeStream& operator>>(signed char& value);
  cl_SerializeStream& operator>>(unsigned char& value);
  cl_SerializeStream& operator>>(short& value);
  cl_SerializeStream& operator>>(unsigned short& value);
  cl_SerializeStream& operator>>(int& value);
  cl_SerializeStream& operator>>(unsigned int& value);
  cl_SerializeStream& operator>>(long& value);
  cl_SerializeStream& operator>>(unsigned long& value);
  cl_SerializeStream& operator>>(long long& value);
  cl_SerializeStream& operator>>(unsigned long long& value);
  cl_SerializeStream& operator>>(float& value);
  cl_SerializeStream& operator>>(double& value);
  cl_SerializeStream& operator>>(bool& value);
  /// `text` must hold i_DataStream::kCStringCapacity bytes.
  cl_SerializeStream& operator>>(char* text);
  cl_SerializeStream& operator>>(cl_String& text);
  cl_SerializeStream& operator>>(cl_UnicodeString& text);

  int ReadBuffer(unsigned char* buffer, int count);
  int WriteBuffer(unsigned char* buffer, int count);

  // References between objects.
  /// Writes the object's ID (0 for null). An object the collect pass did not
  /// reach is reported and written as 0.
  bool WriteLinkID(cl_Serializeable* object);
  /// Reads one link ID and records it for the link pass. The result may be
  /// the object, not yet loaded, or null: only LinkSerializeable is final.
  /// A member that reads past the end of its frame (with versioning), or an
  /// object that reads past the end of its record (with object sizes), read
  /// data that is not its own: every link it read is recorded as 0 once that
  /// shows, so that a damaged count never links an object to what the bytes
  /// after its own happen to name.
  cl_Serializeable* ReadLinkID();
  /// The object of the next link ID that the calling object's Load recorded,
  /// in the order they were read. Null once those are used up (an object
  /// never takes the links of another), outside the link pass, and for every
  /// call while IsUnlinking().
  cl_Serializeable* LinkSerializeable();
  /// True while a load lets go of objects it made that must not outlive it:
  /// all of them after a load that stopped (the data ended or was damaged),
  /// and after one that read everything those that the top-level list does
  /// not reach. Their LinkObjects runs once more, in
  /// which every LinkSerializeable is null; a class whose LinkObjects sets
  /// references by other means than assigning what LinkSerializeable gives
  /// (children placed through calls of its own) drops them then, so that
  /// objects that hold each other in a cycle die with the load.
  bool IsUnlinking() const { return m_bUnlinking; }

  /// For the link pass of classes that place loaded objects into a tree in
  /// which an object has at most one parent (the core nodes' children):
  /// whether `child` may go under `parent`, and if so, records that it does.
  /// Refused: a child placed already in this load (a damaged save names it
  /// twice), and a placement that would make `child` `parent` or one of its
  /// ancestors, judged by the placements recorded in this load and, above the
  /// topmost of them, by `parentOf` (an object's present parent, or null).
  /// Amortised nearly constant time, whatever the order of the records: a
  /// tree stored from the top down links in time linear in its size.
  bool PlaceInTree(void const* parent, void const* child,
                   void const* (*parentOf)(void const* object));
  /// Steps that the checks of PlaceInTree took in the last load, for tests
  /// and diagnostics: about one per placement, never one per level above it.
  std::uint64_t GetTreeSteps() const { return m_TreeSteps; }

  /// The stored member table of a class (`record` is its record's address), or null.
  st_ClassMembers const* GetSerializedClassMembers(std::intptr_t record) const;
  /// The class version the loaded stream stored for a class, else the
  /// class's current version; 0 for a null record.
  unsigned int GetClassVersion(std::intptr_t record) const;

  /// Writes a container size tagged with 0xCA in its top byte (sizes above
  /// 16,777,215 lose their high bits).
  void _LocalMapSaveSize(unsigned int size);
  /// Reads a tagged size; 0xFFFFFFFF marks an invalid one.
  unsigned int _LocalMapLoadSize();

  /// Records an error of the running save or load as the library records
  /// its own (printf-style): the first error is kept, a warning (SE_None)
  /// only replaces the text, and every message goes to the debug output.
  /// For the Save and Load code of classes outside the library. Always true.
  bool Report(en_StreamingError code, char const* format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 3, 4)))
#endif
      ;

  /// Writes the 16-bit class ID of the object's class; false if the class
  /// was not collected.
  bool WriteClass(cl_Root const& object);

  // Guards for the Load code of container-like classes.
  /// True once a read of the running load ran past the end of the data.
  bool HasReadFailed() const { return m_bReadFailed; }
  /// Checks that `count` entries of at least `bytesEach` bytes can still be
  /// in the data. If not, reports SE_BadObject, marks the load as failed and
  /// returns false; the caller then reads none of them. Also false, without
  /// a report, once a read of the load has failed: the count read then is
  /// not the stored one.
  bool CheckCount(long long count, int bytesEach, char const* what);
  /// Checks that a size read from the stream is not negative and that that
  /// many bytes are still in the data; reported like CheckCount, and false
  /// once a read has failed.
  bool CheckSize(long long size, char const* what);
  /// Steps over `count` bytes of data; false (reported) when they are not there.
  bool SkipBytes(long long count);
  /// How many of `count` entries, checked with CheckCount, a Load may make
  /// room for before it reads them: all of them from a data stream that can
  /// tell its length, where the data backs each; from one that cannot, at
  /// most kUnbackedEntries, so that its memory grows only as entries arrive.
  std::size_t ReservableCount(long long count);
  static constexpr std::size_t kUnbackedEntries = 4096;

 protected:
  friend class cl_Serializeable;

  /// printf-style; keeps the first error (a warning, SE_None, only replaces
  /// the text), prints every message to the debug output, answers go on.
  bool ErrorHandler(en_StreamingError code, char const* format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 3, 4)))
#endif
      ;

  // Saving.
  bool Save();
  /// The collect pass of the graph that `root` reaches. Iterative: a
  /// CollectObjects call made while another object's runs is queued (it
  /// returns false) and made once that one has returned, queued calls of one
  /// object in the order they were made and before those queued earlier, so
  /// that objects are met in exactly the order that nested calls would meet
  /// them, at any depth of the graph.
  void CollectGraph(cl_Serializeable& root);
  /// Called first by cl_Serializeable::CollectObjects: false when the call is
  /// queued by the running pass, true when the object is to be collected now.
  bool BeginCollect(cl_Serializeable& object);
  bool StoreObject(cl_Serializeable& object);
  bool RegisterClass(cl_Root const& object);
  short FindClassCollected(st_ObjectCreateStruct const* record) const;
  /// The class ID of `record`, which is entered if it is new.
  short CollectClass(st_ObjectCreateStruct const* record);
  void StoreSubClass(st_ObjectCreateStruct* record);
  void SaveClassSerializeMembers(st_ObjectCreateStruct* record);
  bool SaveObjectCollection();
  bool SaveObjectHeader(cl_Serializeable& object);
  bool SaveObject(cl_Serializeable& object);

  // Loading.
  bool Load();
  bool LoadObjectCollection();
  cl_Serializeable* LoadObjectHeader(int& id);
  cl_Serializeable* LoadObjectData(int& id);
  cl_Serializeable* LoadObject(int& id, bool& more);
  st_ClassMembers* ReadSubClassMembers(st_ObjectCreateStruct* record);
  void ClearClassMembers();
  bool LoadMetaData();

 private:
  /// Loading: an object of the collection by ID; m_bPresent tells a stored
  /// ID whose object went (null) from one that never was.
  /// One counted reference that the stream holds on a loaded object, taken
  /// without a smart pointer: a smart pointer would register in the object's
  /// list of hard references and leave it again at the end of the load, two
  /// extra visits to memory of its own per loaded object, only for a trace
  /// that could name the stream as a holder during the load.
  class st_Held {
   public:
    st_Held() = default;
    st_Held(st_Held const&) = delete;
    st_Held& operator=(st_Held const&) = delete;
    st_Held(st_Held&& other) noexcept : m_pObject(other.m_pObject) { other.m_pObject = nullptr; }
    st_Held& operator=(st_Held&& other) noexcept;
    ~st_Held() { Set(nullptr); }
    st_Held& operator=(cl_Serializeable* object) {
      Set(object);
      return *this;
    }
    operator cl_Serializeable*() const { return m_pObject; }

   private:
    void Set(cl_Serializeable* object);
    cl_Serializeable* m_pObject = nullptr;
  };
  struct st_LoadedEntry {
    st_Held m_pObject;
    bool m_bPresent = false;
    /// The object's place in m_LoadOrder, -1 if it has none. While it has
    /// one, a record that names the object again takes over that place, and
    /// when the entry lets go of the object the reference moves to
    /// m_KeptForLoadOrder.
    std::int32_t m_Slot = -1;
  };
  /// Loading: one object of the load order, which the link and post-load
  /// passes walk, and where the links of its record end. The links of a
  /// place start where those of the place before it end.
  struct st_LoadSlot {
    /// Null: a later record of the same object took over, or the legacy
    /// object was replaced under its ID; the place is skipped.
    cl_Serializeable* m_pObject = nullptr;
    /// Links read up to the end of the record, runs counted in full.
    int m_LinkEnd = 0;
    /// The same place in m_LinkIDs.
    std::uint32_t m_QueueEnd = 0;
  };
  /// What the header of a save announces.
  struct st_Header {
    bool m_bPresent = false;   // false: the legacy layout, which starts without one
    unsigned int m_Flags = 0;  // without HF_Header
    unsigned int m_FormatVersion = 0;
  };
  /// Loading: a place in the link queue, to go back to: its size, its links,
  /// and its last entry (whose run a later link of the record may continue).
  struct st_LinkMark {
    std::uint32_t m_Size = 0;
    int m_Count = 0;
    std::uint32_t m_LastEntry = ~std::uint32_t{0};
    int m_LastRun = -1;  // the last entry's run count; -1 for a single ID
  };
  /// Loading: the data that a member of varying size owns under versioning,
  /// the bound of the reader around it, and where the member's links start.
  struct st_Frame {
    int m_End = -1;  // -1: no frame
    int m_OuterEnd = -1;
    st_LinkMark m_Links;
  };

  /// Where a record of the object records starts: with object sizes, where it ends.
  struct st_RecordStart {
    bool sized = false;
    int end = 0;
  };

  /// The state of one collect pass and the save that writes what it met
  /// (SerializeRun_p.h): made fresh by Save, and by the reach pass of a
  /// load; null between runs, unless a host collected objects outside one.
  struct st_SaveRun;
  struct st_Collected;
  std::unique_ptr<st_SaveRun> m_pSave;
  /// The collect state, made if there is none.
  ORVAN_KERNEL_NO_EXPORT st_SaveRun& CollectState();
  /// The state of one load (SerializeRun_p.h): made fresh by Load, dropped
  /// once the load let go of what it made. Objects that read outside a
  /// load (a host's SetStream) get one made for them.
  struct st_LoadRun;
  std::unique_ptr<st_LoadRun> m_pLoad;
  ORVAN_KERNEL_NO_EXPORT st_LoadRun& LoadState();

  /// A running Save or Load, kept on the stack of the public call (see
  /// SerializeStream.cpp): it holds the data stream and this stream for the
  /// run, detaches the data stream however the call ends, and outlives a
  /// stream destroyed by its own progress callback.
  class st_Run;
  /// Thrown by CallProgress once the callback destroyed the stream, caught
  /// by Save and Load; nothing between may touch the stream, not even from
  /// a destructor on the way.
  struct st_Abandoned {};
  /// Attaches `ds` for one save or load and resets the error record and the
  /// state of the run.
  void BeginRun(i_DataStream& ds, bool saving);
  /// True, after reporting it, while a Save or Load runs: another would
  /// reset and reuse the state of the running one.
  bool RefusedNestedRun() const;
  /// True, after reporting it, while the progress callback runs; the caller
  /// then changes nothing of the run.
  bool RefusedInCallback() const {
    ORVAN_ASSERT_MSG(!m_bInCallback,
                     "cl_SerializeStream : the progress callback must not use the stream that "
                     "calls it");
    return m_bInCallback;
  }
  /// True, with SE_NoStream reported, when the attached data stream says that
  /// it is not open: `operation` names the caller in the message, which
  /// carries the stream's reason when it gives one.
  bool ReportClosedStream(char const* operation);
  /// Reads a record's object ID and, with object sizes, its checked size.
  /// False when the record ends the list (ID 0) or the data ended.
  bool ReadRecordStart(int& id, st_RecordStart& record);
  std::uint32_t ObjectID(cl_Serializeable const* object) const;
  /// SaveObject of an object whose ID the caller knows.
  void WriteObject(cl_Serializeable& object, std::uint32_t id);
  /// The ID of a collected object that m_Written holds; 0 if none.
  std::uint32_t FindWritten(cl_Serializeable const* object) const;
  /// The table slot of a collected object, or null.
  st_Collected const* FindCollected(cl_Serializeable const* object) const;
  /// Enters an object that is not in the table yet.
  st_Collected& InsertCollected(cl_Serializeable* object);
  /// A collected object met again: it moves to the end of the collect order.
  ORVAN_KERNEL_NO_EXPORT void MeetAgain(st_Collected& slot, cl_Serializeable& object);
  struct st_CollectedTraits;
  // The steps of Save, in the order of the save's layout.
  /// Writes the header; the position of the end-position field, or -1 when
  /// the save stores none (or could not tell where it went).
  int SaveHeader();
  /// The collect pass over the top-level list, then the first progress call.
  void CollectRoots();
  /// The class table and, under versioning, the versioning table.
  void SaveTables();
  /// The object collection, the object records and the top-level IDs.
  void SaveRecords();
  /// Compresses the `body` that the memory stream holds into the data stream.
  void DeflateBody(i_DataStream& body);
  /// Writes the end of the save into the field at `endSlot`.
  void PatchEndPosition(int endSlot);
  /// Closes the dead places of the collect order once they far outnumber the live ones.
  void CompactCollectOrder();
  /// The loaded object of `id`, or null when no object of the collection has it.
  st_Held* FindLoaded(int id);
  st_LoadedEntry* FindLoadedEntry(int id);
  ORVAN_KERNEL_NO_EXPORT st_LoadedEntry* LoadedEntryOf(int id);
  /// Puts `object` into `entry`; an object of the load order that the entry
  /// held is kept alive apart.
  void ReplaceLoaded(st_LoadedEntry& entry, cl_Serializeable* object);
  /// Enters `object` under `id` unless the ID is taken; false when it is.
  bool InsertLoaded(int id, cl_Serializeable* object);
  /// The entry of `id` for an insertion: in the index, grown if that is
  /// cheap, or in the hash map. Never null.
  st_LoadedEntry& EntryToInsert(int id);
  /// Whether `record` is one of m_FiledRecords.
  bool IsFiledRecord(st_ObjectCreateStruct const* record) const;
  /// Enters `object` under `id`, replacing what the ID had.
  void SetLoaded(int id, cl_Serializeable* object);
  /// Lets go of the loaded objects in ascending ID order, and forgets them.
  void ReleaseLoaded();
  std::uint32_t TopLevelID(cl_Serializeable const* object) const;
  /// Bytes left in the data stream, or a very large number when it cannot tell.
  long long Remaining();
  void NoteRead(bool complete);
  // Integers of 8 bytes through the 64-bit slots, of 4 through the int ones.
  template <class T>
  cl_SerializeStream& WriteWide(T value);
  template <class T>
  cl_SerializeStream& ReadWide(T& value);
  /// Progress of the running run: ProgressBegin makes the first call and arms
  /// ProgressStep, which the record loops call once per record (a counter
  /// and a branch unless a call is due); ProgressEnd makes the last call.
  /// Each is false once the callback cancelled the run, which is then
  /// recorded (SE_Cancelled) and stopped: a save writes nothing more, a load
  /// stops as one whose data ended does. Each may instead unwind out of the
  /// run (st_Abandoned) when the callback destroyed the stream.
  bool ProgressBegin(int total);
  bool ProgressStep() { return ++m_ProgressDone != m_ProgressNext || ProgressCall(); }
  bool ProgressEnd();
  bool ProgressCall();
  /// Makes one call of the callback; false when it stopped the run.
  bool CallProgress(int done, int total);
  /// Records why the run stops and stops it; `thrown` is null for a cancel,
  /// else what the text of SE_CallbackFailed adds (perhaps "").
  void CancelRun(char const* thrown = nullptr);
  /// Objects are numbered in collect order, not named by address.
  bool CountedIDs() const { return !kAddressIDs || (m_SerializeFlags & SF_Deterministic) != 0; }
  /// Records the first failed write, seek or tell of a save; false once one failed.
  bool NoteWrite(bool complete, char const* what);
  /// True while a save may still write: a save whose data stream failed stops.
  bool CanWrite() const { return m_pStream && !(m_bSaving && m_bWriteFailed); }
  void ReportDataEnd();
  /// With HF_Compressed: whether the body really starts as zlib data (a
  /// warning when it does not). The position is left where it was.
  bool BodyIsCompressed();
  /// The one reader of a save's header, shared by Load and LoadMetaData:
  /// the header flags and, as they announce them, the end position (present
  /// only with object sizes, as saves write it), the format version, and the
  /// metadata block, which replaces the stream's. Of a save without a header
  /// it reads the first field only.
  st_Header ReadHeader();
  bool LoadTables();
  bool LoadFormat0();
  bool LoadFormat1();
  void LinkAndPostLoad();
  // The helpers of the load's inner loops below are not exported, so that
  // calls to them stay inside the library and the compiler may inline them.
  /// Starts the links of the next record: the links that a record left
  /// without a place (its object failed) are dropped, and no run of the
  /// record before continues into it.
  ORVAN_KERNEL_NO_EXPORT void BeginRecordLinks();
  /// Appends one link ID; true when it repeats the one the record read last
  /// (it is then counted into that entry's run).
  ORVAN_KERNEL_NO_EXPORT bool PushLinkID(int id);
  ORVAN_KERNEL_NO_EXPORT st_LinkMark MarkLinks() const;
  /// Records every link read since `mark` as 0, as many as there were.
  void NullLinksSince(st_LinkMark const& mark);
  /// A new place at the end of the load order for `object`, ending its record's links.
  ORVAN_KERNEL_NO_EXPORT std::int32_t AppendSlot(cl_Serializeable* object);
  /// A record of an object that has a place already: the record's links take
  /// over, and the object moves to the end of the load order.
  void TakeOverSlot(st_LoadedEntry& entry);
  /// Drops the places that were taken over, once they are as many as the others.
  void CompactLoadOrder();
  /// Legacy records: enters the object that `LoadObject` made (m_LegacyMade)
  /// under `id`, ending its record's links. An object that the ID named
  /// before is let go unless it is a top-level one.
  cl_Serializeable* EnterLegacyObject(int id);
  /// The data stream's position while a load checks the bounds of a reader.
  ORVAN_KERNEL_NO_EXPORT int ReadPosition();
  /// Under versioning: bounds the reader of a member of varying size by the
  /// `length` its frame announces; inactive for a length that does not fit.
  ORVAN_KERNEL_NO_EXPORT st_Frame EnterFrame(int length);
  /// Ends a frame: warns when the member did not read exactly its frame,
  /// and moves to its end.
  ORVAN_KERNEL_NO_EXPORT void LeaveFrame(st_Frame const& frame, char const* className,
                                         char const* memberName);
  /// Unlinks the loaded objects that must not outlive the load (see
  /// IsUnlinking); `complete` is false for a load that stopped.
  void LetGoOfUnreached(bool complete);
  /// Notes the object number of an object the load made.
  void NoteMade(cl_Serializeable const& object);
  /// The reach pass: false if `object` was reached before, else notes it.
  bool MarkReached(cl_Serializeable& object);
  bool IsReached(cl_Serializeable const& object) const;
  void SkipVersioningEntry();
  /// The entry of `object` in the placement forest of PlaceInTree, made if need be.
  std::uint32_t TreeEntry(void const* object);
  /// How the probe table of the library treats m_TreeIndex.
  struct st_TreeTraits;
  /// The root of the set of entry `index`, halving the path on the way.
  std::uint32_t TreeRoot(std::uint32_t index);
  void ClearTree();
  /// With object sizes: warns when a record's object did not read exactly its
  /// data, and moves to the record's end. The links read since `links` are
  /// nulled when the object read past the end.
  void ResynchroniseRecord(char const* className, int expected, st_LinkMark const& links);

  // Where pointers are 32 bits, an object's ID is its address, as stored
  // saves have always had it; where they are wider, IDs count the objects in
  // the order the collect pass first met them.
  static constexpr bool kAddressIDs = sizeof(void*) == sizeof(std::uint32_t);

  /// Loading: no entry of the link queue (see st_LoadRun::m_LastLinkEntry).
  static constexpr std::size_t kNoEntry = ~std::size_t{0};

  i_DataStream* m_pStream = nullptr;
  cl_String m_ErrorText;
  en_StreamingError m_LastError = SE_None;
  int m_InflateLimit = kDefaultInflateLimit;
  std::vector<cl_SmartPointer<cl_Serializeable>> m_TopLevel;
  /// Loading: record to index into m_ClassMembers.
  std::map<st_ObjectCreateStruct const*, int> m_SubClassMap;
  std::vector<st_ClassMembers*> m_ClassMembers;
  unsigned int m_SerializeFlags = SF_Versioning | SF_ObjectSizes;
  unsigned int m_HeaderFlags = 0;
  unsigned int m_FormatVersion = 0;
  unsigned int m_MetaDataSize = 0;
  unsigned char* m_pMetaData = nullptr;
  /// A read of the running load ran past the end of the data.
  bool m_bReadFailed = false;
  bool m_bDataEndReported = false;
  bool m_bUnlinking = false;
  /// Loading: the placements of PlaceInTree as disjoint sets, one per tree
  /// of placed objects, each knowing its topmost object.
  struct st_TreeEntry {
    std::uint32_t m_Up;    // the next entry towards the set's root; itself at the root
    std::uint32_t m_Size;  // at the root: entries in the set
    void const* m_pTop;    // at the root: the set's topmost object, never placed
    bool m_bPlaced;        // the object has been placed under a parent
  };
  /// The entry of each object of m_Tree, in an open-addressing table keyed
  /// by address (a power of two of slots, at most half of them used): the
  /// link pass looks up two objects per placement, met in about the order
  /// they were loaded, which a table of one block keeps in cache.
  struct st_TreeSlot {
    void const* m_pObject = nullptr;  // null: an empty slot
    std::uint32_t m_Entry = 0;
  };
  std::vector<st_TreeSlot> m_TreeIndex;
  std::vector<st_TreeEntry> m_Tree;
  std::uint64_t m_TreeSteps = 0;
  /// A save is running: failures of the data stream are recorded.
  bool m_bSaving = false;
  /// A write, seek or tell of the running save failed.
  bool m_bWriteFailed = false;
  t_ProgressFn m_pProgress = nullptr;
  void* m_pProgressContext = nullptr;
  /// Records done in the running run, and the count at which the next
  /// progress call is due (never reached while none is).
  int m_ProgressDone = 0;
  int m_ProgressNext = -1;
  int m_ProgressTotal = 0;
  /// The running Save or Load, or null.
  st_Run* m_pRun = nullptr;
  /// The progress callback runs: the stream refuses every use that could
  /// change the run (RefusedInCallback).
  bool m_bInCallback = false;
};

}  // namespace orvan::kernel
