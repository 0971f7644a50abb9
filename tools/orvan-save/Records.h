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
#pragma once

#include "SaveFile.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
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
  en_Type type = en_Type::Int;
  std::string name;
  std::int64_t integer = 0;
  double number = 0;
  std::string text;
  std::u16string unicode;
  std::size_t position = 0;
  std::size_t size = 0;
  std::vector<st_Value> items;
  /// For an automatic member: the class whose member it is.
  std::string owner;

  static st_Value MakeInt(std::string name, std::int64_t v);
  static st_Value MakeFloat(std::string name, float v);
  static st_Value MakeBool(std::string name, bool v);
  static st_Value MakeText(std::string name, std::string v);
  static st_Value MakeUnicode(std::string name, std::u16string v);
  static st_Value MakeBytes(std::string name, std::size_t position, std::size_t size);
  static st_Value MakeLink(std::string name, std::int32_t id);
  static st_Value MakeList(std::string name);
  static st_Value MakeStruct(std::string name);
  /// The item named `name`, or null.
  st_Value const* Find(std::string const& name) const;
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
  /// The automatic members of one class of a chain.
  struct st_Part {
    std::string className;
    std::vector<st_Member> members;
    /// Per member: how the library stores it, when it is one the decoder knows.
    std::vector<int> kinds;
  };
  /// One way to read a class's records: the classes' automatic members, base
  /// first, then the hand-written part of the library class at its base.
  struct st_Layout {
    std::string description;
    std::vector<st_Part> parts;
    int tail = 0;
    /// Read as the library reads the class, not inferred.
    bool known = false;
  };
  bool DecodeWith(st_Record const& record, std::string const& className, std::size_t end,
                  bool exact, st_Decoded& out,
                  std::function<bool(std::size_t)> const& accept = nullptr);
  bool TryLayout(st_Layout const& layout, std::size_t begin, std::size_t end, bool exact,
                 st_Decoded& out);
  std::vector<st_Layout> CandidateLayouts(std::string const& className);
  bool LinkValid(std::int32_t id) const;

  st_SaveFile const& m_Save;
  /// Per class index: the layout that fitted last, -1 for none yet.
  std::vector<int> m_Chosen;
  std::vector<std::vector<st_Layout>> m_Candidates;
  std::vector<bool> m_CandidatesBuilt;
  /// Names of the identifier records decoded so far, by record index.
  std::unordered_map<std::int32_t, std::string> m_IdentifierNames;
};

}  // namespace orvan::save
