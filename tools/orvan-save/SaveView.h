// cl_SaveView: the object graph a save holds, as the commands look at it.
//
// On top of the indexed save (SaveFile.h) and the record decoder
// (Records.h) it finds the core nodes, their names, children, links and
// property maps, gives every node its parent (the first node whose child
// slots name it) and its path, and resolves a property map into entries with
// names and values. Paths are built by walking up parents for at most
// kMaxPathBytes of text, so a save whose child slots form a cycle, or a chain
// of a million nodes, gives a path marked as cut, never a loop, and naming a
// node costs the same however deep it sits.
#pragma once

#include "Records.h"
#include "SaveFile.h"

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace orvan::save {

class cl_Progress;

/// Link slots as a node stores them: `count` object IDs (int32, 0 for an
/// empty slot) from `position` on in the save's stream.
struct st_Slots {
  std::size_t position = 0;
  std::size_t count = 0;
  std::int32_t At(st_SaveFile const& save, std::size_t index) const;
};

struct st_NodeInfo {
  std::int32_t record = -1;
  std::string name;
  st_Slots children;
  st_Slots links;
  std::int32_t map = 0;      ///< the object ID of its property map, 0 if none
  std::int32_t parent = -1;  ///< index into nodes
  /// Beside its slots the record refers to nothing but its map: what the
  /// record stores is all here, without decoding it again.
  bool onlyMapBesideSlots = false;
};

/// One entry of a property map, resolved.
struct st_Property {
  int code = 0;
  std::string type;
  /// The identifier's name; `named` is false when the identifier link does
  /// not lead to an identifier record.
  std::string name;
  bool named = false;
  std::int32_t identifier = 0;
  /// For code 0: the property object's ID and class.
  std::int32_t object = 0;
  std::string objectClass;
  st_Value value;
  bool hasValue = false;
};

class cl_SaveView {
 public:
  explicit cl_SaveView(st_SaveFile const& save, cl_Progress* progress = nullptr);

  st_SaveFile const& Save() const { return m_Save; }
  cl_RecordDecoder& Decoder() { return m_Decoder; }

  std::vector<st_NodeInfo> const& Nodes() const { return m_Nodes; }
  /// Index into Nodes() of the record at `record`, or -1.
  std::int32_t NodeOfRecord(std::int32_t record) const;
  /// Index into Nodes() of an object ID, or -1.
  std::int32_t NodeOfID(std::int32_t id) const;
  /// Longest path text Path gives.
  static constexpr std::size_t kMaxPathBytes = 256;
  /// The node's path: "\" for an unnamed node without parent, its name for a
  /// named one, else the parent's path, a backslash and the name. A path
  /// longer than kMaxPathBytes (a deep one, or one through a cycle) is cut at
  /// the front and starts with "...".
  std::string Path(std::int32_t node) const;
  /// The first node whose whole path is `path`, with or without its leading
  /// backslash, or -1. Each node costs at most the length of `path`.
  std::int32_t FindNode(std::string const& path) const;
  /// The property map of a holder record (its m_spOwnMap), 0 if none.
  std::int32_t MapOfRecord(std::int32_t record);
  /// Calls `visit` with each entry of the map with object ID `map`, in stored
  /// order, one at a time (a map may hold millions). Returns how many.
  std::size_t Properties(std::int32_t map, std::function<void(st_Property const&)> const& visit);
  /// How to name an object: its path for a node, else "class #id".
  std::string Label(std::int32_t id) const;

 private:
  /// The path of `node` when it is at most `maxBytes` long; else its last
  /// part, after a cut, and `cut` is set.
  std::string PathText(std::int32_t node, std::size_t maxBytes, bool& cut) const;

  st_SaveFile const& m_Save;
  cl_RecordDecoder m_Decoder;
  std::vector<st_NodeInfo> m_Nodes;
  std::vector<std::int32_t> m_NodeOfRecord;
};

/// Writes the text of a value as the text outputs show it, item by item for
/// a list. Bytes beyond `maxBytes` are left out (and counted).
void WriteValueText(std::ostream& out, st_SaveFile const& save, st_Value const& value,
                    std::size_t maxBytes);
/// The same as a string, for values of a size their own bytes give (not the
/// lists, which may be long).
std::string ValueText(st_SaveFile const& save, st_Value const& value, std::size_t maxBytes);
/// A text quoted with C-style escapes for control and non-ASCII bytes.
std::string QuoteText(std::string const& text);
std::string QuoteUnicode(std::u16string const& text);
/// Hex digits of `size` bytes from `data`, at most `maxBytes` of them, with
/// the rest counted ("... 12 more bytes").
std::string HexText(std::uint8_t const* data, std::size_t size, std::size_t maxBytes);

}  // namespace orvan::save
