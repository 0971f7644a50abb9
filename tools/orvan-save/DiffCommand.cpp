// orvan-save diff: the structural differences of two saves.
//
// Not a byte comparison: object IDs, table orders and record positions may
// differ between two saves of the same graph. Core nodes are matched by their
// paths (the k-th node of a path with the k-th), every other object by its
// place among the records of its class, and references are compared by what
// they lead to (a path, or a class and place), never by their IDs.
#include "Commands.h"
#include "SaveView.h"

#include <map>
#include <set>

namespace orvan::save {

namespace {

constexpr std::size_t kBytesShown = 32;

// One save together with what is needed to name its objects without their IDs: the view for paths
// and, for each record, its place among the records of its class.
class cl_Side {
 public:
  // Counts per class in record order: records of classes X, Y, X get the places 0, 0, 1.
  explicit cl_Side(st_SaveFile const& save) : view(save), m_Ordinal(save.records.size(), 0) {
    std::map<std::string, std::size_t> perClass;
    for (std::size_t i = 0; i < save.records.size(); ++i)
      m_Ordinal[i] = perClass[save.RecordClassName(save.records[i])]++;
  }

  /// What a reference leads to, the same in both saves for the same object.
  std::string Target(std::int32_t id) const {
    // ID 0 is the null reference. An ID without a record gives the same text in either save,
    // whatever its number, so two such references compare equal.
    if (id == 0) return "null";
    st_SaveFile const& save = view.Save();
    std::int32_t const index = save.FindRecord(id);
    if (index < 0) return "(missing object)";
    // The path is preferred because it stays the same when records are stored in another order;
    // the class and place serve only objects that are not nodes.
    std::int32_t const node = view.NodeOfRecord(index);
    if (node >= 0) return view.Path(node);
    return save.RecordClassName(save.records[static_cast<std::size_t>(index)]) + "[" +
           std::to_string(m_Ordinal[static_cast<std::size_t>(index)]) + "]";
  }

  /// The text of a value that is not a list or struct, with a reference by
  /// its Target.
  std::string ScalarText(st_Value const& value) const {
    // The integer of a link is an object ID, which may differ between saves of the same graph, so
    // it must not be printed or compared as a number.
    if (value.type == st_Value::en_Type::Link)
      return Target(static_cast<std::int32_t>(value.integer));
    return ValueText(view.Save(), value, kBytesShown);
  }

  /// Writes a value's text with references by Target, a list item by item.
  void Write(std::ostream& out, st_Value const& value) const {
    // Containers recurse through this method down to the scalars: a list reads as "[1, 2]", a
    // struct as "{x: 1, y: 2}". Items go straight to the stream, so a long list is never held as
    // one string.
    if (!IsContainer(value)) {
      out << ScalarText(value);
      return;
    }
    bool const list = value.type == st_Value::en_Type::List;
    out << (list ? '[' : '{');
    cl_Items items(view.Save(), value);
    bool first = true;
    while (st_Value const* item = items.Next()) {
      if (!first) out << ", ";
      first = false;
      if (!list) out << item->name << ": ";
      Write(out, *item);
    }
    out << (list ? ']' : '}');
  }

  static bool IsContainer(st_Value const& value) {
    return value.type == st_Value::en_Type::List || value.type == st_Value::en_Type::Struct;
  }

  /// Whether two values read the same, references by what they lead to;
  /// lists are walked side by side, never written out whole.
  static bool Same(cl_Side const& a, st_Value const& va, cl_Side const& b, st_Value const& vb) {
    // A container never equals a scalar. Two scalars are equal when their texts are, so links
    // compare by target here too.
    if (IsContainer(va) != IsContainer(vb)) return false;
    if (!IsContainer(va)) return a.ScalarText(va) == b.ScalarText(vb);
    // Tells a list from a struct and settles unequal lengths before any item is read.
    if (va.type != vb.type || va.Count() != vb.Count()) return false;
    cl_Items itemsA(a.view.Save(), va);
    cl_Items itemsB(b.view.Save(), vb);
    for (;;) {
      st_Value const* itemA = itemsA.Next();
      st_Value const* itemB = itemsB.Next();
      // Both walkers advance in step; the values are equal only if they also end on the same step.
      if (!itemA || !itemB) return !itemA && !itemB;
      // Members are matched by position, so the same members in another order count as a
      // difference. List items are compared without their names.
      if (va.type == st_Value::en_Type::Struct && itemA->name != itemB->name) return false;
      // Items are read into the walkers' own storage: a nested list is
      // walked with walkers of its own.
      if (!Same(a, *itemA, b, *itemB)) return false;
    }
  }

