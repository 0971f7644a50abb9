/*
 * Turns the raw bytes of a save's records into trees of named, typed values. The members of a
 * class come from the save's versioning table where it has an entry, else from a built-in table of
 * library classes; a class outside that table is tried on several possible bases. Layouts are read
 * over a byte range one at a time, and the first that fits is remembered per class index, so later
 * records of the class start with it. Decoding takes a record's size as given, while measuring
 * finds it by also checking what follows the data.
 */
#include "Records.h"

#include "ByteReader.h"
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
  // A bool lives in `integer` as 0 or 1, so the type has to be looked at to tell it from an int.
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
  // The bytes themselves are not held, just their range in the stream, so the stream is still
  // needed to show them.
  value.position = position;
  value.size = size;
  return value;
}
st_Value st_Value::MakeLink(std::string name, std::int32_t id) {
  st_Value value;
  value.type = en_Type::Link;
  value.name = std::move(name);
  // The id widens into the 64-bit `integer`; TryLayout casts it back to 32 bits for LinkValid,
  // which loses nothing.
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

// Looks at the direct items only, in stored order, so the first of two items with one name wins.
// The result points into `items` and may dangle once that vector changes; a key that is not there
// gives nullptr.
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
  // Reached just by a value cast from outside the enum.
  return "raw";
}

// ---------------------------------------------------------------------------
// The library's classes

namespace {

// A link is stored as one 32-bit object id.
constexpr std::size_t kLinkBytes = 4;

// How an automatic member is to be read. None means that its content is not understood and is kept
// as a byte range.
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
  Graph,
  Map,
  CoreNode,
  Function,
};

struct st_AutoMember {
  char const* name;
  // A size of -1 marks a member of varying length; 0 or more is its fixed number of bytes.
  std::int32_t size;
  en_Kind kind;
};

struct st_KnownClass {
  char const* name;
  char const* parent;
  /// Its stored form starts with the automatic members of its classes
  /// (its Save runs the serializeable default first).
  bool autoChain;
  /// The loader creates objects of it.
  bool serializeable;
  // Not looked up through `parent`: a class that stores its parent's hand-written part has to name
  // it itself. An unknown class takes the tail of the base it is tried on.
  en_Tail tail;
  std::vector<st_AutoMember> members;
};

