/*
 * Decodes the node records once, in the constructor, and answers later lookups by index. The first
 * pass fills m_Nodes and m_NodeOfRecord together. The second sets the parents and needs the first
 * to be finished, because a child's record may come after its parent's. An object ID leads to a
 * record index and from there to a node index, with -1 for a miss at either step. Property maps
 * are not kept but decoded at each call. The save is held by reference and its record indices are
 * stored, so it must outlive the view with its records unchanged.
 */
#include "SaveView.h"

#include "Progress.h"

#include <cstdio>
#include <utility>

namespace orvan::save {

namespace {

// With a start position of 0, rfind can match only at the very beginning, so the layout has to
// begin with cl_CoreNode but may go on with more text.
bool IsNodeLayout(st_Decoded const& decoded) {
  return (decoded.how == en_Decoding::Known || decoded.how == en_Decoding::Inferred) &&
         decoded.layout.rfind("cl_CoreNode", 0) == 0;
}

// Keeps order, zeros and duplicates, so an index in the result is still the slot number. A missing
// field (null) gives an empty list.
std::vector<std::int32_t> LinksOf(st_Value const* list) {
  std::vector<std::int32_t> ids;
  if (!list) return ids;
  ids.reserve(list->items.size());
  for (st_Value const& item : list->items) ids.push_back(static_cast<std::int32_t>(item.integer));
  return ids;
}

// `member` true accepts only fields with an owner, false only those without, which keeps two
// fields of the same name apart. The first match wins. The pointer leads into `fields`, so the
// decoded record must stay alive while it is used.
st_Value const* FindField(std::vector<st_Value> const& fields, char const* name, bool member) {
  for (st_Value const& field : fields) {
    if (field.name == name && field.owner.empty() != member) return &field;
  }
  return nullptr;
}

}  // namespace

cl_SaveView::cl_SaveView(st_SaveFile const& save, cl_Progress* progress)
    : m_Save(save), m_Decoder(save), m_NodeOfRecord(save.records.size(), -1) {
  // Only core nodes and classes the decoder lays out can be nodes.
  std::vector<bool> mayBeNode(save.classes.size());
  for (std::size_t c = 0; c < save.classes.size(); ++c) {
    std::string const& name = save.classes[c].name;
    // Rules out known classes other than cl_CoreNode by name, which spares decoding their records.
    // A class that is not known stays a candidate until its decoded layout decides.
    mayBeNode[c] = name == "cl_CoreNode" || !IsKnownClass(name);
  }
  for (std::size_t i = 0; i < save.records.size(); ++i) {
    // The mask lets one record in 4096 through (0, 4096, 8192, ...), so progress calls stay rare.
    if (progress && (i & 0xFFF) == 0) progress->Update("reading nodes", i, save.records.size());
    st_Record const& record = save.records[i];
    // The -1 test has to come first: cast to size_t, -1 would index far past the end of mayBeNode.
    if (record.classIndex < 0 || !mayBeNode[static_cast<std::size_t>(record.classIndex)]) continue;
    st_Decoded const decoded = m_Decoder.Decode(record);
    if (!IsNodeLayout(decoded)) continue;
    st_NodeInfo node;
    node.record = static_cast<std::int32_t>(i);
    if (st_Value const* name = FindField(decoded.fields, "name", false)) node.name = name->text;
    node.children = LinksOf(FindField(decoded.fields, "children", false));
    node.links = LinksOf(FindField(decoded.fields, "links", false));
    if (st_Value const* map = FindField(decoded.fields, "m_spOwnMap", true)) {
      // A field of another type leaves map at 0, which means no map.
      if (map->type == st_Value::en_Type::Link) node.map = static_cast<std::int32_t>(map->integer);
    }
    // The size before push_back is the index the node is about to get.
    m_NodeOfRecord[i] = static_cast<std::int32_t>(m_Nodes.size());
    m_Nodes.push_back(std::move(node));
  }
  if (progress) progress->Done();
  // The first node whose slots name a node is its parent, as the loader's
  // link pass leaves it for a well-formed save.
  for (std::size_t n = 0; n < m_Nodes.size(); ++n) {
    for (std::int32_t child : m_Nodes[n].children) {
      std::int32_t const c = NodeOfID(child);
      // Nodes are visited in ascending order and a parent already set is kept: if nodes 0 and 2
      // both name node 5, its parent stays 0. A node naming itself is skipped, but longer cycles
      // can remain, which is why Path limits its steps.
      if (c >= 0 && static_cast<std::size_t>(c) != n &&
          m_Nodes[static_cast<std::size_t>(c)].parent < 0)
        m_Nodes[static_cast<std::size_t>(c)].parent = static_cast<std::int32_t>(n);
    }
  }
}

// Accepts -1, so the result of FindRecord can be passed on without a check.
std::int32_t cl_SaveView::NodeOfRecord(std::int32_t record) const {
  if (record < 0 || static_cast<std::size_t>(record) >= m_NodeOfRecord.size()) return -1;
  return m_NodeOfRecord[static_cast<std::size_t>(record)];
}

std::int32_t cl_SaveView::NodeOfID(std::int32_t id) const {
  // 0 marks an empty slot, so it is never looked up as an object.
  if (id == 0) return -1;
  return NodeOfRecord(m_Save.FindRecord(id));
}

// Collects the names from the node upwards, then joins them in reverse. A negative index gives an
// empty string.
std::string cl_SaveView::Path(std::int32_t node) const {
  constexpr std::size_t kMaxDepth = 4096;
  std::vector<std::string const*> names;
  std::int32_t at = node;
  bool cut = false;
  while (at >= 0) {
    st_NodeInfo const& info = m_Nodes[static_cast<std::size_t>(at)];
    names.push_back(&info.name);
    // Parents that form a cycle never reach -1, so this count is what ends the walk.
    if (names.size() > kMaxDepth) {
      cut = true;
      break;
    }
    at = info.parent;
  }
  // An unnamed node without a parent would otherwise give an empty path.
  if (names.size() == 1 && names[0]->empty()) return "\\";
  std::string path = cut ? "..." : "";
  // An unnamed root, A and B are held as [B, A, ""] and joined from the back to \A\B. The topmost
  // name gets a backslash in front only after the "..." of a cut path.
  for (std::size_t i = names.size(); i-- > 0;) {
    if (i + 1 != names.size() || cut) path += '\\';
    path += *names[i];
  }
  return path;
}

// Decodes the record itself instead of asking m_Nodes, so it also serves holders that are not
// nodes. An index that is not negative must be below records.size().
std::int32_t cl_SaveView::MapOfRecord(std::int32_t record) {
  if (record < 0) return 0;
  st_Decoded const decoded = m_Decoder.Decode(m_Save.records[static_cast<std::size_t>(record)]);
  st_Value const* map = FindField(decoded.fields, "m_spOwnMap", true);
  return map && map->type == st_Value::en_Type::Link ? static_cast<std::int32_t>(map->integer) : 0;
}

std::vector<st_Property> cl_SaveView::Properties(std::int32_t map) {
  std::vector<st_Property> properties;
  std::int32_t const index = m_Save.FindRecord(map);
  if (index < 0) return properties;
  st_Record const& record = m_Save.records[static_cast<std::size_t>(index)];
  if (m_Save.StoredClassName(record) != "cl_PropertyMap") return properties;
  st_Decoded const decoded = m_Decoder.Decode(record);
  st_Value const* entries = FindField(decoded.fields, "entries", false);
  if (!entries) return properties;
  for (st_Value const& entry : entries->items) {
    st_Property property;
    if (st_Value const* code = entry.Find("code")) property.code = static_cast<int>(code->integer);
    if (st_Value const* type = entry.Find("type")) property.type = type->text;
    if (st_Value const* id = entry.Find("identifier")) {
      property.identifier = static_cast<std::int32_t>(id->integer);
      property.named = m_Decoder.IdentifierName(property.identifier, property.name);
    }
    // A value stored in the entry itself comes first; the link to a property object is followed
    // only without one.
    if (st_Value const* value = entry.Find("value")) {
      property.value = *value;
      property.hasValue = true;
    } else if (st_Value const* link = entry.Find("property")) {
      // The ID is set before the lookup, so it is kept even when no record is found for it.
      property.object = static_cast<std::int32_t>(link->integer);
      std::int32_t const target = m_Save.FindRecord(property.object);
      if (target >= 0) {
        st_Record const& object = m_Save.records[static_cast<std::size_t>(target)];
        property.objectClass = m_Save.RecordClassName(object);
        st_Decoded const value = m_Decoder.Decode(object);
        if (value.how != en_Decoding::Raw) {
          st_Value const* single = FindField(value.fields, "value", false);
          // A lone field called "value" is unwrapped, so it reads like an inline value. Other
          // fields are kept together in a struct, which ValueText would show as {x: 1, y: 2}.
          if (single && value.fields.size() == 1) {
            property.value = *single;
          } else {
            property.value = st_Value::MakeStruct("value");
            property.value.items = value.fields;
          }
          property.hasValue = true;
        }
      }
    }
    properties.push_back(std::move(property));
  }
  return properties;
}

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
    // The object is in the collection but has no record. RecordClassName takes a record, so a
    // temporary one carries the class.
    st_Record fake;
    fake.classID = entry.classID;
    fake.classIndex = entry.classIndex;
    return m_Save.RecordClassName(fake) + " #" + std::to_string(id);
  }
  return "#" + std::to_string(id);
}