  // Mutable so that const methods such as Target and Write can use the view as a non-const object.
  mutable cl_SaveView view;

 private:
  // Indexed like `save.records`.
  std::vector<std::size_t> m_Ordinal;
};

// Compares the two sides section by section and writes each difference as it is found: "-" for
// what only A has, "+" for what only B has, "~" for a change from A to B. Every method that writes
// a difference also raises m_Count, which RunDiff turns into the exit status; a line written
// without counting could end in "no structural differences".
class cl_Diff {
 public:
  cl_Diff(cl_Side& a, cl_Side& b, std::ostream& out) : m_A(a), m_B(b), m_Out(out) {}

  std::size_t Run() {
    Header();
    Classes();
    Versioning();
    Nodes();
    Objects();
    TopLevel();
    return m_Count;
  }

 private:
  void Line(std::string const& text) {
    m_Out << text << '\n';
    ++m_Count;
  }
  // For short texts, compared in the very form in which they are shown.
  void Changed(std::string const& what, std::string const& a, std::string const& b) {
    if (a != b) Line("~ " + what + ": " + a + " -> " + b);
  }

  /// What a difference line shows of one side: a value, or a text as it is.
  struct st_Shown {
    // Compared as well as shown: the type or class of a property with a space after it, or the
    // whole text when there is no value.
    std::string prefix;
    // Meaningful only when `hasValue` is set.
    st_Value value;
    bool hasValue = false;
  };
  // The prefix is compared first, so a property whose type changed is reported even if its value
  // reads the same.
  static bool Same(cl_Side const& a, st_Shown const& sa, cl_Side const& b, st_Shown const& sb) {
    return sa.prefix == sb.prefix && sa.hasValue == sb.hasValue &&
           (!sa.hasValue || cl_Side::Same(a, sa.value, b, sb.value));
  }
  void Write(cl_Side const& side, st_Shown const& shown) {
    m_Out << shown.prefix;
    if (shown.hasValue) side.Write(m_Out, shown.value);
  }
  // Writes to the stream piece by piece instead of building a string for Line, since a value may
  // be a long list; hence it counts the difference itself.
  void Changed(std::string const& what, st_Shown const& a, st_Shown const& b) {
    if (Same(m_A, a, m_B, b)) return;
    m_Out << "~ " << what << ": ";
    Write(m_A, a);
    m_Out << " -> ";
    Write(m_B, b);
    m_Out << '\n';
    ++m_Count;
  }
  // `side` must be the save that `shown` came from, because references in the value are resolved
  // there.
  void Only(char sign, std::string const& what, cl_Side const& side, st_Shown const& shown) {
    m_Out << sign << ' ' << what << " = ";
    Write(side, shown);
    m_Out << '\n';
    ++m_Count;
  }

  void Header() {
    st_SaveFile const& a = m_A.view.Save();
    st_SaveFile const& b = m_B.view.Save();
    auto const names = [](std::uint32_t flags) {
      std::string text;
      for (std::string const& name : HeaderFlagNames(flags))
        text += (text.empty() ? "" : " ") + name;
      return text.empty() ? std::string("none") : text;
    };
    Changed("header flags", names(a.flags), names(b.flags));
    Changed("format version", std::to_string(a.formatVersion), std::to_string(b.formatVersion));
    // The range is copied before `hasMetaData` is consulted, so position and size must lie within
    // `file` even for a save without metadata.
    std::string const metaA(
        a.file.begin() + static_cast<std::ptrdiff_t>(a.metaDataPosition),
        a.file.begin() + static_cast<std::ptrdiff_t>(a.metaDataPosition + a.metaDataSize));
    std::string const metaB(
        b.file.begin() + static_cast<std::ptrdiff_t>(b.metaDataPosition),
        b.file.begin() + static_cast<std::ptrdiff_t>(b.metaDataPosition + b.metaDataSize));
    Changed("metadata", a.hasMetaData ? QuoteText(metaA) : "none",
            b.hasMetaData ? QuoteText(metaB) : "none");
  }

  // A class without a name is listed by its registration ID. The set drops duplicates and the
  // table order, neither of which is a difference.
  static std::set<std::string> ClassNames(st_SaveFile const& save) {
    std::set<std::string> names;
    for (st_Class const& entry : save.classes) {
      names.insert(entry.name.empty() ? "registration ID " + std::to_string(entry.registrationID)
                                      : entry.name);
    }
    return names;
  }

  void Classes() {
    std::set<std::string> const a = ClassNames(m_A.view.Save());
    std::set<std::string> const b = ClassNames(m_B.view.Save());
    for (std::string const& name : a) {
      if (!b.count(name)) Line("- class " + name);
    }
    for (std::string const& name : b) {
      if (!a.count(name)) Line("+ class " + name);
    }
  }

