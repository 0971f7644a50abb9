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

// Passed to both ValueText and HexText. The two sides must use the same number, because their
// texts are compared with each other and not just printed.
constexpr std::size_t kBytesShown = 32;

// One of the two saves, with the means to describe its objects in words that do not depend on IDs.
// Text from one side can then be compared directly with text from the other.
class cl_Side {
 public:
  explicit cl_Side(st_SaveFile const& save) : view(save), m_Ordinal(save.records.size(), 0) {
    std::map<std::string, std::size_t> perClass;
    // Gives each record the number of earlier records of its class: classes X, Y, X get 0, 0, 1,
    // so the third record is called X[1].
    for (std::size_t i = 0; i < save.records.size(); ++i)
      m_Ordinal[i] = perClass[save.RecordClassName(save.records[i])]++;
  }

  /// What a reference leads to, the same in both saves for the same object.
  std::string Target(std::int32_t id) const {
    if (id == 0) return "null";
    st_SaveFile const& save = view.Save();
    std::int32_t const index = save.FindRecord(id);
    // A reference to an object that the save does not hold still gets a text, so it compares like
    // any other, and the negative index goes no further.
    if (index < 0) return "(missing object)";
    // A path is preferred to class and place because it does not shift when another object of the
    // same class is added ahead of it.
    std::int32_t const node = view.NodeOfRecord(index);
    if (node >= 0) return view.Path(node);
    return save.RecordClassName(save.records[static_cast<std::size_t>(index)]) + "[" +
           std::to_string(m_Ordinal[static_cast<std::size_t>(index)]) + "]";
  }

  /// A value's text with references by Target.
  std::string Text(st_Value const& value) const {
    // The raw number is an ID of this save and would differ between equal graphs.
    if (value.type == st_Value::en_Type::Link)
      return Target(static_cast<std::int32_t>(value.integer));
    // Lists and structs are put together here instead of by ValueText, so that links nested at any
    // depth also go through Target. A list of two null links becomes "[null, null]"; struct items
    // carry their names as well.
    if (value.type == st_Value::en_Type::List || value.type == st_Value::en_Type::Struct) {
      std::string out = value.type == st_Value::en_Type::List ? "[" : "{";
      for (std::size_t i = 0; i < value.items.size(); ++i) {
        if (i) out += ", ";
        if (value.type == st_Value::en_Type::Struct) out += value.items[i].name + ": ";
        out += Text(value.items[i]);
      }
      return out + (value.type == st_Value::en_Type::List ? "]" : "}");
    }
    return ValueText(view.Save(), value, kBytesShown);
  }

  // Mutable, so that the const methods Target and Text have a non-const view to call.
  mutable cl_SaveView view;

 private:
  // Runs parallel to the save's records and is indexed by record index, not by object ID.
  std::vector<std::size_t> m_Ordinal;
};

// Compares the saves section by section, turning each part into text through its own side and
// comparing the texts. A line starts with "-" for what only A has, "+" for what only B has and "~"
// for what both have with different content. All output passes through Line, which also counts, so
// a count of zero means that nothing was written.
class cl_Diff {
 public:
  cl_Diff(cl_Side& a, cl_Side& b, std::ostream& out) : m_A(a), m_B(b), m_Out(out) {}

  // The order of the calls sets the order of the output. The count is not reset, so one object
  // serves for one run.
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
  // Equal texts write nothing and count nothing, so callers can pass every pair without comparing
  // first.
  void Changed(std::string const& what, std::string const& a, std::string const& b) {
    if (a != b) Line("~ " + what + ": " + a + " -> " + b);
  }

  void Header() {
    st_SaveFile const& a = m_A.view.Save();
    st_SaveFile const& b = m_B.view.Save();
    // Joins the flag names with spaces; when HeaderFlagNames gives no name, the text is "none", so
    // the line never has an empty side.
    auto const names = [](std::uint32_t flags) {
      std::string text;
      for (std::string const& name : HeaderFlagNames(flags))
        text += (text.empty() ? "" : " ") + name;
      return text.empty() ? std::string("none") : text;
    };
    Changed("header flags", names(a.flags), names(b.flags));
    Changed("format version", std::to_string(a.formatVersion), std::to_string(b.formatVersion));
    // Built from an iterator range, so zero bytes inside the metadata do not cut the text short.
    std::string const metaA(
        a.file.begin() + static_cast<std::ptrdiff_t>(a.metaDataPosition),
        a.file.begin() + static_cast<std::ptrdiff_t>(a.metaDataPosition + a.metaDataSize));
    std::string const metaB(
        b.file.begin() + static_cast<std::ptrdiff_t>(b.metaDataPosition),
        b.file.begin() + static_cast<std::ptrdiff_t>(b.metaDataPosition + b.metaDataSize));
    Changed("metadata", a.hasMetaData ? QuoteText(metaA) : "none",
            b.hasMetaData ? QuoteText(metaB) : "none");
  }

  // A set makes the order of the class table and repeated entries irrelevant. A class without a
  // name goes by its number, such as "registration ID 7".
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