std::vector<st_KnownClass> const& KnownClasses() {
  // Built on first use and never changed, so the pointers FindKnown hands out stay good. Parents
  // are found by name: one missing here would cut the chain of its children short.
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

st_KnownClass const* FindKnown(std::string const& name) {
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

// Asks for the class's own members and not those of its parents, since each part of a layout
// carries the name of the class that declares its members.
en_Kind KnownKind(std::string const& className, std::string const& member) {
  st_KnownClass const* known = FindKnown(className);
  if (!known) return en_Kind::None;
  for (st_AutoMember const& m : known->members) {
    if (member == m.name) return m.kind;
  }
  return en_Kind::None;
}

bool ReadLinks(cl_ByteReader& r, char const* name, char const* what, st_Value& list) {
  std::int32_t count = 0;
  // The count has to be checked before the reserve below, which would otherwise ask memory for
  // whatever number the file gives, even a negative one made huge by the cast.
  if (!r.ReadInt(count) || !r.CheckCount(count, kLinkBytes, what)) return false;
  list = st_Value::MakeList(name);
  list.items.reserve(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) {
    std::int32_t id = 0;
    if (!r.ReadInt(id)) return false;
    list.items.push_back(st_Value::MakeLink("", id));
  }
  return true;
}

bool ReadFloats(cl_ByteReader& r, char const* name, char const* what, st_Value& list) {
  std::int32_t count = 0;
  if (!r.ReadInt(count) || !r.CheckCount(count, 4, what)) return false;
  list = st_Value::MakeList(name);
  list.items.reserve(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) {
    float v = 0;
    if (!r.ReadFloat(v)) return false;
    list.items.push_back(st_Value::MakeFloat("", v));
  }
  return true;
}

bool ReadTexts(cl_ByteReader& r, char const* name, char const* what, st_Value& list) {
  std::int32_t count = 0;
  // Texts vary in length, so the check counts just 4 bytes for each; a text that runs out of data
  // still fails in the loop.
  if (!r.ReadInt(count) || !r.CheckCount(count, 4, what)) return false;
  list = st_Value::MakeList(name);
  list.items.reserve(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) {
    std::string text;
    if (!r.ReadText(text, "a text")) return false;
    list.items.push_back(st_Value::MakeText("", std::move(text)));
  }
  return true;
}

// Names the codes that the Map case of ReadTail reads as plain values. Both switches have to
// change together, or `type` would no longer match the value beside it.
char const* TypeOfCode(int code) {
  switch (code) {
    case 1:
      return "int";
    case 2:
      return "string";
    case 3:
      return "bool";
    case 4:
      return "float";
    case 5:
      return "unicode";
    default:
      return "object";
  }
}

// Reads a hand-written part; false when the data does not hold it (the
// reader says why, or `partial` is set for a part that ends in bytes whose
// layout the stream does not give).
bool ReadTail(en_Tail tail, cl_ByteReader& r, std::vector<st_Value>& fields, bool& partial) {
  // Fields are appended as they are read, so a failed call can leave some behind; TryLayout drops
  // the whole vector then.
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
      // Any byte but 0 counts as true, so the decoded value does not tell a stored 1 from a 2.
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
      // Taken before the size is read, so that a failure points at the size and not past it.
      std::size_t const at = r.Position();
      if (!r.ReadInt(size)) return false;
      if (size < 0 || static_cast<std::size_t>(size) > r.Remaining()) {
        r.Fail(at, "the blob size " + std::to_string(size) + " does not fit the remaining data");
        return false;
      }
      // With the size stored at 100 and a value of 20, the range runs from 104 to 124: Position()
      // is already past the four size bytes, and it has to be asked before Skip moves on.
      fields.push_back(st_Value::MakeBytes("data", r.Position(), static_cast<std::size_t>(size)));
      return r.Skip(static_cast<std::size_t>(size), "blob data");
    }
    case en_Tail::FloatArray: {
      st_Value list;
      if (!ReadFloats(r, "values", "float values", list)) return false;
      fields.push_back(std::move(list));
      return true;
    }
    case en_Tail::TextArray: {
      st_Value list;
      if (!ReadTexts(r, "values", "texts", list)) return false;
      fields.push_back(std::move(list));
      return true;
    }
    case en_Tail::Graph: {
      std::string value;
      std::string update;
      if (!r.ReadText(value, "the graph's text") || !r.ReadText(update, "the update property"))
        return false;
      fields.push_back(st_Value::MakeText("value", std::move(value)));
      fields.push_back(st_Value::MakeText("update_property", std::move(update)));
      std::int32_t count = 0;
      // A curve takes at least 8 bytes: 4 for its name, as in ReadTexts, and 4 for the count of
      // its values.
      if (!r.ReadInt(count) || !r.CheckCount(count, 8, "graph curves")) return false;
      st_Value curves = st_Value::MakeList("curves");
      for (std::int32_t i = 0; i < count; ++i) {
        st_Value curve = st_Value::MakeStruct("");
        std::string name;
        st_Value values;
        if (!r.ReadText(name, "a curve name") || !ReadFloats(r, "values", "curve values", values))
          return false;
        curve.items.push_back(st_Value::MakeText("name", std::move(name)));
        curve.items.push_back(std::move(values));
        curves.items.push_back(std::move(curve));
      }
      fields.push_back(std::move(curves));
      // `count` is used again, now for the constants. The least is 8 bytes here too: 4 for the
      // name and 4 for the float.
      if (!r.ReadInt(count) || !r.CheckCount(count, 8, "graph constants")) return false;
      st_Value constants = st_Value::MakeList("constants");
      for (std::int32_t i = 0; i < count; ++i) {
        st_Value constant = st_Value::MakeStruct("");
        std::string name;
        float v = 0;
        if (!r.ReadText(name, "a constant name") || !r.ReadFloat(v)) return false;
        constant.items.push_back(st_Value::MakeText("name", std::move(name)));
        constant.items.push_back(st_Value::MakeFloat("value", v));
        constants.items.push_back(std::move(constant));
      }
      fields.push_back(std::move(constants));
      return true;
    }
    case en_Tail::Map: {
      std::int32_t count = 0;
      // code, the smallest value (a bool byte), the identifier's link
      if (!r.ReadInt(count) || !r.CheckCount(count, 1 + 1 + kLinkBytes, "map entries"))
        return false;
      st_Value entries = st_Value::MakeList("entries");
      entries.items.reserve(static_cast<std::size_t>(count));
      for (std::int32_t i = 0; i < count; ++i) {
        st_Value entry = st_Value::MakeStruct("");
        std::uint8_t code = 0;
        if (!r.ReadByte(code)) return false;
        // The raw code is kept beside its type name, since every code outside 1 to 5 is named
        // "object" and could not be told apart otherwise.
        entry.items.push_back(st_Value::MakeInt("code", code));
        entry.items.push_back(st_Value::MakeText("type", TypeOfCode(code)));
        switch (code) {
          case 1: {
            std::int32_t v = 0;
            if (!r.ReadInt(v)) return false;
            entry.items.push_back(st_Value::MakeInt("value", v));
            break;
          }
          case 2: {
            std::string v;
            if (!r.ReadText(v, "a property's text")) return false;
            entry.items.push_back(st_Value::MakeText("value", std::move(v)));
            break;
          }
          case 3: {
            std::uint8_t v = 0;
            if (!r.ReadByte(v)) return false;
            entry.items.push_back(st_Value::MakeBool("value", v != 0));
            break;
          }
          case 4: {
            float v = 0;
            if (!r.ReadFloat(v)) return false;
            entry.items.push_back(st_Value::MakeFloat("value", v));
            break;
          }
          case 5: {
            std::u16string v;
            if (!r.ReadUnicodeText(v, "a property's text")) return false;
            entry.items.push_back(st_Value::MakeUnicode("value", std::move(v)));
            break;
          }
          default: {
            // Every other code is read as a link to a property object.
            std::int32_t id = 0;
            if (!r.ReadInt(id)) return false;
            entry.items.push_back(st_Value::MakeLink("property", id));
            break;
          }
        }
        // The identifier comes after the value, whatever the value's kind, so the value has to be
        // read in full to find it. IdentifierName can turn this id into a readable name.
        std::int32_t id = 0;
        if (!r.ReadInt(id)) return false;
        entry.items.push_back(st_Value::MakeLink("identifier", id));
        entries.items.push_back(std::move(entry));
      }
      fields.push_back(std::move(entries));
      return true;
    }
    case en_Tail::CoreNode: {
      // The name and the two lists follow each other with no length around them: each is found
      // only by reading the one before it in full.
      std::string name;
      if (!r.ReadText(name, "the node's name")) return false;
      fields.push_back(st_Value::MakeText("name", std::move(name)));
      st_Value children;
      st_Value links;
      if (!ReadLinks(r, "children", "child slots", children)) return false;
      fields.push_back(std::move(children));
      if (!ReadLinks(r, "links", "link slots", links)) return false;
      fields.push_back(std::move(links));
      return true;
    }
    case en_Tail::Function: {
      std::int32_t version = 0;
      if (!r.ReadInt(version)) return false;
      fields.push_back(st_Value::MakeInt("version", version));
      // Another version's data is laid out as that version chose: the loader
      // reads nothing of it either.
      if (version != 0 && version != 1) {
        // Counts as success with the reader left right after the version. TryLayout then keeps the
        // rest as raw bytes if it knows where the record ends, and refuses the layout if it does
        // not.
        partial = true;
        return true;
      }
      std::int32_t selection = 0;
      st_Value strings;
      if (!r.ReadInt(selection)) return false;
      fields.push_back(st_Value::MakeInt("selection", selection));
      if (!ReadTexts(r, "strings", "strings", strings)) return false;
      fields.push_back(std::move(strings));
      return true;
    }
  }
  return true;
}

}  // namespace

