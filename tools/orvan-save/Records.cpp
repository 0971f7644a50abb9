/*
 * Turns the stored bytes of a save's records into named values. A table describes the library's
 * classes; for a class outside it, cl_RecordDecoder tries library classes as bases and keeps the
 * first layout that fits. TryLayout reads the automatic members, root class first, and then the
 * base's hand-written tail. Lists in a tail are checked once and kept as a position and a count,
 * which cl_Items reads again, so the save must stay loaded while values are walked. The decoder
 * remembers layouts and identifier names between calls.
 */
#include "Records.h"

#include "ByteReader.h"
#include "Property/PropertyMapCodes_p.h"
#include "base.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace orvan::save {

// ---------------------------------------------------------------------------
// Values

st_Value st_Value::MakeInt(std::string name, std::int64_t v) {
  st_Value value;
  value.type = en_Type::Int;
  value.name = std::move(name);
  value.integer = v;
  return value;
}
st_Value st_Value::MakeFloat(std::string name, float v) {
  st_Value value;
  value.type = en_Type::Float;
  value.name = std::move(name);
  value.number = v;
  return value;
}
st_Value st_Value::MakeBool(std::string name, bool v) {
  st_Value value;
  value.type = en_Type::Bool;
  value.name = std::move(name);
  // A bool has no field of its own: it shares integer, as 0 or 1.
  value.integer = v ? 1 : 0;
  return value;
}
st_Value st_Value::MakeText(std::string name, std::string v) {
  st_Value value;
  value.type = en_Type::Text;
  value.name = std::move(name);
  value.text = std::move(v);
  return value;
}
st_Value st_Value::MakeUnicode(std::string name, std::u16string v) {
  st_Value value;
  value.type = en_Type::Unicode;
  value.name = std::move(name);
  value.unicode = std::move(v);
  return value;
}
st_Value st_Value::MakeBytes(std::string name, std::size_t position, std::size_t size) {
  st_Value value;
  value.type = en_Type::Bytes;
  value.name = std::move(name);
  value.position = position;
  value.size = size;
  return value;
}
st_Value st_Value::MakeLink(std::string name, std::int32_t id) {
  st_Value value;
  value.type = en_Type::Link;
  value.name = std::move(name);
  // noteLink in TryLayout takes the id back from integer, so a link must carry it there.
  value.integer = id;
  return value;
}
st_Value st_Value::MakeList(std::string name) {
  st_Value value;
  value.type = en_Type::List;
  value.name = std::move(name);
  return value;
}
st_Value st_Value::MakeStruct(std::string name) {
  st_Value value;
  value.type = en_Type::Struct;
  value.name = std::move(name);
  return value;
}

// The list holds no items: position is where its first item starts in the stream, and size counts
// items, not bytes. Three floats at 200 give position 200 and size 3, though they take 12 bytes.
st_Value st_Value::MakeStored(std::string name, en_Stored kind, std::size_t position,
                              std::size_t count) {
  st_Value value;
  value.type = en_Type::List;
  value.stored = kind;
  value.name = std::move(name);
  value.position = position;
  value.size = count;
  return value;
}

// Searches by exact name and returns the first of several items that share it. A stored list has
// no items in memory, so a search in one gives null. The pointer goes stale once items changes.
st_Value const* st_Value::Find(std::string const& key) const {
  for (st_Value const& item : items) {
    if (item.name == key) return &item;
  }
  return nullptr;
}

char const* DecodingName(en_Decoding how) {
  switch (how) {
    case en_Decoding::Known:
      return "known";
    case en_Decoding::Inferred:
      return "inferred";
    case en_Decoding::Partial:
      return "partial";
    case en_Decoding::Raw:
      return "raw";
  }
  // Reached for a value outside the enumerators, which is then named like undecoded data.
  return "raw";
}

// ---------------------------------------------------------------------------
// The library's classes