  // Members stay in their stored order, so a mere reordering counts as a change. Sizes 4 and -1
  // give "[a (4), b (varying)]" for members a and b.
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
        // An entry counts as removed only if B has versioning at all; otherwise every entry of A
        // would be listed as a difference. The pass over B applies the same rule to A.
        if (b.Versioning()) Line("- versioning " + entry.name);
        continue;
      }
      st_VersionEntry const& theirs = b.versioning[static_cast<std::size_t>(other)];
      Changed("version of " + entry.name, std::to_string(entry.version),
              std::to_string(theirs.version));
      Changed("members of " + entry.name, Members(entry), Members(theirs));
    }
    // Entries found in both saves were compared above, so this pass looks just for those that A
    // lacks.
    for (st_VersionEntry const& entry : b.versioning) {
      if (a.Versioning() && a.FindVersioning(entry.name) < 0) Line("+ versioning " + entry.name);
    }
  }

  // Property maps by name, with values in the text form of their side.
  static std::map<std::string, std::string> PropertyTexts(cl_Side& side, std::int32_t map) {
    std::map<std::string, std::string> texts;
    for (st_Property const& property : side.view.Properties(map)) {
      std::string const name = property.named ? property.name : "(unnamed)";
      // The type is part of the text, so a changed type is reported even when the value reads the
      // same. For a property with an object, the object's class takes its place.
      std::string text = property.type + " ";
      if (property.object) text = property.objectClass + " ";
      // The value is formed by the side it belongs to, so links inside it become paths or places.
      // A property without a value shows "?".
      text += property.hasValue ? side.Text(property.value) : "?";
      texts.emplace(name, std::move(text));
    }
    return texts;
  }

  // The two map numbers belong to their own saves and are looked up there alone; they are not
  // compared with each other. Properties are paired by name, so their order in the maps has no
  // effect.
  void CompareProperties(std::string const& where, std::int32_t mapA, std::int32_t mapB) {
    std::map<std::string, std::string> const a = PropertyTexts(m_A, mapA);
    std::map<std::string, std::string> const b = PropertyTexts(m_B, mapB);
    for (auto const& [name, text] : a) {
      auto const other = b.find(name);
      if (other == b.end()) {
        Line("- " + where + " property " + name + " = " + text);
      } else {
        Changed(where + " property " + name, text, other->second);
      }
    }
    for (auto const& [name, text] : b) {
      if (!a.count(name)) Line("+ " + where + " property " + name + " = " + text);
    }
  }

  // The decoded fields of a record other than those compared on their own.
  std::map<std::string, std::string> FieldTexts(cl_Side& side, std::int32_t record, bool node) {
    std::map<std::string, std::string> texts;
    st_SaveFile const& save = side.view.Save();
    // Takes a record index, not an object ID, and decodes with the decoder of the side that owns
    // the record.
    st_Decoded const decoded =
        side.view.Decoder().Decode(save.records[static_cast<std::size_t>(record)]);
    for (st_Value const& field : decoded.fields) {
      // The link to the property map is left out because Nodes and Objects both call
      // CompareProperties on the map's contents next to CompareFields.
      if (field.name == "m_spOwnMap") continue;
      // A node's name is part of its path, and Nodes compares children and links itself. Only
      // fields without an owner are skipped; one of the same name that has an owner is still
      // compared.
      if (node && field.owner.empty() &&
          (field.name == "name" || field.name == "children" || field.name == "links"))
        continue;
      // The owner keeps fields of the same name apart: `size` with owner X becomes "X::size".
      std::string const key = field.owner.empty() ? field.name : field.owner + "::" + field.name;
      texts[key] = side.Text(field);
    }
    // Bytes that the decoder left raw take part as hex under a key of their own, so a record that
    // is not fully decoded can still show a difference.
    if (decoded.rawSize > 0) {
      texts["(raw bytes)"] =
          HexText(save.StreamData() + decoded.rawPosition, decoded.rawSize, kBytesShown);
    }
    return texts;
  }

  // Here `a` and `b` are record indexes, whereas CompareProperties takes the numbers of property
  // maps.
  void CompareFields(std::string const& where, std::int32_t a, std::int32_t b, bool node) {
    std::map<std::string, std::string> const fa = FieldTexts(m_A, a, node);
    std::map<std::string, std::string> const fb = FieldTexts(m_B, b, node);
    for (auto const& [name, text] : fa) {
      auto const other = fb.find(name);
      if (other == fb.end()) {
        Line("- " + where + " " + name + " = " + text);
      } else {
        Changed(where + " " + name, text, other->second);
      }
    }
    for (auto const& [name, text] : fb) {
      if (!fa.count(name)) Line("+ " + where + " " + name + " = " + text);
    }
  }

  // Several nodes may share a path. Their indexes are appended in node order, which is what makes
  // pairing the k-th with the k-th in Nodes repeatable.
  static std::map<std::string, std::vector<std::int32_t>> NodesByPath(cl_Side& side) {
    std::map<std::string, std::vector<std::int32_t>> byPath;
    for (std::size_t n = 0; n < side.view.Nodes().size(); ++n)
      byPath[side.view.Path(static_cast<std::int32_t>(n))].push_back(static_cast<std::int32_t>(n));
    return byPath;
  }

  // Keeps the order of the IDs, so children or links that merely changed places are reported.
  std::string Targets(cl_Side& side, std::vector<std::int32_t> const& ids) {
    std::string text;
    for (std::int32_t id : ids) text += (text.empty() ? "" : ", ") + side.Target(id);
    return "[" + text + "]";
  }

  void Nodes() {
    auto const a = NodesByPath(m_A);
    auto const b = NodesByPath(m_B);
    for (auto const& [path, nodes] : a) {
      auto const other = b.find(path);
      // With 3 nodes of a path in A and 2 in B, two pairs are compared and the third is written as
      // removed. A path missing from B gives 0, so the loop that uses `other` does not run. A node
      // whose path changed appears as one removed and one added.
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
        Changed(where + " class", classA, classB);
        Changed(where + " children", Targets(m_A, na.children), Targets(m_B, nb.children));
        Changed(where + " links", Targets(m_A, na.links), Targets(m_B, nb.links));
        CompareProperties(where, na.map, nb.map);
        CompareFields(where, na.record, nb.record, true);
      }
    }
    // The pairs were compared in the pass over A, so only B's surplus nodes are left to report.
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
    // Record indexes of the property maps and of the objects they are made of. CompareProperties
    // reports their contents under the object that owns the map, so listing them here would repeat
    // them.
    std::set<std::int32_t> parts;
    for (std::size_t i = 0; i < save.records.size(); ++i) {
      if (save.RecordClassName(save.records[i]) != "cl_PropertyMap") continue;
      parts.insert(static_cast<std::int32_t>(i));
      for (st_Property const& property : side.view.Properties(save.records[i].id)) {
        // FindRecord gives a negative number for an ID without a record; in the set it matches
        // nothing, because record indexes start at 0.
        parts.insert(save.FindRecord(property.identifier));
        if (property.object) parts.insert(save.FindRecord(property.object));
      }
    }
    std::map<std::string, std::vector<std::int32_t>> byClass;
    for (std::size_t i = 0; i < save.records.size(); ++i) {
      auto const index = static_cast<std::int32_t>(i);
      // Nodes have already been compared by path. What remains is grouped by class in record
      // order, which gives Objects its pairs.
      if (side.view.NodeOfRecord(index) >= 0 || parts.count(index)) continue;
      byClass[save.RecordClassName(save.records[i])].push_back(index);
    }
    return byClass;
  }

  void Objects() {
    auto const a = FreeObjects(m_A);
    auto const b = FreeObjects(m_B);
    for (auto const& [name, records] : a) {
      auto const other = b.find(name);
      // Pairs by position within the class, as Nodes does within a path: with 2 records in A and 3
      // in B, [0] and [1] are compared and the pass over B adds [2].
      std::size_t const matched =
          other == b.end() ? 0 : std::min(records.size(), other->second.size());
      for (std::size_t k = matched; k < records.size(); ++k)
        Line("- object " + name + "[" + std::to_string(k) + "]");
      for (std::size_t k = 0; k < matched; ++k) {
        std::string const where = "object " + name + "[" + std::to_string(k) + "]";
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

  // The whole list is compared as one text, so any number of changes in it, a new order included,
  // makes a single line.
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

  // References to the sides that RunDiff owns, which must outlive this object.
  cl_Side& m_A;
  cl_Side& m_B;
  std::ostream& m_Out;
  std::size_t m_Count = 0;
};

}  // namespace

int RunDiff(std::vector<std::string> const& args, st_Context& context) {
  st_Arguments parsed;
  if (!ParseArguments(args, "diff", {}, {}, parsed, context)) return kExitUsage;
  if (parsed.help) {
    context.out << HelpText("diff");
    return kExitOK;
  }
  if (parsed.files.size() != 2) {
    context.err << "orvan-save diff: expects two files A and B (see orvan-save diff --help)\n";
    return kExitUsage;
  }
  st_SaveFile a;
  st_SaveFile b;
  // If A cannot be opened, B is not tried; either failure is an I/O error, not a difference.
  if (!OpenForCommand(parsed.files[0], context, a) || !OpenForCommand(parsed.files[1], context, b))
    return kExitUsage;
  // Both results are stored before they are used: calling ReportProblems inside the final || would
  // skip B's messages whenever A is damaged. A damaged save is still compared as far as it was
  // read.
  bool const damagedA = ReportProblems(a, context);
  bool const damagedB = ReportProblems(b, context);
  cl_Side sideA(a);
  cl_Side sideB(b);
  std::size_t const differences = cl_Diff(sideA, sideB, context.out).Run();
  if (differences == 0) context.out << "no structural differences\n";
  // Damage alone is enough for kExitDamaged, so the output can say "no structural differences"
  // while the status is 1.
  return differences > 0 || damagedA || damagedB ? kExitDamaged : kExitOK;
}

}  // namespace orvan::save
