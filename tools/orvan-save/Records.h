// Decoding of record data: the stored forms of the library's classes, and the
// automatic members of every other class as the versioning table lists them.
//
// A record of a class the inspector knows (one of the library's) is decoded
// field by field. A record of any other class is laid out from the stream
// alone: its automatic members come first, framed or of their stored size,
// after those of its base classes; since a stream does not store which class
// derives from which, the decoder tries the library classes of the
// versioning table as the base (and one further unknown class between) and
// takes the first layout that uses exactly the record's bytes with every link
// pointing into the collection. What no layout explains stays raw bytes.
//
// Nothing here recurses on what the data says: every loop is bounded by a
// count that was checked against the bytes left, and values nest only as
// deep as the decoders' own code.
//
// What a record decodes to is bounded by the record's own bytes, not by what
// its counts say: the lists a record stores (child and link slots, map
// entries, array values, curves) stay in the stream and are read item by
// item whenever they are walked (cl_Items). A list of a million slots is
// then one value, not a million values of a hundred bytes each.
#pragma once

#include "ByteReader.h"
#include "SaveFile.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvan::save {

/// One decoded value of a record.
struct st_Value {
  enum class en_Type : std::uint8_t {
    Int,      ///< `integer`
    Float,    ///< `number` (a 32-bit float)
    Bool,     ///< `boolean`
    Text,     ///< `text` (8-bit)
    Unicode,  ///< `unicode` (16-bit units)
    Bytes,    ///< raw bytes at `position`, `size` long
    Link,     ///< an object ID; 0 is the null reference
    List,     ///< `items`
    Struct,   ///< named `items`
  };
  /// What a list left in the stream holds: its `size` items are read from
  /// `position` on (cl_Items) and `items` stays empty. None for a value that
  /// holds its items.
  enum class en_Stored : std::uint8_t {
    None,
    Links,   ///< int32 object IDs
    Floats,  ///< 32-bit floats
    Texts,   ///< framed texts
    /// property map entries, each a Struct of code, type, value (or
    /// property) and identifier
    MapEntries,
    Curves,     ///< graph curves, each a Struct of name and values (Floats)
    Constants,  ///< graph constants, each a Struct of name and value
  };
  en_Type type = en_Type::Int;
  en_Stored stored = en_Stored::None;
  std::string name;
  std::int64_t integer = 0;
  double number = 0;
  std::string text;
  std::u16string unicode;
  std::size_t position = 0;
  std::size_t size = 0;
  std::vector<st_Value> items;
  /// For an automatic member: the class whose member it is (a name the save
  /// or the library holds, valid as long as the save).
  std::string_view owner;

  static st_Value MakeInt(std::string name, std::int64_t v);
  static st_Value MakeFloat(std::string name, float v);
  static st_Value MakeBool(std::string name, bool v);
  static st_Value MakeText(std::string name, std::string v);
  static st_Value MakeUnicode(std::string name, std::u16string v);
  static st_Value MakeBytes(std::string name, std::size_t position, std::size_t size);
  static st_Value MakeLink(std::string name, std::int32_t id);
  static st_Value MakeList(std::string name);
  static st_Value MakeStruct(std::string name);
  /// A list of `count` items of `kind` that starts at `position` in the
  /// stream; the caller has checked that every item is there.
  static st_Value MakeStored(std::string name, en_Stored kind, std::size_t position,
                             std::size_t count);
  /// The item named `name` of a value that holds its items, or null.
  st_Value const* Find(std::string const& name) const;
  /// The number of items of a list or struct, held or stored.
  std::size_t Count() const { return stored == en_Stored::None ? items.size() : size; }
};

/// Walks the items of a list or struct in order. Held items are handed out as
/// they are; a stored list is read from the save's stream, one item at a
/// time, into storage of the walker's own, so that walking a list of any
/// length takes the memory of one item.
///
///   cl_Items items(save, list);
///   while (st_Value const* item = items.Next()) Use(*item);
class cl_Items {
 public:
  /// `save` and `value` must outlive the walker.
  cl_Items(st_SaveFile const& save, st_Value const& value);
  /// The next item, or null after the last. It stays valid until the next
  /// call.
  st_Value const* Next();

 private:
  st_Value const& m_Value;
  std::size_t m_Next = 0;
  cl_ByteReader m_Reader;
  st_Value m_Item;
};

/// How much of a record was understood.
enum class en_Decoding : std::uint8_t {
  Known,     ///< a library class, every byte explained
  Inferred,  ///< another class, laid out from the versioning table
  Partial,   ///< decoded up to `rawPosition`; the rest is raw
  Raw,       ///< nothing decoded
};
char const* DecodingName(en_Decoding how);