namespace {

constexpr std::size_t kLinkBytes = 4;

// These are kept as std::uint8_t in m_KnownKinds and m_VersionedKinds and cast back in TryLayout.
// None makes ReadMember keep a member as plain bytes.
enum class en_Kind : std::uint8_t { None, Text, Link, Int4 };

// The hand-written part of a class's stored form, after its automatic members.
enum class en_Tail : std::uint8_t {
  None,
  Int,
  Float,
  Byte,  // a bool stored as one byte
  Text,
  Unicode,
  Blob,
  FloatArray,
  TextArray,
  // Two texts, then the curves (a name and its floats), then the constants (a name and one float).
  Graph,
  Map,
  // The node's name, then two counted lists of links.
  CoreNode,
  // A version number first, which decides whether the rest can be read.
  Function,
};

// A size of -1 means that the length varies: with a versioning table an int32 length stands before
// the content, without one the kind must tell where the member ends.
struct st_AutoMember {
  char const* name;
  std::int32_t size;
  en_Kind kind;
};

// The parent is given by name and must be another entry of the table, or null at the root; the
// decoder builds its member chains by following it.
struct st_KnownClass {
  char const* name;
  char const* parent;
  /// Its stored form starts with the automatic members of its classes
  /// (its Save runs the serializeable default first).
  bool autoChain;
  /// The loader creates objects of it.
  bool serializeable;
  // TryLayout reads the tail of this one entry and not those of its parents, so a class that also
  // stores its parent's tail needs a tail kind that covers both.
  en_Tail tail;
  std::vector<st_AutoMember> members;
};

// Built on the first call and unchanged afterwards, so pointers into it stay valid and an index
// can stand for a class in the decoder's tables. A class added here but not to kBaseOrder is
// decoded itself, yet is not tried as a base for others.
std::vector<st_KnownClass> const& KnownClasses() {
  static std::vector<st_KnownClass> const kClasses = {
      {"cl_Root", nullptr, false, false, en_Tail::None, {}},
      {"cl_RootRef", "cl_Root", false, false, en_Tail::None, {}},
      {"cl_MemBlock", "cl_Root", false, false, en_Tail::None, {}},
      {"cl_MemDump", "cl_Root", false, false, en_Tail::None, {}},
      {"cl_Core", "cl_Root", false, false, en_Tail::None, {}},
      {"i_DataStream", "cl_RootRef", false, false, en_Tail::None, {}},
      {"cl_Serializeable", "cl_RootRef", true, true, en_Tail::None, {}},
      {"cl_PropertyID",
       "cl_Serializeable",
       true,
       true,
       en_Tail::None,
       {{"m_Name", -1, en_Kind::Text}, {"m_HashKey", 4, en_Kind::Int4}}},
      {"cl_Property", "cl_Serializeable", true, true, en_Tail::None, {}},
      {"cl_IntProperty", "cl_Property", false, true, en_Tail::Int, {}},
      {"cl_FloatProperty", "cl_Property", false, true, en_Tail::Float, {}},
      {"cl_BoolProperty", "cl_Property", false, true, en_Tail::Byte, {}},
      {"cl_StringProperty", "cl_Property", false, true, en_Tail::Text, {}},
      {"cl_UnicodeStringProperty", "cl_Property", false, true, en_Tail::Unicode, {}},
      {"cl_BlobProperty", "cl_Property", true, true, en_Tail::Blob, {}},
      {"cl_FloatArrayProperty", "cl_Property", false, true, en_Tail::FloatArray, {}},
      {"cl_StringArrayProperty", "cl_Property", false, true, en_Tail::TextArray, {}},
      {"cl_GraphProperty", "cl_Property", false, true, en_Tail::Graph, {}},
      {"cl_PropMapProperty", "cl_Property", true, true, en_Tail::None, {}},
      {"cl_Int32MemberProperty", "cl_Property", true, true, en_Tail::Int, {}},
      {"cl_BoolMemberProperty", "cl_Property", true, true, en_Tail::Byte, {}},
      {"cl_StringMemberProperty", "cl_Property", true, true, en_Tail::Text, {}},
      {"cl_UnicodeStringMemberProperty", "cl_Property", true, true, en_Tail::Unicode, {}},
      {"cl_FunctionMemberProperty", "cl_Property", true, true, en_Tail::Function, {}},
      {"cl_PropertyMap", "cl_Serializeable", true, true, en_Tail::Map, {}},
      {"cl_PropertyHolder",
       "cl_Serializeable",
       true,
       true,
       en_Tail::None,
       {{"m_spOwnMap", -1, en_Kind::Link}}},
      {"cl_PropTempHolder", "cl_PropertyHolder", true, true, en_Tail::None, {}},
      {"cl_SerializeStream", "cl_PropertyHolder", true, true, en_Tail::None, {}},
      {"cl_CoreNode", "cl_PropertyHolder", true, true, en_Tail::CoreNode, {}},
  };
  return kClasses;
}

st_KnownClass const* FindKnown(std::string_view name) {
  for (st_KnownClass const& known : KnownClasses()) {
    if (name == known.name) return &known;
  }
  return nullptr;
}

// The bases an unknown class is tried on, the most derived first: classes
// whose stored form ends with what a subclass adds would be taken for less.
char const* const kBaseOrder[] = {
    // A holder and its two subclasses store the same: the holder is named.
    "cl_CoreNode",
    "cl_PropertyHolder",
    "cl_PropTempHolder",
    "cl_SerializeStream",
    "cl_PropertyMap",
    "cl_FunctionMemberProperty",
    "cl_BlobProperty",
    "cl_Int32MemberProperty",
    "cl_BoolMemberProperty",
    "cl_StringMemberProperty",
    "cl_UnicodeStringMemberProperty",
    "cl_PropMapProperty",
    "cl_PropertyID",
    "cl_Property",
    "cl_Serializeable",
};

// Looks the member up by name, not by position, because a versioning table has its own order and
// may list members this table lacks. The parents' members are not searched. What is not found
// gives None and stays bytes.
en_Kind KnownKind(std::string_view className, std::string const& member) {
  st_KnownClass const* known = FindKnown(className);
  if (!known) return en_Kind::None;
  for (st_AutoMember const& m : known->members) {
    if (member == m.name) return m.kind;
  }
  return en_Kind::None;
}

using en_Stored = st_Value::en_Stored;
using t_NoteLink = std::function<void(st_Value const&)>;

// The smallest stored size of one item of a stored list: the count checks.
std::size_t ItemBytes(en_Stored kind) {
  // With a smallest size, an impossible count can be refused before the items are read: 1000 map
  // entries need at least 6000 bytes, however small their values are.
  switch (kind) {
    case en_Stored::Links:
    case en_Stored::Floats:
    case en_Stored::Texts:
      // A link and a float take 4 bytes; a text is counted by its length field alone, as it may be
      // empty.
      return 4;
    case en_Stored::MapEntries:
      // code, the smallest value (a bool byte), the identifier's link
      return 1 + 1 + kLinkBytes;
    case en_Stored::Curves:
      return 4 + 4;  // name length, value count
    case en_Stored::Constants:
      return 4 + 4;  // name length, value
    case en_Stored::None:
      break;
  }
  return 1;
}

namespace map = ::orvan::kernel::detail;

// The codes not listed are those ReadMapEntry reads as a link to a property object, so both
// switches must name the same codes.
char const* TypeOfCode(int code) {
  switch (code) {
    case map::kMapIntCode:
      return "int";
    case map::kMapStringCode:
      return "string";
    case map::kMapBoolCode:
      return "bool";
    case map::kMapFloatCode:
      return "float";
    case map::kMapUnicodeStringCode:
      return "unicode";
    default:
      return "object";
  }
}

// Items are read into the same value over and over (a list may hold
// millions): these set a value in place, keeping the storage of its texts.
void Set(st_Value& value, st_Value::en_Type type, char const* name) {
  // Type, list kind and name are reset, nothing else. The caller overwrites the field that the
  // type uses; the other fields may still hold data of the item read before.
  value.type = type;
  value.stored = en_Stored::None;
  value.name.assign(name);
}

// Reads a property map entry: its code, its inline value or the link to its
// property object, and its identifier's link.
bool ReadMapEntry(cl_ByteReader& r, st_Value& entry) {
  using en_Type = st_Value::en_Type;
  Set(entry, en_Type::Struct, "");
  // Four slots in fixed order: code, type name, value, identifier. From the second entry on the
  // resize changes nothing, so the texts inside keep their storage.
  entry.items.resize(4);
  std::uint8_t code = 0;
  if (!r.ReadByte(code)) return false;
  Set(entry.items[0], en_Type::Int, "code");
  entry.items[0].integer = code;
  Set(entry.items[1], en_Type::Text, "type");
  entry.items[1].text.assign(TypeOfCode(code));
  // The reference holds because items is not resized again below.
  st_Value& value = entry.items[2];
  switch (code) {
    case map::kMapIntCode: {
      std::int32_t v = 0;
      if (!r.ReadInt(v)) return false;
      Set(value, en_Type::Int, "value");
      value.integer = v;
      break;
    }
    case map::kMapStringCode:
      // Set comes before the read here, since the text is read straight into the value to reuse
      // its storage.
      Set(value, en_Type::Text, "value");
      if (!r.ReadText(value.text, "a property's text")) return false;
      break;
    case map::kMapBoolCode: {
      std::uint8_t v = 0;
      if (!r.ReadByte(v)) return false;
      Set(value, en_Type::Bool, "value");
      // Any byte other than 0 counts as true.
      value.integer = v != 0 ? 1 : 0;
      break;
    }
    case map::kMapFloatCode: {
      float v = 0;
      if (!r.ReadFloat(v)) return false;
      Set(value, en_Type::Float, "value");
      value.number = v;
      break;
    }
    case map::kMapUnicodeStringCode:
      Set(value, en_Type::Unicode, "value");
      if (!r.ReadUnicodeText(value.unicode, "a property's text")) return false;
      break;
    default: {
      // Every other code is read as a link to a property object.
      std::int32_t id = 0;
      if (!r.ReadInt(id)) return false;
      Set(value, en_Type::Link, "property");
      value.integer = id;
      break;
    }
  }
  // The identifier's link follows the value whatever the code is. An int entry thus takes 1 + 4 +
  // 4 = 9 bytes, a bool entry 1 + 1 + 4 = 6.
  std::int32_t id = 0;
  if (!r.ReadInt(id)) return false;
  Set(entry.items[3], en_Type::Link, "identifier");
  entry.items[3].integer = id;
  return true;
}

// Reads one item of a stored list into `item`; false when the data does not
// hold it (the reader says why).
bool ReadItem(en_Stored kind, cl_ByteReader& r, st_Value& item) {
  using en_Type = st_Value::en_Type;
  switch (kind) {
    case en_Stored::Links: {
      std::int32_t id = 0;
      if (!r.ReadInt(id)) return false;
      Set(item, en_Type::Link, "");
      item.integer = id;
      return true;
    }
    case en_Stored::Floats: {
      float v = 0;
      if (!r.ReadFloat(v)) return false;
      Set(item, en_Type::Float, "");
      item.number = v;
      return true;
    }
    case en_Stored::Texts:
      Set(item, en_Type::Text, "");
      return r.ReadText(item.text, "a text");
    case en_Stored::MapEntries:
      return ReadMapEntry(r, item);
    case en_Stored::Curves: {
      Set(item, en_Type::Struct, "");
      item.items.resize(2);
      Set(item.items[0], en_Type::Text, "name");
      std::int32_t count = 0;
      if (!r.ReadText(item.items[0].text, "a curve name") || !r.ReadInt(count) ||
          !r.CheckCount(count, 4, "curve values"))
        return false;
      // The floats are skipped rather than read, as they hold no links and the count was checked
      // against the data. A count of 3 skips 12 bytes and leaves a nested stored list of 3 items
      // at this position.
      std::size_t const position = r.Position();
      if (!r.Skip(static_cast<std::size_t>(count) * 4, "curve values")) return false;
      item.items[1] = st_Value::MakeStored("values", en_Stored::Floats, position,
                                           static_cast<std::size_t>(count));
      return true;
    }
    case en_Stored::Constants: {
      Set(item, en_Type::Struct, "");
      item.items.resize(2);
      Set(item.items[0], en_Type::Text, "name");
      float v = 0;
      if (!r.ReadText(item.items[0].text, "a constant name") || !r.ReadFloat(v)) return false;
      Set(item.items[1], en_Type::Float, "value");
      item.items[1].number = v;
      return true;
    }
    case en_Stored::None:
      break;
  }
  // Reached with None, the mark of a list whose items are in memory and not in the stream.
  r.Fail("a list of no known kind");
  return false;
}

// Reads an int32 count and that many items, each checked and shown to
// `noteLink` with its own items, and makes the list that refers to them.
bool ReadStored(cl_ByteReader& r, char const* name, en_Stored kind, char const* what,
                t_NoteLink const& noteLink, std::vector<st_Value>& fields) {
  std::int32_t count = 0;
  if (!r.ReadInt(count) || !r.CheckCount(count, ItemBytes(kind), what)) return false;
  // Taken after the count, so that cl_Items starts on the first item.
  std::size_t const position = r.Position();
  // One item is reused for the whole list, so memory does not grow with the count.
  st_Value item;
  for (std::int32_t i = 0; i < count; ++i) {
    if (!ReadItem(kind, r, item)) return false;
    noteLink(item);
    // One level down is enough: a map entry holds its links directly, and the nested list of a
    // curve holds floats.
    for (st_Value const& inner : item.items) noteLink(inner);
  }
  fields.push_back(st_Value::MakeStored(name, kind, position, static_cast<std::size_t>(count)));
  return true;
}

// Reads a hand-written part; false when the data does not hold it (the
// reader says why, or `partial` is set for a part that ends in bytes whose
// layout the stream does not give). The links of stored lists are shown to
// `noteLink` as they are read.
bool ReadTail(en_Tail tail, cl_ByteReader& r, std::vector<st_Value>& fields, bool& partial,
              t_NoteLink const& noteLink) {
  partial = false;
  switch (tail) {
    case en_Tail::None:
      return true;
    case en_Tail::Int: {
      std::int32_t v = 0;
      if (!r.ReadInt(v)) return false;
      fields.push_back(st_Value::MakeInt("value", v));
      return true;
    }
    case en_Tail::Float: {
      float v = 0;
      if (!r.ReadFloat(v)) return false;
      fields.push_back(st_Value::MakeFloat("value", v));
      return true;
    }
    case en_Tail::Byte: {
      std::uint8_t v = 0;
      if (!r.ReadByte(v)) return false;
      fields.push_back(st_Value::MakeBool("value", v != 0));
      return true;
    }
    case en_Tail::Text: {
      std::string v;
      if (!r.ReadText(v, "the value")) return false;
      fields.push_back(st_Value::MakeText("value", std::move(v)));
      return true;
    }
    case en_Tail::Unicode: {
      std::u16string v;
      if (!r.ReadUnicodeText(v, "the value")) return false;
      fields.push_back(st_Value::MakeUnicode("value", std::move(v)));
      return true;
    }
    case en_Tail::Blob: {
      std::int32_t size = 0;
      std::size_t const at = r.Position();
      if (!r.ReadInt(size)) return false;
      // The sign is tested first, since -1 cast to std::size_t would be a huge size. The failure
      // is reported at the size field, not behind it.
      if (size < 0 || static_cast<std::size_t>(size) > r.Remaining()) {
        r.Fail(at, "the blob size " + std::to_string(size) + " does not fit the remaining data");
        return false;
      }
      // Position and size are recorded and the bytes stay in the stream.
      fields.push_back(st_Value::MakeBytes("data", r.Position(), static_cast<std::size_t>(size)));
      return r.Skip(static_cast<std::size_t>(size), "blob data");
    }
    case en_Tail::FloatArray:
      return ReadStored(r, "values", en_Stored::Floats, "float values", noteLink, fields);
    case en_Tail::TextArray:
      return ReadStored(r, "values", en_Stored::Texts, "texts", noteLink, fields);
    case en_Tail::Graph: {
      std::string value;
      std::string update;
      if (!r.ReadText(value, "the graph's text") || !r.ReadText(update, "the update property"))
        return false;
      fields.push_back(st_Value::MakeText("value", std::move(value)));
      fields.push_back(st_Value::MakeText("update_property", std::move(update)));
      // The && keeps the stored order: curves vary in size, so the constants can be found only
      // once all curves have been read.
      return ReadStored(r, "curves", en_Stored::Curves, "graph curves", noteLink, fields) &&
             ReadStored(r, "constants", en_Stored::Constants, "graph constants", noteLink, fields);
    }
    case en_Tail::Map:
      return ReadStored(r, "entries", en_Stored::MapEntries, "map entries", noteLink, fields);
    case en_Tail::CoreNode: {
      std::string name;
      if (!r.ReadText(name, "the node's name")) return false;
      fields.push_back(st_Value::MakeText("name", std::move(name)));
      return ReadStored(r, "children", en_Stored::Links, "child slots", noteLink, fields) &&
             ReadStored(r, "links", en_Stored::Links, "link slots", noteLink, fields);
    }
    case en_Tail::Function: {
      std::int32_t version = 0;
      if (!r.ReadInt(version)) return false;
      // Recorded before the version is judged, so that it is shown even when nothing after it can
      // be read.
      fields.push_back(st_Value::MakeInt("version", version));
      // Another version's data is laid out as that version chose: the loader
      // reads nothing of it either.
      if (version != 0 && version != 1) {
        // This counts as success. TryLayout then keeps the remaining bytes as raw data when the
        // record's end is known, and refuses the layout when it is not.
        partial = true;
        return true;
      }
      std::int32_t selection = 0;
      if (!r.ReadInt(selection)) return false;
      fields.push_back(st_Value::MakeInt("selection", selection));
      return ReadStored(r, "strings", en_Stored::Texts, "strings", noteLink, fields);
    }
  }
  return true;
}

}  // namespace