bool IsKnownClass(std::string const& name) { return FindKnown(name) != nullptr; }

std::string LibraryClassName(std::int32_t registrationID) {
  // Has to come before the cast below, which would turn -1 into 4294967295.
  if (registrationID < 0) return {};
  ::orvan::st_ObjectCreateStruct const* record =
      ::orvan::cl_ClassRegistrar::GetCreateStructByID(static_cast<unsigned int>(registrationID));
  // Only the library's own classes are registered in the inspector.
  if (!record || !record->m_ClassName || !FindKnown(record->m_ClassName)) return {};
  return record->m_ClassName;
}

// ---------------------------------------------------------------------------
// Layouts

cl_RecordDecoder::cl_RecordDecoder(st_SaveFile const& save)
    : m_Save(save),
      m_Chosen(save.classes.size(), -1),
      m_Candidates(save.classes.size()),
      m_CandidatesBuilt(save.classes.size(), false) {}

bool cl_RecordDecoder::LinkValid(std::int32_t id) const {
  // An id of 0 stands for no object, so it is valid in every save.
  if (id == 0) return true;
  // Format 0 stores no collection: any record may be meant.
  if (m_Save.FormatZero()) return true;
  return m_Save.FindObject(id) >= 0;
}

namespace {

// The automatic members of `className` as this stream has them: its entry of
// the versioning table, else (without versioning) the library's own list.
std::vector<st_Member> StoredMembers(st_SaveFile const& save, std::string const& className,
                                     bool& found) {
  std::vector<st_Member> members;
  found = false;
  // An entry in the table wins even when its member list is empty. A class the table lacks falls
  // through to the library's list, with versioning as well as without.
  if (save.Versioning()) {
    std::int32_t const entry = save.FindVersioning(className);
    if (entry >= 0) {
      found = true;
      return save.versioning[static_cast<std::size_t>(entry)].members;
    }
  }
  if (st_KnownClass const* known = FindKnown(className)) {
    found = true;
    for (st_AutoMember const& m : known->members) members.push_back({m.name, m.size});
  }
  return members;
}

// Whether an unknown class of this save is tried on `baseName`. A base class
// is always in the versioning table of its subclass; without a table only the
// classes games usually derive from are tried, since nothing would tell a
// wrong guess from a right one but the record's size.
bool BaseAllowed(st_SaveFile const& save, char const* baseName) {
  if (save.Versioning()) return save.FindVersioning(baseName) >= 0;
  std::string const name = baseName;
  return name == "cl_CoreNode" || name == "cl_PropertyHolder" || name == "cl_Serializeable";
}

// Fills in how each member of a part is stored, once per layout.
template <class Part>
void SetKinds(Part& part) {
  // `kinds` runs parallel to `members`, and TryLayout uses one index for both, so this has to run
  // again whenever `members` is replaced. The kinds come from the library's table even when the
  // members come from the stream; a member not listed there gets None.
  part.kinds.clear();
  for (st_Member const& member : part.members)
    part.kinds.push_back(static_cast<int>(KnownKind(part.className, member.name)));
}

// The chain of a known class, root first, as parts with their members.
template <class Part>
void AddKnownChain(st_SaveFile const& save, st_KnownClass const& known, std::vector<Part>& parts) {
  // Walks up through the parents and then turns the order round, as a base's members are stored
  // before those of its subclass. For cl_CoreNode the walk gives five classes up to cl_Root; by
  // the library's own lists only cl_PropertyHolder among them has members, so a single part with
  // m_spOwnMap is added.
  std::vector<st_KnownClass const*> chain;
  for (st_KnownClass const* k = &known; k; k = k->parent ? FindKnown(k->parent) : nullptr) {
    chain.push_back(k);
    if (chain.size() > 16) break;  // the table above has no cycle; a guard costs nothing
  }
  std::reverse(chain.begin(), chain.end());
  for (st_KnownClass const* k : chain) {
    bool found = false;
    Part part;
    part.className = k->name;
    part.members = StoredMembers(save, k->name, found);
    SetKinds(part);
    if (!part.members.empty()) parts.push_back(std::move(part));
  }
}

}  // namespace