  // Gives text such as "[x (4), y (varying)]", where a negative size means varying. Members keep
  // their stored order, so a reordering shows up as a change.
  static std::string Members(st_VersionEntry const& entry) {
    std::string text;
    for (st_Member const& member : entry.members) {
      text += (text.empty() ? "" : ", ") + member.name + " (" +
              (member.size < 0 ? std::string("varying") : std::to_string(member.size)) + ")";
    }
    return "[" + text + "]";
  }

  void Versioning() {
    st_SaveFile const& a = m_A.view.Save();
    st_SaveFile const& b = m_B.view.Save();
    for (st_VersionEntry const& entry : a.versioning) {
      std::int32_t const other = b.FindVersioning(entry.name);
      if (other < 0) {
        // Reported only while B has versioning at all; otherwise every entry of A would give a
        // line of its own. The loop over B below applies the same rule the other way round.
        if (b.Versioning()) Line("- versioning " + entry.name);
        continue;
      }
      st_VersionEntry const& theirs = b.versioning[static_cast<std::size_t>(other)];
      Changed("version of " + entry.name, std::to_string(entry.version),
              std::to_string(theirs.version));
      Changed("members of " + entry.name, Members(entry), Members(theirs));
    }
    // Entries present in both were compared above, so this pass only looks for those that A lacks.
    for (st_VersionEntry const& entry : b.versioning) {
      if (a.Versioning() && a.FindVersioning(entry.name) < 0) Line("+ versioning " + entry.name);
    }
  }

  // Property maps by name (the first entry of a name), each with its type
  // and value. A map holds each name once but may store it millions of times.
  static std::map<std::string, st_Shown> PropertiesByName(cl_Side& side, std::int32_t map) {
    std::map<std::string, st_Shown> shown;
    side.view.Properties(map, [&shown](st_Property const& property) {
      std::string const name = property.named ? property.name : "(unnamed)";
      // Later entries of a name are dropped here, which bounds the map by the number of distinct
      // names. Unnamed properties share the key "(unnamed)", so only the first of them is kept.
      if (shown.count(name)) return;
      st_Shown& entry = shown[name];
      entry.prefix = (property.object ? property.objectClass : property.type) + " ";
      if (property.hasValue) {
        entry.value = property.value;
        entry.hasValue = true;
      } else {
        // Stands for a value that is not available; two such properties of the same type compare
        // equal.
        entry.prefix += "?";
      }
    });
    return shown;
  }

  // `where` and the name are joined without a separator, so callers pass `where` with a space at
  // its end. The first loop handles names of A, shared or not; the second only those that B adds.
  void CompareShown(std::string const& where, std::map<std::string, st_Shown> const& a,
                    std::map<std::string, st_Shown> const& b) {
    for (auto const& [name, shown] : a) {
      auto const other = b.find(name);
      if (other == b.end()) {
        Only('-', where + name, m_A, shown);
      } else {
        Changed(where + name, shown, other->second);
      }
    }
    for (auto const& [name, shown] : b) {
      if (!a.count(name)) Only('+', where + name, m_B, shown);
    }
  }

  // `mapA` and `mapB` are object IDs, whereas CompareFields takes record indexes. Both are
  // std::int32_t, so the compiler does not notice a mix-up.
  void CompareProperties(std::string const& where, std::int32_t mapA, std::int32_t mapB) {
    CompareShown(where + " property ", PropertiesByName(m_A, mapA), PropertiesByName(m_B, mapB));
  }

  // The decoded fields of a record other than those compared on their own.
  static std::map<std::string, st_Shown> Fields(cl_Side& side, std::int32_t record, bool node) {
    std::map<std::string, st_Shown> fields;
    st_SaveFile const& save = side.view.Save();
    st_Decoded const decoded =
        side.view.Decoder().Decode(save.records[static_cast<std::size_t>(record)]);
    for (st_Value const& field : decoded.fields) {
      // The property map is compared by name in CompareProperties; as a field it would only be a
      // reference to the map object.
      if (field.name == "m_spOwnMap") continue;
      // Nodes compares children and links itself and has already matched the nodes by path. Fields
      // of these names that carry an owner are still compared.
      if (node && field.owner.empty() &&
          (field.name == "name" || field.name == "children" || field.name == "links"))
        continue;
      // The owner keeps fields of the same name apart, as in "Owner::field" beside a plain
      // "field".
      std::string const key =
          field.owner.empty() ? field.name : std::string(field.owner) + "::" + field.name;
      st_Shown& shown = fields[key];
      shown.value = field;
      shown.hasValue = true;
    }
    // Bytes the decoder left over are shown as hex in the prefix, with no value; `rawPosition`
    // counts from StreamData().
    if (decoded.rawSize > 0) {
      fields["(raw bytes)"].prefix =
          HexText(save.StreamData() + decoded.rawPosition, decoded.rawSize, kBytesShown);
    }
    return fields;
  }