// The start is clamped to the stream size, so that the reader's range does not begin past its end.
cl_Items::cl_Items(st_SaveFile const& save, st_Value const& value)
    : m_Value(value),
      m_Reader(save.StreamData(), std::min(value.position, save.StreamSize()), save.StreamSize()) {}

// Walks both forms of a list. For a stored one the result points to m_Item, which the next call
// overwrites, so a caller that needs two items at once must copy the first.
st_Value const* cl_Items::Next() {
  if (m_Value.stored == en_Stored::None) {
    return m_Next < m_Value.items.size() ? &m_Value.items[m_Next++] : nullptr;
  }
  if (m_Next >= m_Value.size) return nullptr;
  // Every item was read once when the record was decoded: this cannot fail
  // on the same bytes, and if it did the walk would end there.
  if (!ReadItem(m_Value.stored, m_Reader, m_Item)) {
    // Later calls then stop at the count test above instead of reading on from a failed position.
    m_Next = m_Value.size;
    return nullptr;
  }
  ++m_Next;
  return &m_Item;
}

bool IsKnownClass(std::string const& name) { return FindKnown(name) != nullptr; }

std::vector<st_KnownLineage> KnownLineages() {
  std::vector<st_KnownLineage> lineages;
  for (st_KnownClass const& known : KnownClasses()) lineages.push_back({known.name, known.parent});
  return lineages;
}