std::vector<cl_RecordDecoder::st_Layout> cl_RecordDecoder::CandidateLayouts(
    std::string const& className) {
  std::vector<st_Layout> layouts;
  // A library class has exactly one layout. Without autoChain it has no parts and is read by its
  // tail alone: cl_IntProperty is then a single 32-bit int.
  if (st_KnownClass const* known = FindKnown(className)) {
    st_Layout layout;
    layout.known = true;
    layout.description = className;
    if (known->autoChain) AddKnownChain(m_Save, *known, layout.parts);
    layout.tail = static_cast<int>(known->tail);
    layouts.push_back(std::move(layout));
    return layouts;
  }
  bool ownFound = false;
  std::vector<st_Member> const own = StoredMembers(m_Save, className, ownFound);
  // Unknown classes of the versioning table that may stand between.
  std::vector<std::string> between;
  if (m_Save.Versioning()) {
    for (st_VersionEntry const& entry : m_Save.versioning) {
      // Library classes are left out because the chain of a base brings them, and classes without
      // members because they would give the same bytes as no class between.
      if (entry.name != className && !FindKnown(entry.name) && !entry.members.empty())
        between.push_back(entry.name);
    }
    // Beyond a handful the pairs would be guesses more than layouts.
    if (between.size() > 32) between.clear();
  }
  // The first round puts the class directly under each base, the second puts one unknown class
  // between them. The order matters, because DecodeWith takes the first layout that fits. With all
  // 15 bases allowed and 3 classes between, this makes 15 + 45 = 60 layouts; with 32 between it
  // makes 495, the most there can be.
  for (int withBetween = 0; withBetween < 2; ++withBetween) {
    for (char const* baseName : kBaseOrder) {
      st_KnownClass const* base = FindKnown(baseName);
      if (!base) continue;
      if (!BaseAllowed(m_Save, baseName)) continue;
      // With `between` empty the second round has no options and adds nothing.
      std::size_t const options = withBetween ? between.size() : 1;
      for (std::size_t b = 0; b < options; ++b) {
        st_Layout layout;
        // autoChain is not asked here, so kBaseOrder may hold only classes that have it set.
        AddKnownChain(m_Save, *base, layout.parts);
        layout.description = baseName;
        if (withBetween) {
          bool found = false;
          st_Part part;
          part.className = between[b];
          part.members = StoredMembers(m_Save, between[b], found);
          SetKinds(part);
          layout.parts.push_back(std::move(part));
          layout.description += " > " + between[b];
        }
        if (!own.empty()) {
          layout.parts.push_back({className, own, {}});
          SetKinds(layout.parts.back());
        }
        layout.description += " > " + className;
        // The base's hand-written part is read after the automatic members of the whole chain,
        // those of the unknown class included.
        layout.tail = static_cast<int>(base->tail);
        layouts.push_back(std::move(layout));
      }
    }
  }
  return layouts;
}