// ---------------------------------------------------------------------------
// Text forms

std::string QuoteText(std::string const& text) {
  std::string out = "\"";
  for (char ch : text) {
    // Where char is signed, a byte such as 0xE9 would otherwise be passed on as a negative int and
    // not print as two hex digits.
    auto const c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c >= 0x20 && c < 0x7F) {
      out += ch;
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      out += escape;
    }
  }
  return out + "\"";
}

std::string QuoteUnicode(std::u16string const& text) {
  std::string out = "u\"";
  for (char16_t unit : text) {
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
  return out + "\"";
}

std::string HexText(std::uint8_t const* data, std::size_t size, std::size_t maxBytes) {
  static char const kDigits[] = "0123456789abcdef";
  std::string out;
  std::size_t const shown = size < maxBytes ? size : maxBytes;
  out.reserve(shown * 3);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i) out += ' ';
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 0xF];
  }
  // With size 20 and maxBytes 8 this adds " ... 12 more bytes".
  if (shown < size) out += " ... " + std::to_string(size - shown) + " more bytes";
  return out;
}

std::string ValueText(st_SaveFile const& save, st_Value const& value, std::size_t maxBytes) {
  char number[40];
  switch (value.type) {
    case st_Value::en_Type::Int:
      return std::to_string(value.integer);
    case st_Value::en_Type::Float:
      // Nine significant digits are enough to tell any two 32-bit floats apart.
      std::snprintf(number, sizeof number, "%.9g", value.number);
      return number;
    case st_Value::en_Type::Bool:
      return value.integer ? "true" : "false";
    case st_Value::en_Type::Text:
      return QuoteText(value.text);
    case st_Value::en_Type::Unicode:
      return QuoteUnicode(value.unicode);
    case st_Value::en_Type::Bytes: {
      std::string out = std::to_string(value.size) + " bytes";
      // The value holds only a position and a size in the stream. When that range ends past the
      // stream, or is empty, just the count is shown.
      if (value.size > 0 && value.position + value.size <= save.StreamSize())
        out += ": " + HexText(save.StreamData() + value.position, value.size, maxBytes);
      return out;
    }
    case st_Value::en_Type::Link:
      return value.integer == 0 ? "null" : "#" + std::to_string(value.integer);
    case st_Value::en_Type::List: {
      std::string out = "[";
      for (std::size_t i = 0; i < value.items.size(); ++i) {
        if (i) out += ", ";
        // maxBytes applies to each bytes value separately, not to the list as a whole.
        out += ValueText(save, value.items[i], maxBytes);
      }
      return out + "]";
    }
    case st_Value::en_Type::Struct: {
      std::string out = "{";
      for (std::size_t i = 0; i < value.items.size(); ++i) {
        if (i) out += ", ";
        out += value.items[i].name + ": " + ValueText(save, value.items[i], maxBytes);
      }
      return out + "}";
    }
  }
  return {};
}

}  // namespace orvan::save