std::string LibraryClassName(std::int32_t registrationID) {
  // The cast below would turn a negative id into a huge unsigned one: -1 becomes 4294967295.
  if (registrationID < 0) return {};
  ::orvan::st_ObjectCreateStruct const* record =
      ::orvan::cl_ClassRegistrar::GetCreateStructByID(static_cast<unsigned int>(registrationID));
  // Only the library's own classes are registered in the inspector.
  if (!record || !record->m_ClassName || !FindKnown(record->m_ClassName)) return {};
  return record->m_ClassName;
}

// ---------------------------------------------------------------------------
// Layouts

namespace {

// The index form of FindKnown: m_Chains, m_KnownParts, m_Bases and the base of a layout are all
// positions in KnownClasses. The result is -1 for a class outside the library.
int FindKnownIndex(std::string_view name) {
  std::vector<st_KnownClass> const& known = KnownClasses();
  for (std::size_t i = 0; i < known.size(); ++i) {
    if (name == known[i].name) return static_cast<int>(i);
  }
  return -1;
}

// Whether an unknown class of this save is tried on `baseName`. A base class
// is always in the versioning table of its subclass; without a table only the
// classes games usually derive from are tried, since nothing would tell a
// wrong guess from a right one but the record's size.
bool BaseAllowed(st_SaveFile const& save, char const* baseName) {
  if (save.Versioning()) return save.FindVersioning(baseName) >= 0;
  std::string_view const name = baseName;
  return name == "cl_CoreNode" || name == "cl_PropertyHolder" || name == "cl_Serializeable";
}

// Beyond a handful, classes to stand between would be guesses more than
// layouts.
constexpr std::size_t kMaxBetween = 32;

}  // namespace