// Reads one layout from `begin`; both ends are positions in the stream. With `exact` the record is
// known to stop at `end` and has to be used up, unless its tail is partial. Without it `end` is
// just a limit, and the number of bytes used is the answer. On failure only the problem and its
// position are written to `out`.
bool cl_RecordDecoder::TryLayout(st_Layout const& layout, std::size_t begin, std::size_t end,
                                 bool exact, st_Decoded& out) {
  cl_ByteReader r(m_Save.StreamData(), begin, end);
  std::vector<st_Value> fields;
  bool const framed = m_Save.Versioning();
  bool linksValid = true;
  // Only notes a bad link and lets the reading go on, so that a failed read is reported ahead of
  // it.
  auto const noteLink = [&](st_Value const& v) {
    if (v.type == st_Value::en_Type::Link && !LinkValid(static_cast<std::int32_t>(v.integer)))
      linksValid = false;
  };
  for (st_Part const& part : layout.parts) {
    for (std::size_t m = 0; m < part.members.size(); ++m) {
      st_Member const& member = part.members[m];
      auto const kind = static_cast<en_Kind>(part.kinds[m]);
      std::size_t contentSize = 0;
      bool sized = true;
      // With versioning, a member of varying size has a 32-bit length before it. A length of 9
      // stored at 100 gives a contentSize of 9 and, below, a start of 104: the length is not part
      // of the member's range.
      if (member.size == -1 && framed) {
        std::int32_t length = 0;
        std::size_t const at = r.Position();
        if (!r.ReadInt(length)) break;
        if (length < 0 || static_cast<std::size_t>(length) > r.Remaining()) {
          r.Fail(at, "the length " + std::to_string(length) + " of member '" + member.name +
                         "' does not fit the remaining data");
          break;
        }
        contentSize = static_cast<std::size_t>(length);
      } else if (member.size >= 0) {
        contentSize = static_cast<std::size_t>(member.size);
      } else {
        sized = false;  // unframed, of varying size: only a known kind tells its length
      }
      std::size_t const start = r.Position();
      st_Value value;
      bool typed = false;
      if (kind != en_Kind::None) {
        // A member of known size is read through a reader of its own. A kind that does not match
        // then cannot run into the next member, and its failure does not end the whole layout.
        cl_ByteReader content = r;
        if (sized) {
          if (!r.Sub(contentSize, "a member", content)) break;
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
        // A kind that leaves bytes over is as wrong for this member as one that fails: an Int4
        // member stored with 8 bytes becomes an 8-byte range instead of an int.
        if (sized && content.Remaining() != 0) typed = false;
        // Without a size there is nothing to fall back on, since the start of the next member is
        // not known.
        if (!sized && !typed) break;
        if (!typed) value = st_Value::MakeBytes(member.name, start, contentSize);
      } else {
        if (!sized) {
          r.Fail(start, "member '" + member.name + "' has no stored size");
          break;
        }
        if (!r.Skip(contentSize, "a member")) break;
        value = st_Value::MakeBytes(member.name, start, contentSize);
      }
      value.position = start;
      // A byte range already has its size. A typed value gets the bytes it took in the stream, the
      // length before it not counted.
      if (value.type != st_Value::en_Type::Bytes) value.size = r.Position() - start;
      // Two classes of one chain may each have a member of the same name.
      value.owner = part.className;
      noteLink(value);
      fields.push_back(std::move(value));
    }
    // The breaks above leave only the loop over the members. This one ends the loop over the parts
    // too, so that no later part is read from a wrong position.
    if (r.Failed()) break;
  }
  bool partialTail = false;
  // The result can be ignored: ReadTail returns false only after a failure of the reader, which
  // Failed() tells below.
  if (!r.Failed()) ReadTail(static_cast<en_Tail>(layout.tail), r, fields, partialTail);
  // Values nest two deep at most (a map's entries); links sit at every level.
  for (st_Value const& field : fields) {
    noteLink(field);
    for (st_Value const& item : field.items) {
      noteLink(item);
      for (st_Value const& inner : item.items) noteLink(inner);
    }
  }
  if (r.Failed()) {
    out.problem = r.FailureText();
    out.problemPosition = r.FailurePosition();
    return false;
  }
  // A wrong layout may well read without failing; ids that name no object then give it away.
  if (!linksValid) {
    out.problem = "a link names an object the collection does not have";
    out.problemPosition = begin;
    return false;
  }
  // With no known end, a partial tail cannot tell where the record stops, so there would be no
  // size to report.
  if (!exact && partialTail) {
    out.problem = "the rest of its data has a layout the stream does not give";
    out.problemPosition = r.Position();
    return false;
  }
  if (exact && !partialTail && r.Remaining() != 0) {
    out.problem = std::to_string(r.Remaining()) + " bytes are left after the stored form";
    out.problemPosition = r.Position();
    return false;
  }
  out.fields = std::move(fields);
  out.layout = layout.description;
  out.consumed = r.Position() - begin;
  out.how = layout.known ? en_Decoding::Known : en_Decoding::Inferred;
  out.rawPosition = r.Position();
  // Read without a known end, the record ends where its stored form does.
  out.rawSize = exact ? end - r.Position() : 0;
  // In a record from 100 to 160 whose partial tail stops at 120, `consumed` is 20 and the 40 bytes
  // from 120 on are raw. A full fit leaves rawSize at 0 and stays Known or Inferred.
  if (partialTail || out.rawSize > 0) out.how = en_Decoding::Partial;
  return true;
}

bool cl_RecordDecoder::DecodeWith(st_Record const& record, std::string const& className,
                                  std::size_t end, bool exact, st_Decoded& out,
                                  std::function<bool(std::size_t)> const& accept) {
  std::size_t const begin = record.dataPosition;
  // classIndex is the index into all the per-class vectors, so a record without a class has to be
  // turned away before they are used.
  if (record.classIndex < 0 || className.empty()) return false;
  auto const index = static_cast<std::size_t>(record.classIndex);
  // The layouts depend on the class and not on the record, so they are built once per class index
  // and used again for its other records.
  if (!m_CandidatesBuilt[index]) {
    m_Candidates[index] = CandidateLayouts(className);
    m_CandidatesBuilt[index] = true;
  }
  std::vector<st_Layout> const& layouts = m_Candidates[index];
  st_Decoded attempt;
  // The layout that fitted this class last is tried first.
  auto const fits = [&](st_Layout const& layout, st_Decoded& result) {
    // `accept` is given the stream position where the record would end, and can turn down a layout
    // that read well. No problem text is set in that case.
    return TryLayout(layout, begin, end, exact, result) &&
           (!accept || accept(begin + result.consumed));
  };
  if (m_Chosen[index] >= 0 && fits(layouts[static_cast<std::size_t>(m_Chosen[index])], attempt)) {
    out = std::move(attempt);
    return true;
  }
  std::string firstProblem;
  std::size_t firstPosition = begin;
  for (std::size_t i = 0; i < layouts.size(); ++i) {
    if (static_cast<int>(i) == m_Chosen[index]) continue;
    attempt = st_Decoded();
    if (fits(layouts[i], attempt)) {
      // From here on this layout goes first for the class, even for a record that one earlier in
      // the list would fit too.
      m_Chosen[index] = static_cast<int>(i);
      out = std::move(attempt);
      return true;
    }
    // The problem kept is that of the first layout in this loop that names one, not that of the
    // last one tried.
    if (firstProblem.empty()) {
      firstProblem = attempt.problem;
      firstPosition = attempt.problemPosition;
    }
  }
  out.problem = firstProblem;
  out.problemPosition = firstPosition;
  return false;
}

// Always gives a result: a fit of the whole record, a known beginning with raw bytes after it, or
// the entire record as raw bytes with the reason in `problem`. Both dataPosition and size of the
// record have to be set, since the end is computed from them.
st_Decoded cl_RecordDecoder::Decode(st_Record const& record) {
  st_Decoded out;
  std::string const& className = m_Save.StoredClassName(record);
  std::size_t const end = record.dataPosition + record.size;
  if (!className.empty() && DecodeWith(record, className, end, true, out)) return out;
  st_Decoded partial;
  // Saved here because `out` is cleared before the raw result is filled in.
  std::string const problem = out.problem;
  std::size_t const problemPosition = out.problemPosition;
  // What no layout explains whole: the longest known beginning, then raw.
  if (!className.empty() && !IsKnownClass(className)) {
    for (char const* baseName : kBaseOrder) {
      // The last base in the order has no members in the library's list and no tail, so it would
      // explain little beyond the class's own members.
      if (std::string(baseName) == "cl_Serializeable") break;
      if (!BaseAllowed(m_Save, baseName)) continue;
      st_Layout layout;
      st_KnownClass const* base = FindKnown(baseName);
      AddKnownChain(m_Save, *base, layout.parts);
      bool found = false;
      std::vector<st_Member> own = StoredMembers(m_Save, className, found);
      if (!own.empty()) {
        layout.parts.push_back({className, std::move(own), {}});
        SetKinds(layout.parts.back());
      }
      layout.tail = static_cast<int>(base->tail);
      layout.description = std::string(baseName) + " > " + className;
      // Without `exact`, bytes left over are no failure. The first base that reads and uses at
      // least one byte is taken, in the order of kBaseOrder. m_Chosen is not touched, so a layout
      // that covers just a beginning is not preferred for later records.
      if (TryLayout(layout, record.dataPosition, end, false, partial) && partial.consumed > 0) {
        partial.how = en_Decoding::Partial;
        // TryLayout was not told the real end and has set rawSize to 0, so the rest is worked out
        // here. A record of 50 bytes at 200 with 30 consumed has its 20 raw bytes at 230.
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

bool cl_RecordDecoder::Measure(st_Record const& record, bool last, std::size_t& size,
                               std::string& problem) {
  // Finds a record's size from its class and dataPosition alone; record.size is not used. `size`
  // is written only on success and `problem` only on failure. The layout that wins is remembered,
  // so a later Decode of the same class starts with it.
  std::string const className =
      record.classIndex >= 0 ? m_Save.classes[static_cast<std::size_t>(record.classIndex)].name
                             : std::string();
  if (className.empty()) {
    problem = "its class is not known";
    return false;
  }
  // Nothing would give the members of such a class, and a wrong guess at its length would put the
  // start of the next record in the wrong place.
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
      // Two bytes have to follow the last record as well, but their value matters only for the
      // others.
      return next.ReadShort(mark) && (mark == 0x5F41 || last || mark == 0);
    }
    if (!last) {
      std::int32_t id = 0;
      // The next record starts with its object id, so these four bytes have to be 0 or name an
      // object of the collection.
      return next.ReadInt(id) && (id == 0 || m_Save.FindObject(id) >= 0);
    }
    std::int16_t count = 0;
    // The cast keeps a count above 32767 from being taken as negative: 40000 is read as -25536 and
    // becomes 40000 again.
    return next.ReadShort(count) &&
           next.CheckCount(static_cast<std::uint16_t>(count), 4, "top-level objects");
  };
  st_Decoded out;
  if (!DecodeWith(record, className, m_Save.StreamSize(), false, out, plausibleEnd)) {
    problem = out.problem.empty() ? "no layout of '" + className + "' fits" : out.problem;
    return false;
  }
  size = out.consumed;
  return true;
}

bool cl_RecordDecoder::IdentifierName(std::int32_t id, std::string& name) {
  // `name` is left as it was when the id has no record, the record is of another class or no
  // readable name is found. Only names that were found are cached, by record index, so a failed
  // lookup decodes the record again next time.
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
    // The type has to be checked too: TryLayout keeps a sized member that does not read as text as
    // a byte range under the same name, and its `text` would be empty.
    if (field.name == "m_Name" && field.type == st_Value::en_Type::Text) {
      name = field.text;
      m_IdentifierNames.emplace(index, name);
      return true;
    }
  }
  return false;
}

}  // namespace orvan::save
