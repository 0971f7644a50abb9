/*
 * Builds a tree of nodes over the records of a save that has been read, finds the properties that
 * hang on their maps, and turns IDs and values into text. The constructor decodes the candidate
 * records and then derives parents from the child slots; paths and searches by path rest on those
 * parent indexes. A stored ID goes through the save's record index first and from there through a
 * table from record to node, with -1 for no match at each step. Slots are kept as stream positions
 * and read on use, so the save's bytes must stay as they were when the view was built.
 */
#include "SaveView.h"

#include "Progress.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string_view>
#include <utility>

namespace orvan::save {

namespace {

// The layout is matched by its start, so a longer layout text that begins with cl_CoreNode counts
// too. A record left raw is refused whatever its layout text says.
bool IsNodeLayout(st_Decoded const& decoded) {
  return (decoded.how == en_Decoding::Known || decoded.how == en_Decoding::Inferred) &&
         decoded.layout.rfind("cl_CoreNode", 0) == 0;
}

// Keeps only where the IDs lie and how many there are. A missing list, or one not stored as links,
// gives the default slots.
st_Slots SlotsOf(st_Value const* list) {
  st_Slots slots;
  if (list && list->stored == st_Value::en_Stored::Links) {
    slots.position = list->position;
    slots.count = list->size;
  }
  return slots;
}

// Tells a class member (owner set) from a field without an owner, so a member that happens to be
// called "name" is not taken for the node's name. The result points into `fields` and lasts only
// as long as that vector.
st_Value const* FindField(std::vector<st_Value> const& fields, char const* name, bool member) {
  for (st_Value const& field : fields) {
    if (field.name == name && field.owner.empty() != member) return &field;
  }
  return nullptr;
}

// A path as a user gives it: the leading backslash is optional, except for
// the unnamed root, which is the backslash alone.
std::string_view Plain(std::string_view path) {
  // "\A\B" and "A\B" both become "A\B"; the size test leaves a lone backslash whole. The view
  // borrows the caller's text.
  if (path.size() > 1 && path[0] == '\\') path.remove_prefix(1);
  return path;
}

}  // namespace

// Each slot is a 4-byte ID: with position 100, index 3 is read at 112. The index is not compared
// with the count here, so callers stay below it.
std::int32_t st_Slots::At(st_SaveFile const& save, std::size_t index) const {
  // The slots were read whole when the node was decoded.
  cl_ByteReader reader(save.StreamData(), position + 4 * index, save.StreamSize());
  std::int32_t id = 0;
  reader.ReadInt(id);
  return id;
}

cl_SaveView::cl_SaveView(st_SaveFile const& save, cl_Progress* progress)
    : m_Save(save), m_Decoder(save), m_NodeOfRecord(save.records.size(), -1) {
  // Only core nodes and classes the decoder lays out can be nodes.
  std::vector<bool> mayBeNode(save.classes.size());
  for (std::size_t c = 0; c < save.classes.size(); ++c) {
    std::string const& name = save.classes[c].name;
    // A name the decoder does not know may still be a class built on the core node, which only
    // decoding can tell. The other known classes are ruled out here, which spares decoding their
    // records.
    mayBeNode[c] = name == "cl_CoreNode" || !IsKnownClass(name);
  }
  for (std::size_t i = 0; i < save.records.size(); ++i) {
    // The mask lets one record in 4096 report progress.
    if (progress && (i & 0xFFF) == 0) progress->Update("reading nodes", i, save.records.size());
    st_Record const& record = save.records[i];
    // The test for a negative index must come first, as it guards the lookup in mayBeNode.
    if (record.classIndex < 0 || !mayBeNode[static_cast<std::size_t>(record.classIndex)]) continue;
    st_Decoded const decoded = m_Decoder.Decode(record);
    if (!IsNodeLayout(decoded)) continue;
    st_NodeInfo node;
    node.record = static_cast<std::int32_t>(i);
    if (st_Value const* name = FindField(decoded.fields, "name", false)) node.name = name->text;
    node.children = SlotsOf(FindField(decoded.fields, "children", false));
    node.links = SlotsOf(FindField(decoded.fields, "links", false));
    st_Value const* map = FindField(decoded.fields, "m_spOwnMap", true);
    if (map && map->type == st_Value::en_Type::Link)
      node.map = static_cast<std::int32_t>(map->integer);
    // Holds until a field other than the name, the two slot lists and the map turns out to be a
    // link, list or struct. Plain numbers and texts do not clear it. The map is recognised by
    // address, which works because `map` points into the same vector.
    node.onlyMapBesideSlots = true;
    for (st_Value const& field : decoded.fields) {
      bool const slotsOrName =
          field.owner.empty() &&
          (field.name == "name" || field.name == "children" || field.name == "links");
      bool const refers = field.type == st_Value::en_Type::Link ||
                          field.type == st_Value::en_Type::List ||
                          field.type == st_Value::en_Type::Struct;
      if (!slotsOrName && &field != map && refers) node.onlyMapBesideSlots = false;
    }
    // The size before the push is the index the new node gets.
    m_NodeOfRecord[i] = static_cast<std::int32_t>(m_Nodes.size());
    m_Nodes.push_back(std::move(node));
  }
  if (progress) progress->Done();
  // The first node whose slots name a node is its parent, as the loader's
  // link pass leaves it for a well-formed save.
  for (std::size_t n = 0; n < m_Nodes.size(); ++n) {
    // Runs as a pass of its own because a child's record may come after its parent's. If nodes 0
    // and 2 both name node 5, its parent stays 0. A node naming itself is skipped, but two nodes
    // naming each other become each other's parent, so walks up the tree need a bound.
    st_Slots const& children = m_Nodes[n].children;
    for (std::size_t k = 0; k < children.count; ++k) {
      std::int32_t const c = NodeOfID(children.At(save, k));
      if (c >= 0 && static_cast<std::size_t>(c) != n &&
          m_Nodes[static_cast<std::size_t>(c)].parent < 0)
        m_Nodes[static_cast<std::size_t>(c)].parent = static_cast<std::int32_t>(n);
    }
  }
}

// Accepts -1 and passes it on, so the result of a record lookup can be handed in unchecked.
std::int32_t cl_SaveView::NodeOfRecord(std::int32_t record) const {
  if (record < 0 || static_cast<std::size_t>(record) >= m_NodeOfRecord.size()) return -1;
  return m_NodeOfRecord[static_cast<std::size_t>(record)];
}

// ID 0 is the null link and is never looked up.
std::int32_t cl_SaveView::NodeOfID(std::int32_t id) const {
  if (id == 0) return -1;
  return NodeOfRecord(m_Save.FindRecord(id));
}

// Walks up twice: first to count the names that fit, then to write them. With Root, Arm, Hand and
// a limit of 8, "Hand" takes 4 and "\Arm" 4 more, Root no longer fits, and the result is
// "...\Arm\Hand". The limit covers the names and the backslashes between them; the mark for a cut
// comes on top.
std::string cl_SaveView::PathText(std::int32_t node, std::size_t maxBytes, bool& cut) const {
  auto const info = [this](std::int32_t at) -> st_NodeInfo const& {
    return m_Nodes[static_cast<std::size_t>(at)];
  };
  // How many names, from the node up, make a text that fits: every step but
  // the first adds a backslash, so the walk ends within maxBytes + 1 steps,
  // through a cycle too.
  cut = false;
  std::size_t names = 0;
  std::size_t length = 0;
  for (std::int32_t at = node; at >= 0; at = info(at).parent) {
    std::size_t const more = info(at).name.size() + (names == 0 ? 0 : 1);
    if (length + more > maxBytes) {
      cut = true;
      break;
    }
    ++names;
    length += more;
  }
  if (names == 0) {
    // The node's own name is longer than the whole text: its end, starting
    // at a character.
    std::string const& name = info(node).name;
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so the loop below moves past them and
    // the text may come out a little shorter than the limit.
    std::size_t from = name.size() - std::min(name.size(), maxBytes);
    while (from < name.size() && (static_cast<unsigned char>(name[from]) & 0xC0) == 0x80) ++from;
    return "..." + name.substr(from);
  }
  // Without this case an unnamed node with no parent would give an empty text.
  if (!cut && names == 1 && info(node).name.empty()) return "\\";
  // Filled from its end, the node's name last, walking up once more.
  std::string path(length + (cut ? 4 : 0), '\\');
  // The buffer starts out full of backslashes, so separators are never written, only stepped over.
  // For "...\Arm\Hand" (12 bytes) Hand goes to 8, Arm to 4, and the backslash at 3 stays behind
  // the dots.
  std::size_t end = path.size();
  std::int32_t at = node;
  for (std::size_t i = 0; i < names; ++i, at = info(at).parent) {
    std::string const& name = info(at).name;
    end -= name.size();
    path.replace(end, name.size(), name);
    if (i + 1 < names) --end;  // the backslash before it
  }
  if (cut) path.replace(0, 3, "...");
  return path;
}

// The cut flag is dropped, since the leading dots already show it.
std::string cl_SaveView::Path(std::int32_t node) const {
  bool cut = false;
  return PathText(node, kMaxPathBytes, cut);
}

// Tries the nodes in record order, so the first of several with the same path wins. The limit also
// keeps each try short: a node whose path is longer comes back cut and is passed over.
std::int32_t cl_SaveView::FindNode(std::string const& path) const {
  std::string_view const wanted = Plain(path);
  for (std::size_t n = 0; n < m_Nodes.size(); ++n) {
    bool cut = false;
    // One byte more than the wanted path for the leading backslash.
    std::string const text = PathText(static_cast<std::int32_t>(n), wanted.size() + 1, cut);
    if (!cut && Plain(text) == wanted) return static_cast<std::int32_t>(n);
  }
  return -1;
}

// Takes any record index, not just a node's, and decodes the record anew. Gives the map's object
// ID, with 0 for no map; an index from 0 up must lie within the records.
std::int32_t cl_SaveView::MapOfRecord(std::int32_t record) {
  if (record < 0) return 0;
  st_Decoded const decoded = m_Decoder.Decode(m_Save.records[static_cast<std::size_t>(record)]);
  st_Value const* map = FindField(decoded.fields, "m_spOwnMap", true);
  return map && map->type == st_Value::en_Type::Link ? static_cast<std::int32_t>(map->integer) : 0;
}

// Calls `visit` once per entry in stored order and returns the number of calls. The property
// passed is a local of the loop, so a visitor that wants to keep it must copy it.
std::size_t cl_SaveView::Properties(std::int32_t map,
                                    std::function<void(st_Property const&)> const& visit) {
  std::int32_t const index = m_Save.FindRecord(map);
  if (index < 0) return 0;
  st_Record const& record = m_Save.records[static_cast<std::size_t>(index)];
  if (m_Save.StoredClassName(record) != "cl_PropertyMap") return 0;
  st_Decoded const decoded = m_Decoder.Decode(record);
  st_Value const* entries = FindField(decoded.fields, "entries", false);
  if (!entries) return 0;
  // Entries of one map often name the same property object or identifier
  // again: the last one decoded is kept.
  std::int32_t lastObject = 0;
  st_Property objectPart;
  std::size_t count = 0;
  cl_Items items(m_Save, *entries);
  while (st_Value const* entry = items.Next()) {
    st_Property property;
    if (st_Value const* code = entry->Find("code")) property.code = static_cast<int>(code->integer);
    if (st_Value const* type = entry->Find("type")) property.type = type->text;
    if (st_Value const* id = entry->Find("identifier")) {
      property.identifier = static_cast<std::int32_t>(id->integer);
      property.named = m_Decoder.IdentifierName(property.identifier, property.name);
    }
    // An entry carries its value inline or links to an object that holds it; the inline value is
    // taken first and leaves the remembered object untouched.
    if (st_Value const* value = entry->Find("value")) {
      property.value = *value;
      property.hasValue = true;
    } else if (st_Value const* link = entry->Find("property")) {
      property.object = static_cast<std::int32_t>(link->integer);
      // Only a run of equal links saves work: 7, 7, 9, 7 looks up and decodes three times. The
      // part is reset before the lookup, so an ID without a record cannot show the previous
      // object's value.
      if (property.object != lastObject || lastObject == 0) {
        objectPart = st_Property();
        lastObject = property.object;
        std::int32_t const target = m_Save.FindRecord(property.object);
        if (target >= 0) {
          st_Record const& object = m_Save.records[static_cast<std::size_t>(target)];
          objectPart.objectClass = m_Save.RecordClassName(object);
          st_Decoded const value = m_Decoder.Decode(object);
          // A raw object still reports its class name, but no value.
          if (value.how != en_Decoding::Raw) {
            st_Value const* single = FindField(value.fields, "value", false);
            // An object whose sole field is "value" is shown as that value; anything else is
            // wrapped whole in a struct, so no field is lost.
            if (single && value.fields.size() == 1) {
              objectPart.value = *single;
            } else {
              objectPart.value = st_Value::MakeStruct("value");
              objectPart.value.items = value.fields;
            }
            objectPart.hasValue = true;
          }
        }
      }
      // Runs for a repeated link as well, which is how it gets the remembered part.
      property.objectClass = objectPart.objectClass;
      property.value = objectPart.value;
      property.hasValue = objectPart.hasValue;
    }
    ++count;
    visit(property);
  }
  return count;
}

// Falls back from the most telling form to the least: a node's path, the class name with the ID,
// the bare ID.
std::string cl_SaveView::Label(std::int32_t id) const {
  if (id == 0) return "null";
  std::int32_t const node = NodeOfID(id);
  if (node >= 0) return Path(node);
  std::int32_t const record = m_Save.FindRecord(id);
  if (record >= 0)
    return m_Save.RecordClassName(m_Save.records[static_cast<std::size_t>(record)]) + " #" +
           std::to_string(id);
  std::int32_t const object = m_Save.FindObject(id);
  if (object >= 0) {
    st_Object const& entry = m_Save.objects[static_cast<std::size_t>(object)];
    // An object listed in the collection but without a record still has a class there. The naming
    // call wants a record, so one is filled with just the two class fields.
    st_Record fake;
    fake.classID = entry.classID;
    fake.classIndex = entry.classIndex;
    return m_Save.RecordClassName(fake) + " #" + std::to_string(id);
  }
  return "#" + std::to_string(id);
}

// ---------------------------------------------------------------------------
// Text forms

namespace {

// Quoted texts and hex digits are written in blocks of this many bytes, so
// that a value of any length takes no more memory than one block.
constexpr std::size_t kBlock = 4096;

// Output is plain ASCII: each byte of a UTF-8 character is escaped by itself, so é becomes
// \xc3\xa9.
void AppendQuotedByte(std::string& out, unsigned char c) {
  if (c == '"' || c == '\\') {
    out += '\\';
    out += static_cast<char>(c);
  } else if (c >= 0x20 && c < 0x7F) {
    out += static_cast<char>(c);
  } else {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\x%02x", c);
    out += escape;
  }
}

void AppendQuotedUnit(std::string& out, char16_t unit) {
  if (unit == u'"' || unit == u'\\') {
    out += '\\';
    out += static_cast<char>(unit);
  } else if (unit >= 0x20 && unit < 0x7F) {
    out += static_cast<char>(unit);
  } else {
    char escape[10];
    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(unit));
    out += escape;
  }
}

char const kDigits[] = "0123456789abcdef";

// The size is tested after a byte is added, so a block can pass the limit by part of an escape.
// The last write sends the remainder, and for an empty text just the two quotes.
void WriteQuoted(std::ostream& out, std::string const& text) {
  std::string block = "\"";
  for (char ch : text) {
    AppendQuotedByte(block, static_cast<unsigned char>(ch));
    if (block.size() >= kBlock) {
      out << block;
      block.clear();
    }
  }
  out << block << '"';
}

void WriteQuotedUnicode(std::ostream& out, std::u16string const& text) {
  std::string block = "u\"";
  for (char16_t unit : text) {
    AppendQuotedUnit(block, unit);
    if (block.size() >= kBlock) {
      out << block;
      block.clear();
    }
  }
  out << block << '"';
}

// Five bytes with a limit of 3 give "01 02 03 ... 2 more bytes".
void WriteHex(std::ostream& out, std::uint8_t const* data, std::size_t size, std::size_t maxBytes) {
  std::size_t const shown = size < maxBytes ? size : maxBytes;
  std::string block;
  for (std::size_t i = 0; i < shown; ++i) {
    // Depends on the index, not on the block being empty, so the space survives where one block
    // ends and the next begins.
    if (i) block += ' ';
    block += kDigits[data[i] >> 4];
    block += kDigits[data[i] & 0xF];
    if (block.size() >= kBlock) {
      out << block;
      block.clear();
    }
  }
  out << block;
  if (shown < size) out << " ... " << size - shown << " more bytes";
}

}  // namespace