cl_RecordDecoder::cl_RecordDecoder(st_SaveFile const& save)
    : m_Save(save), m_Chosen(save.classes.size()) {
  // The order of the steps matters. PartOf hands out pointers into m_KnownMembers, m_KnownKinds
  // and m_VersionedKinds, so these get their final size first and must not be resized once parts
  // have been made.
  std::vector<st_KnownClass> const& known = KnownClasses();
  m_KnownMembers.resize(known.size());
  m_KnownKinds.resize(known.size());
  m_VersionedKinds.resize(known.size());
  m_VersionedKindsBuilt.assign(known.size(), false);
  for (std::size_t i = 0; i < known.size(); ++i) {
    for (st_AutoMember const& m : known[i].members) {
      m_KnownMembers[i].push_back({m.name, m.size});
      m_KnownKinds[i].push_back(static_cast<std::uint8_t>(m.kind));
    }
  }
  m_Chains.resize(known.size());
  // Each ancestor goes in front, which leaves the root first: the chain of cl_CoreNode is cl_Root,
  // cl_RootRef, cl_Serializeable, cl_PropertyHolder, cl_CoreNode. TryLayout reads the members in
  // this order.
  for (std::size_t i = 0; i < known.size(); ++i) {
    // The table has no cycle; the bound costs nothing.
    for (st_KnownClass const* k = &known[i]; k && m_Chains[i].size() < 16;
         k = k->parent ? FindKnown(k->parent) : nullptr)
      m_Chains[i].insert(m_Chains[i].begin(), FindKnownIndex(k->name));
  }
  m_KnownParts.resize(known.size());
  for (std::size_t i = 0; i < known.size(); ++i) m_KnownParts[i] = PartOf(known[i].name);
  m_OwnParts.resize(save.classes.size());
  m_KnownOfClass.resize(save.classes.size());
  // Prepared per class of the save, so that decoding a record does not repeat these searches by
  // name.
  for (std::size_t c = 0; c < save.classes.size(); ++c) {
    m_OwnParts[c] = PartOf(save.classes[c].name);
    m_KnownOfClass[c] = FindKnownIndex(save.classes[c].name);
  }
  // The order of kBaseOrder is kept, as DecodeWith takes the first base that fits.
  for (char const* baseName : kBaseOrder) {
    if (BaseAllowed(save, baseName)) m_Bases.push_back(FindKnownIndex(baseName));
  }
  for (std::size_t e = 0; e < save.versioning.size(); ++e) {
    st_VersionEntry const& entry = save.versioning[e];
    // An entry without members would add no bytes between two classes, so a layout with it would
    // only repeat the one without it.
    if (!entry.members.empty() && !FindKnown(entry.name))
      m_Unknown.push_back(static_cast<std::int32_t>(e));
  }
}

bool cl_RecordDecoder::LinkValid(std::int32_t id) const {
  // An id of 0 is an empty link and names no object.
  if (id == 0) return true;
  // Format 0 stores no collection: any record may be meant.
  if (m_Save.FormatZero()) return true;
  return m_Save.FindObject(id) >= 0;
}

// Finds the members that a class itself stores. The save's versioning table goes before the
// built-in one, because it describes this very save. The kinds stay null for a class outside the
// library, and the members too when neither table has the class.
cl_RecordDecoder::st_Part cl_RecordDecoder::PartOf(std::string_view className) {
  st_Part part;
  part.className = className;
  int const known = FindKnownIndex(className);
  if (m_Save.Versioning()) {
    std::int32_t const entry = m_Save.FindVersioning(className);
    if (entry >= 0) {
      std::vector<st_Member> const& members =
          m_Save.versioning[static_cast<std::size_t>(entry)].members;
      part.members = &members;
      if (known >= 0) {
        auto const k = static_cast<std::size_t>(known);
        // The constructor asks for a library class once for m_KnownParts and again for m_OwnParts
        // if the save uses it. The flag keeps the second call from appending the same kinds again.
        if (!m_VersionedKindsBuilt[k]) {
          for (st_Member const& member : members)
            m_VersionedKinds[k].push_back(
                static_cast<std::uint8_t>(KnownKind(className, member.name)));
          m_VersionedKindsBuilt[k] = true;
        }
        part.kinds = &m_VersionedKinds[k];
      }
      return part;
    }
  }
  if (known >= 0) {
    part.members = &m_KnownMembers[static_cast<std::size_t>(known)];
    part.kinds = &m_KnownKinds[static_cast<std::size_t>(known)];
  }
  return part;
}