  void CompareFields(std::string const& where, std::int32_t a, std::int32_t b, bool node) {
    CompareShown(where + " ", Fields(m_A, a, node), Fields(m_B, b, node));
  }

  // Several nodes may share a path. Their indexes are appended in ascending order, which gives the
  // k-th node of a path its meaning in Nodes.
  static std::map<std::string, std::vector<std::int32_t>> NodesByPath(cl_Side& side) {
    std::map<std::string, std::vector<std::int32_t>> byPath;
    for (std::size_t n = 0; n < side.view.Nodes().size(); ++n)
      byPath[side.view.Path(static_cast<std::int32_t>(n))].push_back(static_cast<std::int32_t>(n));
    return byPath;
  }

  void WriteTargets(cl_Side const& side, st_Slots const& slots) {
    m_Out << '[';
    for (std::size_t k = 0; k < slots.count; ++k) {
      if (k) m_Out << ", ";
      m_Out << side.Target(slots.At(side.view.Save(), k));
    }
    m_Out << ']';
  }

  // Slots compared by what they lead to, one pair at a time.
  void ChangedSlots(std::string const& what, st_Slots const& a, st_Slots const& b) {
    // Unequal counts settle the matter at once and keep `k` in range for both sides in the loop,
    // which stops at the first pair that differs. Order matters: the same targets in other slots
    // are a change.
    bool same = a.count == b.count;
    for (std::size_t k = 0; same && k < a.count; ++k) {
      same = m_A.Target(a.At(m_A.view.Save(), k)) == m_B.Target(b.At(m_B.view.Save(), k));
    }
    if (same) return;
    m_Out << "~ " << what << ": ";
    WriteTargets(m_A, a);
    m_Out << " -> ";
    WriteTargets(m_B, b);
    m_Out << '\n';
    ++m_Count;
  }

  void Nodes() {
    auto const a = NodesByPath(m_A);
    auto const b = NodesByPath(m_B);
    for (auto const& [path, nodes] : a) {
      auto const other = b.find(path);
      // With three nodes of a path in A and two in B, `matched` is 2: the pairs 0 and 1 are
      // compared and the third is reported as "- node". A path that B lacks gives 0, so `other` is
      // not dereferenced in the loops below.
      std::size_t const matched =
          other == b.end() ? 0 : std::min(nodes.size(), other->second.size());
      for (std::size_t k = matched; k < nodes.size(); ++k) Line("- node " + path);
      for (std::size_t k = 0; k < matched; ++k) {
        st_NodeInfo const& na = m_A.view.Nodes()[static_cast<std::size_t>(nodes[k])];
        st_NodeInfo const& nb = m_B.view.Nodes()[static_cast<std::size_t>(other->second[k])];
        std::string const where = "node " + path;
        std::string const classA = m_A.view.Save().RecordClassName(
            m_A.view.Save().records[static_cast<std::size_t>(na.record)]);
        std::string const classB = m_B.view.Save().RecordClassName(
            m_B.view.Save().records[static_cast<std::size_t>(nb.record)]);
        // The class is not part of the match, so a node replaced by one of another class at the
        // same path appears as a change, not as a removal and an addition.
        Changed(where + " class", classA, classB);
        ChangedSlots(where + " children", na.children, nb.children);
        ChangedSlots(where + " links", na.links, nb.links);
        CompareProperties(where, na.map, nb.map);
        CompareFields(where, na.record, nb.record, true);
      }
    }
    // Reports only the surplus of B; the matched pairs were compared in the first pass.
    for (auto const& [path, nodes] : b) {
      auto const other = a.find(path);
      std::size_t const matched =
          other == a.end() ? 0 : std::min(nodes.size(), other->second.size());
      for (std::size_t k = matched; k < nodes.size(); ++k) Line("+ node " + path);
    }
  }