std::string QuoteText(std::string const& text) {
  std::string out = "\"";
  for (char ch : text) AppendQuotedByte(out, static_cast<unsigned char>(ch));
  return out + "\"";
}

std::string QuoteUnicode(std::u16string const& text) {
  std::string out = "u\"";
  for (char16_t unit : text) AppendQuotedUnit(out, unit);
  return out + "\"";
}

std::string HexText(std::uint8_t const* data, std::size_t size, std::size_t maxBytes) {
  std::ostringstream out;
  WriteHex(out, data, size, maxBytes);
  return out.str();
}

// Calls itself for the items of lists and structs. The value must come from this same save,
// because bytes are fetched by stream position. The limit applies to each byte value separately,
// not to the whole text.
void WriteValueText(std::ostream& out, st_SaveFile const& save, st_Value const& value,
                    std::size_t maxBytes) {
  switch (value.type) {
    case st_Value::en_Type::Int:
      out << value.integer;
      return;
    case st_Value::en_Type::Float: {
      char number[40];
      // Nine significant digits are enough to tell any two 32-bit floats apart; 0.1 stored as one
      // prints as 0.100000001.
      std::snprintf(number, sizeof number, "%.9g", value.number);
      out << number;
      return;
    }
    case st_Value::en_Type::Bool:
      out << (value.integer ? "true" : "false");
      return;
    case st_Value::en_Type::Text:
      WriteQuoted(out, value.text);
      return;
    case st_Value::en_Type::Unicode:
      WriteQuotedUnicode(out, value.unicode);
      return;
    case st_Value::en_Type::Bytes:
      out << value.size << " bytes";
      // A range that runs past the end of the stream shows its count alone.
      if (value.size > 0 && value.position + value.size <= save.StreamSize()) {
        out << ": ";
        WriteHex(out, save.StreamData() + value.position, value.size, maxBytes);
      }
      return;
    case st_Value::en_Type::Link:
      if (value.integer == 0) {
        out << "null";
      } else {
        out << '#' << value.integer;
      }
      return;
    case st_Value::en_Type::List:
    case st_Value::en_Type::Struct: {
      bool const list = value.type == st_Value::en_Type::List;
      out << (list ? '[' : '{');
      // Gives "[1, 2]" for a list and "{x: 1, y: 2}" for a struct; list items drop their names.
      cl_Items items(save, value);
      bool first = true;
      while (st_Value const* item = items.Next()) {
        if (!first) out << ", ";
        first = false;
        if (!list) out << item->name << ": ";
        WriteValueText(out, save, *item, maxBytes);
      }
      out << (list ? ']' : '}');
      return;
    }
  }
}

// Holds the whole text in memory, unlike writing straight to a stream, which matters for long
// lists.
std::string ValueText(st_SaveFile const& save, st_Value const& value, std::size_t maxBytes) {
  std::ostringstream out;
  WriteValueText(out, save, value, maxBytes);
  return out.str();
}

}  // namespace orvan::save