// Gives the versioning entries that may stand between a library base and the class, worked out
// once per class name.
std::vector<std::int32_t> const& cl_RecordDecoder::Between(std::string_view className) {
  auto const found = m_Between.find(className);
  if (found != m_Between.end()) return found->second;
  // Inserted empty before the limits are tested, so that a class with too many candidates is
  // remembered as having none.
  std::vector<std::int32_t>& between = m_Between[className];
  // The entries of the class itself are not among them; there are at most
  // as many of those as entries of its name.
  std::size_t const own = m_Save.CountVersioning(className);
  if (m_Unknown.size() > kMaxBetween + own) return between;
  for (std::int32_t e : m_Unknown) {
    if (m_Save.versioning[static_cast<std::size_t>(e)].name != className) between.push_back(e);
  }
  // Own entries without members are counted in own but are not in m_Unknown, so 33 other entries
  // can pass the first test; the limit is applied again here.
  if (between.size() > kMaxBetween) between.clear();
  return between;
}

// Reads from the base to the own class, such as "cl_CoreNode > cl_A > cl_B" with cl_A between. A
// library class is described by its name alone.
std::string cl_RecordDecoder::Description(st_Layout const& layout, std::string_view own) const {
  if (layout.known) return std::string(own);
  std::string text = KnownClasses()[static_cast<std::size_t>(layout.base)].name;
  if (layout.between >= 0) {
    text += " > ";
    text += m_Save.versioning[static_cast<std::size_t>(layout.between)].name;
  }
  text += " > ";
  text += own;
  return text;
}

namespace {

// Reads one automatic member into `value`: framed by its stored length when
// the save has a versioning table, else by the size the table gives, else
// (a member of varying size) only by its known kind. False, the reader
// failed or not, where the rest of the part cannot be read.
bool ReadMember(cl_ByteReader& r, st_Member const& member, en_Kind kind, bool framed,
                st_Value& value) {
  std::size_t contentSize = 0;
  bool sized = true;
  // A member of fixed size has no length before it, even in a framed save.
  if (member.size == -1 && framed) {
    std::int32_t length = 0;
    std::size_t const at = r.Position();
    if (!r.ReadInt(length)) return false;
    // Checked before any content is read, so that a bad length is reported at the length field and
    // with the member's name.
    if (length < 0 || static_cast<std::size_t>(length) > r.Remaining()) {
      r.Fail(at, "the length " + std::to_string(length) + " of member '" + member.name +
                     "' does not fit the remaining data");
      return false;
    }
    contentSize = static_cast<std::size_t>(length);
  } else if (member.size >= 0) {
    contentSize = static_cast<std::size_t>(member.size);
  } else {
    sized = false;  // unframed, of varying size: only a known kind tells its length
  }
  std::size_t const start = r.Position();
  bool typed = false;
  if (kind != en_Kind::None) {
    // The copy is only a starting value: Sub replaces it with a reader over just this member. When
    // the size is not known it goes unused and the member is read from r itself.
    cl_ByteReader content = r;
    if (sized) {
      if (!r.Sub(contentSize, "a member", content)) return false;
    }
    cl_ByteReader& from = sized ? content : r;
    if (kind == en_Kind::Text) {
      std::string text;
      typed = from.ReadText(text, "a member's text");
      value = st_Value::MakeText(member.name, std::move(text));
    } else if (kind == en_Kind::Link) {
      std::int32_t id = 0;
      typed = from.ReadInt(id);
      value = st_Value::MakeLink(member.name, id);
    } else {
      std::int32_t v = 0;
      typed = from.ReadInt(v);
      value = st_Value::MakeInt(member.name, v);
    }
    // The kind is believed only if it uses up the content exactly. An m_HashKey stored with 8
    // bytes leaves 4 after ReadInt and is kept as bytes instead.
    if (sized && content.Remaining() != 0) typed = false;
    // Without a size and without a readable value, nothing tells where the next member starts.
    if (!sized && !typed) return false;
    if (!typed) value = st_Value::MakeBytes(member.name, start, contentSize);
  } else {
    if (!sized) {
      r.Fail(start, "member '" + member.name + "' has no stored size");
      return false;
    }
    if (!r.Skip(contentSize, "a member")) return false;
    value = st_Value::MakeBytes(member.name, start, contentSize);
  }
  // The start lies behind the length field, so position and size of a framed member cover its
  // content only. The bytes form was given its size above.
  value.position = start;
  if (value.type != st_Value::en_Type::Bytes) value.size = r.Position() - start;
  return true;
}

}  // namespace