  // Objects that are not nodes nor parts of a property map, by class.
  static std::map<std::string, std::vector<std::int32_t>> FreeObjects(cl_Side& side) {
    st_SaveFile const& save = side.view.Save();
    // Record indexes of the property maps, their identifiers and their object values. These are
    // left out of the object lists because CompareProperties already covers them by name.
    std::set<std::int32_t> parts;
    for (std::size_t i = 0; i < save.records.size(); ++i) {
      if (save.RecordClassName(save.records[i]) != "cl_PropertyMap") continue;
      parts.insert(static_cast<std::int32_t>(i));
      side.view.Properties(save.records[i].id, [&](st_Property const& property) {
        // FindRecord gives a negative index for an ID without a record; in the set it matches no
        // record and changes nothing.
        parts.insert(save.FindRecord(property.identifier));
        if (property.object) parts.insert(save.FindRecord(property.object));
      });
    }
    std::map<std::string, std::vector<std::int32_t>> byClass;
    // Needs a second pass: a part may be stored before the map that refers to it, so `parts` must
    // be complete before any record is sorted in.
    for (std::size_t i = 0; i < save.records.size(); ++i) {
      auto const index = static_cast<std::int32_t>(i);
      if (side.view.NodeOfRecord(index) >= 0 || parts.count(index)) continue;
      byClass[save.RecordClassName(save.records[i])].push_back(index);
    }
    return byClass;
  }

  // Works like Nodes, with the class name in place of the path: the k-th free object of a class in
  // A is compared with the k-th in B. Removing one from the middle therefore shows as changes in
  // those after it and one "- object" at the end.
  void Objects() {
    auto const a = FreeObjects(m_A);
    auto const b = FreeObjects(m_B);
    for (auto const& [name, records] : a) {
      auto const other = b.find(name);
      std::size_t const matched =
          other == b.end() ? 0 : std::min(records.size(), other->second.size());
      for (std::size_t k = matched; k < records.size(); ++k)
        Line("- object " + name + "[" + std::to_string(k) + "]");
      for (std::size_t k = 0; k < matched; ++k) {
        std::string const where = "object " + name + "[" + std::to_string(k) + "]";
        // Passing false keeps fields called name, children or links in the comparison, since for
        // these objects nothing else compares them.
        CompareFields(where, records[k], other->second[k], false);
        CompareProperties(where, m_A.view.MapOfRecord(records[k]),
                          m_B.view.MapOfRecord(other->second[k]));
      }
    }
    for (auto const& [name, records] : b) {
      auto const other = a.find(name);
      std::size_t const matched =
          other == a.end() ? 0 : std::min(records.size(), other->second.size());
      for (std::size_t k = matched; k < records.size(); ++k)
        Line("+ object " + name + "[" + std::to_string(k) + "]");
    }
  }

  // Compares the lists as joined text of targets, so their order counts: "[a, b]" against "[b, a]"
  // is a difference, while changed IDs alone are not.
  void TopLevel() {
    std::vector<std::string> a;
    std::vector<std::string> b;
    for (std::int32_t id : m_A.view.Save().topLevel) a.push_back(m_A.Target(id));
    for (std::int32_t id : m_B.view.Save().topLevel) b.push_back(m_B.Target(id));
    auto const join = [](std::vector<std::string> const& items) {
      std::string text;
      for (std::string const& item : items) text += (text.empty() ? "" : ", ") + item;
      return "[" + text + "]";
    };
    Changed("top level", join(a), join(b));
  }

  cl_Side& m_A;
  cl_Side& m_B;
  std::ostream& m_Out;
  // Differences written so far, one for each output line.
  std::size_t m_Count = 0;
};

}  // namespace

// Exits with kExitUsage when a save cannot be opened. Damage does not stop the comparison:
// problems are reported first, then whatever could be read is compared.
int RunDiff(std::vector<std::string> const& args, st_Context& context) {
  st_Arguments parsed;
  if (int status = 0;
      !StartCommand(args, {"diff", {}, {}, 2, "two files A and B"}, parsed, status, context))
    return status;
  st_SaveFile a;
  st_SaveFile b;
  // Stops at the first save that fails to open, so B is not tried after A has failed.
  if (!OpenForCommand(parsed.files[0], context, a) || !OpenForCommand(parsed.files[1], context, b))
    return kExitUsage;
  // Both calls are made before their results are combined; inside the `||` of the return, damage
  // in A would suppress the report on B.
  bool const damagedA = ReportProblems(a, context);
  bool const damagedB = ReportProblems(b, context);
  cl_Side sideA(a);
  cl_Side sideB(b);
  std::size_t const differences = cl_Diff(sideA, sideB, context.out).Run();
  // Appears for damaged saves too, when what was read agrees; the status is still kExitDamaged
  // then.
  if (differences == 0) context.out << "no structural differences\n";
  return differences > 0 || damagedA || damagedB ? kExitDamaged : kExitOK;
}

}  // namespace orvan::save