struct st_Decoded {
  en_Decoding how = en_Decoding::Raw;
  /// The classes whose parts were read, base first ("cl_PropertyHolder > tPlayer").
  std::string layout;
  std::vector<st_Value> fields;
  /// Bytes not explained: `[rawPosition, rawPosition + rawSize)`.
  std::size_t rawPosition = 0;
  std::size_t rawSize = 0;
  /// Bytes the decoding used (the record's size when sizes are stored).
  std::size_t consumed = 0;
  /// Why the data did not decode as its class's stored form, and where.
  std::string problem;
  std::size_t problemPosition = 0;
};

/// Whether the inspector knows the stored form of a class.
bool IsKnownClass(std::string const& name);
/// The library's class name for a registration ID, or empty.
std::string LibraryClassName(std::int32_t registrationID);

/// A library class whose stored form the inspector knows, and the name of
/// its parent (null for a root of the hierarchy), as the inspector's own
/// table states them beside each class's stored form. The table restates
/// the class registry and must agree with it.
struct st_KnownLineage {
  char const* name;
  char const* parent;
};
/// Every class the inspector knows, in the order of its table.
std::vector<st_KnownLineage> KnownLineages();

/// Decodes records of one save; keeps the layouts it inferred per class.
class cl_RecordDecoder {
 public:
  explicit cl_RecordDecoder(st_SaveFile const& save);

  /// Decodes the record's data within its size (sizes stored or measured).
  st_Decoded Decode(st_Record const& record);
  /// Without object sizes: decodes the data from `record.dataPosition` on
  /// and returns how many bytes it takes; false when that cannot be told
  /// (`problem` says why).
  /// `last` says that the top-level list follows the record.
  bool Measure(st_Record const& record, bool last, std::size_t& size, std::string& problem);

  /// The name a property identifier record stores, if `id` is one.
  bool IdentifierName(std::int32_t id, std::string& name);

 private:
  /// The automatic members of one class of a chain, as this stream has
  /// them. Everything is borrowed from the save or the decoder: a layout is
  /// put together for each attempt, so that nothing of a member list is
  /// copied per class or per layout.
  struct st_Part {
    std::string_view className;
    std::vector<st_Member> const* members = nullptr;
    /// Per member, how the library stores it (for a class of the library's);
    /// null when the decoder knows none of them.
    std::vector<std::uint8_t> const* kinds = nullptr;
  };
  /// One way to read a class's records: a library class (an index into the
  /// decoder's table of them) with its automatic members and hand-written
  /// part, and for a class that is not the library's, maybe one more class
  /// between (an index into the versioning table), then the class's own
  /// members.
  struct st_Layout {
    int base = -1;
    std::int32_t between = -1;
    /// A class of the library's, read as the library reads it.
    bool known = false;
  };
  bool DecodeWith(st_Record const& record, std::string const& className, std::size_t end,
                  bool exact, st_Decoded& out,
                  std::function<bool(std::size_t)> const& accept = nullptr);
  /// Reads the record's data at [begin, end) as `layout` lays it out for the
  /// class with index `classIndex` (the base itself for a class of the
  /// library's).
  bool TryLayout(st_Layout const& layout, std::size_t classIndex, std::size_t begin,
                 std::size_t end, bool exact, st_Decoded& out);
  std::string Description(st_Layout const& layout, std::string_view own) const;
  /// The members of `className` as this stream has them: its entry of the
  /// versioning table, else (without versioning) the library's own list.
  st_Part PartOf(std::string_view className);
  /// Entries of the versioning table that may stand between a library class
  /// and the class `className`.
  std::vector<std::int32_t> const& Between(std::string_view className);
  bool LinkValid(std::int32_t id) const;

  st_SaveFile const& m_Save;
  /// Per class index: the layout that fitted last, base -1 for none yet.
  std::vector<st_Layout> m_Chosen;
  /// Library classes an unknown class is tried on, most derived first.
  std::vector<int> m_Bases;
  /// Versioning entries of classes that are not the library's and have
  /// members: the candidates to stand between.
  std::vector<std::int32_t> m_Unknown;
  /// Per class name, what Between gives.
  std::unordered_map<std::string_view, std::vector<std::int32_t>> m_Between;
  /// Per library class: its own member list, and how each of its members
  /// in this stream's versioning table is stored.
  std::vector<std::vector<st_Member>> m_KnownMembers;
  std::vector<std::vector<std::uint8_t>> m_KnownKinds;
  std::vector<std::vector<std::uint8_t>> m_VersionedKinds;
  std::vector<bool> m_VersionedKindsBuilt;
  /// Per library class: the classes of its chain, root first, and its part.
  std::vector<std::vector<int>> m_Chains;
  std::vector<st_Part> m_KnownParts;
  /// Per class index: its own part, and its index among the library's
  /// classes (-1 for another class).
  std::vector<st_Part> m_OwnParts;
  std::vector<int> m_KnownOfClass;
  /// Names of the identifier records decoded so far, by record index.
  std::unordered_map<std::int32_t, std::string> m_IdentifierNames;
};

}  // namespace orvan::save