// Reads the range under one candidate layout. With exact the stored form must end at end;
// otherwise end is a mere limit and consumed tells how far the form reached. A failure sets just
// the problem and its position in out.
bool cl_RecordDecoder::TryLayout(st_Layout const& layout, std::size_t classIndex, std::size_t begin,
                                 std::size_t end, bool exact, st_Decoded& out) {
  std::string_view const own = m_Save.classes[classIndex].name;
  st_KnownClass const& base = KnownClasses()[static_cast<std::size_t>(layout.base)];
  // The parts, base class first: the chain of the library class from the
  // root down, then (for another class) the class between and the own class.
  std::vector<st_Part> parts;
  auto const add = [&parts](st_Part const& part) {
    // Parts without members take no bytes, and dropping them keeps null pointers out of the loop
    // below.
    if (part.members && !part.members->empty()) parts.push_back(part);
  };
  // A library class without autoChain stores its tail and nothing before it: a cl_IntProperty is 4
  // bytes in all. A class outside the library is given the whole chain of its base.
  if (!layout.known || base.autoChain) {
    for (int k : m_Chains[static_cast<std::size_t>(layout.base)])
      add(m_KnownParts[static_cast<std::size_t>(k)]);
  }
  if (!layout.known) {
    if (layout.between >= 0)
      add(PartOf(m_Save.versioning[static_cast<std::size_t>(layout.between)].name));
    add(m_OwnParts[classIndex]);
  }

  cl_ByteReader r(m_Save.StreamData(), begin, end);
  std::vector<st_Value> fields;
  bool const framed = m_Save.Versioning();
  bool linksValid = true;
  t_NoteLink const noteLink = [&](st_Value const& v) {
    // A bad link is noted and judged after reading, because ReadStored calls this in the middle of
    // a list and takes no answer from it.
    if (v.type == st_Value::en_Type::Link && !LinkValid(static_cast<std::int32_t>(v.integer)))
      linksValid = false;
  };
  for (st_Part const& part : parts) {
    std::vector<st_Member> const& members = *part.members;
    for (std::size_t m = 0; m < members.size(); ++m) {
      st_Member const& member = members[m];
      // Kinds match members by index; a part without kinds has its members kept as bytes.
      auto const kind = part.kinds && m < part.kinds->size()
                            ? static_cast<en_Kind>((*part.kinds)[m])
                            : en_Kind::None;
      st_Value value;
      if (!ReadMember(r, member, kind, framed, value)) break;
      // Two classes of one chain may each have a member of the same name.
      value.owner = part.className;
      noteLink(value);
      fields.push_back(std::move(value));
    }
    if (r.Failed()) break;
  }
  bool partialTail = false;
  // The tail belongs to the library base, yet it follows the automatic members of all parts. A
  // class derived from cl_CoreNode stores m_spOwnMap, then its own members, and then the node's
  // name and slots.
  if (!r.Failed()) ReadTail(base.tail, r, fields, partialTail, noteLink);
  if (r.Failed()) {
    out.problem = r.FailureText();
    out.problemPosition = r.FailurePosition();
    return false;
  }
  // A wrong layout can read unrelated bytes as ids without failing; an id missing from the
  // collection gives it away.
  if (!linksValid) {
    out.problem = "a link names an object the collection does not have";
    out.problemPosition = begin;
    return false;
  }
  // With no known end, nothing tells where such a tail stops, so consumed would be wrong.
  if (!exact && partialTail) {
    out.problem = "the rest of its data has a layout the stream does not give";
    out.problemPosition = r.Position();
    return false;
  }
  // Leftover bytes show that the layout is too short: one that reads 8 bytes of a 12-byte record
  // leaves 4 and is refused. Behind a partial tail they are expected.
  if (exact && !partialTail && r.Remaining() != 0) {
    out.problem = std::to_string(r.Remaining()) + " bytes are left after the stored form";
    out.problemPosition = r.Position();
    return false;
  }
  out.fields = std::move(fields);
  out.layout = Description(layout, own);
  out.consumed = r.Position() - begin;
  out.how = layout.known ? en_Decoding::Known : en_Decoding::Inferred;
  out.rawPosition = r.Position();
  // Read without a known end, the record ends where its stored form does.
  out.rawSize = exact ? end - r.Position() : 0;
  // After the checks above, raw bytes can be left only behind a partial tail.
  if (partialTail || out.rawSize > 0) out.how = en_Decoding::Partial;
  return true;
}

// Looks for a layout that fits and returns the first one. The accept callback, if given, may still
// refuse a layout that read well, judging by the stream position where its data ends.
bool cl_RecordDecoder::DecodeWith(st_Record const& record, std::string const& className,
                                  std::size_t end, bool exact, st_Decoded& out,
                                  std::function<bool(std::size_t)> const& accept) {
  std::size_t const begin = record.dataPosition;
  // The class index selects entries of m_Chosen and m_KnownOfClass below, so a negative one must
  // not get past here.
  if (record.classIndex < 0 || className.empty()) return false;
  // A reference into the decoder, so a fit found for one record carries over to the next of its
  // class, in Measure and Decode alike.
  st_Layout& chosen = m_Chosen[static_cast<std::size_t>(record.classIndex)];
  st_Decoded attempt;
  auto const fits = [&](st_Layout const& layout, st_Decoded& result) {
    return TryLayout(layout, static_cast<std::size_t>(record.classIndex), begin, end, exact,
                     result) &&
           (!accept || accept(begin + result.consumed));
  };
  // The layout that fitted this class last is tried first.
  if (chosen.base >= 0 && fits(chosen, attempt)) {
    out = std::move(attempt);
    return true;
  }
  std::string firstProblem;
  std::size_t firstPosition = begin;
  auto const consider = [&](st_Layout const& layout) {
    // This layout was already tried above. While chosen.base is negative it equals no candidate,
    // as their bases are indices from 0 up.
    if (layout.base == chosen.base && layout.between == chosen.between &&
        layout.known == chosen.known)
      return false;
    attempt = st_Decoded();
    if (fits(layout, attempt)) {
      chosen = layout;
      out = std::move(attempt);
      return true;
    }
    // A layout that read well but was refused by accept has no problem text, so the place stays
    // open for one that has.
    if (firstProblem.empty()) {
      firstProblem = attempt.problem;
      firstPosition = attempt.problemPosition;
    }
    return false;
  };
  // A library class has a single layout, so no bases are tried for it.
  if (int const known = m_KnownOfClass[static_cast<std::size_t>(record.classIndex)]; known >= 0) {
    if (consider({known, -1, true})) return true;
  } else {
    // Layouts without a class between come first. With up to 15 bases and 32 classes between, a
    // record costs at most 15 + 15 * 32 = 495 attempts here.
    for (int base : m_Bases) {
      if (consider({base, -1, false})) return true;
    }
    std::vector<std::int32_t> const& between = Between(className);
    for (int base : m_Bases) {
      for (std::int32_t b : between) {
        if (consider({base, b, false})) return true;
      }
    }
  }
  out.problem = firstProblem;
  out.problemPosition = firstPosition;
  return false;
}

// Gives a result for any record: decoded whole, decoded at its beginning with the rest raw, or raw
// from end to end.
st_Decoded cl_RecordDecoder::Decode(st_Record const& record) {
  st_Decoded out;
  std::string const& className = m_Save.StoredClassName(record);
  std::size_t const end = record.dataPosition + record.size;
  if (!className.empty() && DecodeWith(record, className, end, true, out)) return out;
  st_Decoded partial;
  // Kept aside, since out is reset before the raw result is filled in.
  std::string const problem = out.problem;
  std::size_t const problemPosition = out.problemPosition;
  // What no layout explains whole: the longest known beginning, then raw.
  if (!className.empty() && !IsKnownClass(className)) {
    for (char const* baseName : kBaseOrder) {
      // This base has no members and no tail, so it would explain nothing of the record. It stands
      // last in kBaseOrder, so the break skips no other base.
      if (std::string_view(baseName) == "cl_Serializeable") break;
      if (!BaseAllowed(m_Save, baseName)) continue;
      if (TryLayout({FindKnownIndex(baseName), -1, false},
                    static_cast<std::size_t>(record.classIndex), record.dataPosition, end, false,
                    partial) &&
          partial.consumed > 0) {
        // Without exact, TryLayout reports no raw bytes, so the rest is worked out here: a 40-byte
        // record at 100 with 28 bytes consumed leaves 12 raw bytes from 128 on.
        partial.how = en_Decoding::Partial;
        partial.rawPosition = record.dataPosition + partial.consumed;
        partial.rawSize = end - partial.rawPosition;
        return partial;
      }
    }
  }
  out = st_Decoded();
  out.how = en_Decoding::Raw;
  out.rawPosition = record.dataPosition;
  out.rawSize = record.size;
  out.problem = problem;
  out.problemPosition = problemPosition;
  if (className.empty() && out.problem.empty()) out.problem = "the record's class is not known";
  return out;
}

// Finds the size of a record by decoding it to where its stored form ends, without using
// record.size. The layout found is remembered, so a later Decode of the same class starts with it.
bool cl_RecordDecoder::Measure(st_Record const& record, bool last, std::size_t& size,
                               std::string& problem) {
  std::string const& className = m_Save.StoredClassName(record);
  if (className.empty()) {
    problem = "its class is not known";
    return false;
  }
  // Without the table nothing gives the members of such a class, and here there is no stored size
  // to test a guess against.
  if (!IsKnownClass(className) && !m_Save.Versioning()) {
    problem = "the class '" + className +
              "' is not one of the library's and the save has no "
              "versioning table";
    return false;
  }
  // Where the data of a record ends, the next record or the top-level list
  // must begin: that tells layouts apart that all read without failing.
  auto const plausibleEnd = [this, last](std::size_t end) {
    cl_ByteReader next(m_Save.StreamData(), end, m_Save.StreamSize());
    if (m_Save.FormatZero()) {
      std::int16_t mark = 0;
      // For the last record any two readable bytes will do; before that, they must be one of the
      // two marks.
      return next.ReadShort(mark) && (mark == 0x5F41 || last || mark == 0);
    }
    if (!last) {
      std::int32_t id = 0;
      // The four bytes behind the data must be 0 or an id of the collection, or the layout is
      // refused.
      return next.ReadInt(id) && (id == 0 || m_Save.FindObject(id) >= 0);
    }
    std::int16_t count = 0;
    // The cast gives the count its unsigned range: a short read as -1 stands for 65535 objects,
    // which need 262140 bytes.
    return next.ReadShort(count) &&
           next.CheckCount(static_cast<std::uint16_t>(count), 4, "top-level objects");
  };
  st_Decoded out;
  // The end of the stream is passed as a limit only, since the record's own end is what is sought.
  if (!DecodeWith(record, className, m_Save.StreamSize(), false, out, plausibleEnd)) {
    // The text is empty when layouts read well but plausibleEnd refused the place where they
    // ended.
    problem = out.problem.empty() ? "no layout of '" + className + "' fits" : out.problem;
    return false;
  }
  size = out.consumed;
  return true;
}

// Succeeds only for a cl_PropertyID record whose m_Name was decoded as text; otherwise name is
// left as it was.
bool cl_RecordDecoder::IdentifierName(std::int32_t id, std::string& name) {
  std::int32_t const index = m_Save.FindRecord(id);
  if (index < 0) return false;
  st_Record const& record = m_Save.records[static_cast<std::size_t>(index)];
  if (m_Save.StoredClassName(record) != "cl_PropertyID") return false;
  // Maps name the same few identifiers over and over.
  if (auto const cached = m_IdentifierNames.find(index); cached != m_IdentifierNames.end()) {
    name = cached->second;
    return true;
  }
  st_Decoded const decoded = Decode(record);
  for (st_Value const& field : decoded.fields) {
    // ReadMember keeps m_Name as bytes when its content is not exactly one text, and such a name
    // is not used.
    if (field.name == "m_Name" && field.type == st_Value::en_Type::Text) {
      name = field.text;
      m_IdentifierNames.emplace(index, name);
      return true;
    }
  }
  return false;
}

}  // namespace orvan::save
