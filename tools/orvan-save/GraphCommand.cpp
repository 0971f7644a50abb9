// orvan-save graph: the object graph of a save, as a listing or as Graphviz DOT.
//
// Objects are the records; children and links of core nodes and every other
// reference a record stores are the edges. The walk is breadth-first with an
// explicit queue, so neither the depth of a tree nor a cycle of references
// can make it recurse or loop.
#include "Commands.h"
#include "SaveView.h"

#include <string>
#include <vector>

namespace orvan::save {

namespace {

// Child and Link edges come from a core node's own lists and carry no label; a Reference comes
// from a decoded field and is labelled with a field name. The kind sets the line style in DOT, and
// under --root it decides which edges the walk follows.
enum class en_Edge : std::uint8_t { Child, Link, Reference };

// These classes are left out unless --all is given. RunGraph also hides the records that a
// property map refers to, whatever their class.
bool HiddenByDefault(std::string const& className) {
  return className == "cl_PropertyMap" || className == "cl_PropertyID";
}

// Calls `visit(to, kind, label)` with every reference a record stores that
// leads to a record, `to` its index. Nothing is collected: a record may
// store millions, and the walk and the output each ask again.
template <class Visit>
void EdgesOf(cl_SaveView& view, std::int32_t index, Visit const& visit) {
  st_SaveFile const& save = view.Save();
  auto const add = [&](std::int64_t id, en_Edge kind, std::string const& label) {
    if (id == 0) return;
    std::int32_t const to = save.FindRecord(static_cast<std::int32_t>(id));
    if (to >= 0) visit(to, kind, label);
  };
  static std::string const kNoLabel;
  static std::string const kMapLabel = "m_spOwnMap";
  std::int32_t const node = view.NodeOfRecord(index);
  if (node >= 0) {
    st_NodeInfo const& info = view.Nodes()[static_cast<std::size_t>(node)];
    for (std::size_t k = 0; k < info.children.count; ++k)
      add(info.children.At(save, k), en_Edge::Child, kNoLabel);
    for (std::size_t k = 0; k < info.links.count; ++k)
      add(info.links.At(save, k), en_Edge::Link, kNoLabel);
    if (info.onlyMapBesideSlots) {
      add(info.map, en_Edge::Reference, kMapLabel);
      return;
    }
  }
  st_Decoded const decoded = view.Decoder().Decode(save.records[static_cast<std::size_t>(index)]);
  for (st_Value const& field : decoded.fields) {
    if (node >= 0 && (field.name == "children" || field.name == "links") && field.owner.empty())
      continue;
    if (field.type == st_Value::en_Type::Link) add(field.integer, en_Edge::Reference, field.name);
    if (field.type != st_Value::en_Type::List && field.type != st_Value::en_Type::Struct) continue;
    cl_Items items(save, field);
    while (st_Value const* item = items.Next()) {
      if (item->type == st_Value::en_Type::Link) add(item->integer, en_Edge::Reference, field.name);
      if (item->type != st_Value::en_Type::List && item->type != st_Value::en_Type::Struct)
        continue;
      cl_Items inner(save, *item);
      while (st_Value const* value = inner.Next()) {
        if (value->type == st_Value::en_Type::Link)
          add(value->integer, en_Edge::Reference, value->name);
      }
    }
  }
}

// Backslashes are doubled because DOT reads them as escapes and node paths contain them: the path
// \A\B is written as "\\A\\B". Control characters become spaces, which keeps a label on one line;
// bytes from 0x80 up pass unchanged.
std::string DotQuote(std::string const& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// What the command line asks of the graph.
struct st_GraphOptions {
  bool all = false;
  bool dot = false;
  /// --root: the walk starts at this node and follows children only.
  bool subtree = false;
  std::string root;
  /// --depth given: the walk starts at the top-level objects only.
  bool depthGiven = false;
  std::size_t depthLimit = static_cast<std::size_t>(-1);
};

// One run of the command: which records are shown, the walk, and its output.
class cl_Graph {
 public:
  cl_Graph(cl_SaveView& view, st_GraphOptions const& options)
      : m_View(view),
        m_Save(view.Save()),
        m_Options(options),
        m_Count(m_Save.records.size()),
        m_MapProperty(m_Count, false),
        m_Depth(m_Count, kUnreached),
        m_Expanded(m_Count, false) {}

  /// False after reporting a --root that names no node.
  bool Run(st_Context& context) {
    MarkMapProperties();
    std::vector<std::int32_t> roots;
    if (!FindRoots(roots, context)) return false;
    Walk(roots);
    if (m_Options.dot) {
      WriteDot(context.out);
    } else {
      WriteListing(context.out);
    }
    return true;
  }

 private:
  static constexpr std::size_t kUnreached = static_cast<std::size_t>(-1);

  // Records that map entries name as their properties are part of the map.
  void MarkMapProperties() {
    if (m_Options.all) return;
    for (std::size_t i = 0; i < m_Count; ++i) {
      if (m_Save.StoredClassName(m_Save.records[i]) != "cl_PropertyMap") continue;
      EdgesOf(m_View, static_cast<std::int32_t>(i),
              [&](std::int32_t to, en_Edge, std::string const&) {
                m_MapProperty[static_cast<std::size_t>(to)] = true;
              });
    }
  }

  bool Shown(std::int32_t index) const {
    auto const at = static_cast<std::size_t>(index);
    bool const hidden =
        !m_Options.all && HiddenByDefault(m_Save.StoredClassName(m_Save.records[at]));
    return !hidden && !m_MapProperty[at];
  }

  // An edge is drawn when it leads to an object shown, or with --all to one
  // the walk follows.
  bool Drawn(std::int32_t to, en_Edge kind) const {
    bool const follow = !m_Options.subtree || kind == en_Edge::Child;
    return Shown(to) || (m_Options.all && follow);
  }

  bool FindRoots(std::vector<std::int32_t>& roots, st_Context& context) const {
    if (m_Options.subtree) {
      // A path names a node with or without its leading backslash, as the
      // library's FindNode takes it.
      std::string path = m_Options.root;
      std::int32_t const node = m_View.FindNode(path);
      if (node < 0) {
        if (path.size() > 1 && path[0] == '\\') path.erase(0, 1);
        context.err << "orvan-save graph: " << m_Save.path << ": no core node has the path '"
                    << path << "'\n";
        return false;
      }
      roots.push_back(m_View.Nodes()[static_cast<std::size_t>(node)].record);
      return true;
    }
    for (std::int32_t id : m_Save.topLevel) {
      std::int32_t const index = m_Save.FindRecord(id);
      if (index >= 0) roots.push_back(index);
    }
    // Without a depth every record is drawn, reached or not.
    if (!m_Options.depthGiven) {
      for (std::size_t i = 0; i < m_Count; ++i) roots.push_back(static_cast<std::int32_t>(i));
    }
    return true;
  }

  // Breadth-first from the roots; depth counts the edges from a root. The
  // queue is a vector read from the front: every record enters it once.
  void Walk(std::vector<std::int32_t> const& roots) {
    std::vector<std::int32_t> queue;
    for (std::int32_t root : roots) {
      if (m_Depth[static_cast<std::size_t>(root)] != kUnreached) continue;
      m_Depth[static_cast<std::size_t>(root)] = 0;
      m_Order.push_back(root);
      queue.push_back(root);
    }
    for (std::size_t head = 0; head < queue.size(); ++head) {
      std::int32_t const at = queue[head];
      auto const here = static_cast<std::size_t>(at);
      if (m_Depth[here] >= m_Options.depthLimit) continue;
      m_Expanded[here] = true;
      EdgesOf(m_View, at, [&](std::int32_t to, en_Edge kind, std::string const&) {
        if (!Drawn(to, kind)) return;
        auto const there = static_cast<std::size_t>(to);
        if (m_Depth[there] != kUnreached) return;
        m_Depth[there] = m_Depth[here] + 1;
        m_Order.push_back(to);
        if (!m_Options.subtree || kind == en_Edge::Child) queue.push_back(to);
      });
    }
  }

  std::string Label(std::int32_t index) const {
    st_Record const& record = m_Save.records[static_cast<std::size_t>(index)];
    std::int32_t const node = m_View.NodeOfRecord(index);
    if (node >= 0) return m_View.Path(node);
    return m_Save.RecordClassName(record) + " #" + std::to_string(record.id);
  }

  // The expanded records come in `m_Order` as the walk took them: their
  // edges are asked for again in that order to be written.
  void WriteDot(std::ostream& out) const {
    out << "digraph save {\n";
    out << "  node [shape=box, fontname=\"monospace\"];\n";
    for (std::int32_t index : m_Order) {
      if (!Shown(index) && !m_Options.all) continue;
      st_Record const& record = m_Save.records[static_cast<std::size_t>(index)];
      out << "  n" << record.id << " [label=" << DotQuote(Label(index));
      if (m_View.NodeOfRecord(index) < 0) out << ", shape=ellipse";
      if (!m_Expanded[static_cast<std::size_t>(index)]) out << ", style=dashed";
      out << "];\n";
    }
    for (std::int32_t index : m_Order) {
      if (!m_Expanded[static_cast<std::size_t>(index)]) continue;
      std::int32_t const from = m_Save.records[static_cast<std::size_t>(index)].id;
      EdgesOf(m_View, index, [&](std::int32_t to, en_Edge kind, std::string const& name) {
        if (!Drawn(to, kind)) return;
        out << "  n" << from << " -> n" << m_Save.records[static_cast<std::size_t>(to)].id;
        if (kind == en_Edge::Link) out << " [style=dashed]";
        if (kind == en_Edge::Reference) out << " [style=dotted, label=" << DotQuote(name) << "]";
        out << ";\n";
      });
    }
    out << "}\n";
  }

  void WriteListing(std::ostream& out) const {
    for (std::int32_t index : m_Order) {
      st_Record const& record = m_Save.records[static_cast<std::size_t>(index)];
      out << '#' << record.id << ' ' << m_Save.RecordClassName(record);
      if (m_View.NodeOfRecord(index) >= 0) out << ' ' << Label(index);
      if (!m_Expanded[static_cast<std::size_t>(index)]) {
        out << " (not expanded)\n";
        continue;
      }
      out << '\n';
      EdgesOf(m_View, index, [&](std::int32_t to, en_Edge kind, std::string const& name) {
        if (!Drawn(to, kind)) return;
        out << "  "
            << (kind == en_Edge::Child  ? "child"
                : kind == en_Edge::Link ? "link"
                                        : name.c_str())
            << " -> " << Label(to) << '\n';
      });
    }
  }

  cl_SaveView& m_View;
  st_SaveFile const& m_Save;
  st_GraphOptions const& m_Options;
  std::size_t m_Count;
  std::vector<bool> m_MapProperty;
  std::vector<std::size_t> m_Depth;
  std::vector<bool> m_Expanded;
  std::vector<std::int32_t> m_Order;
};

}  // namespace

int RunGraph(std::vector<std::string> const& args, st_Context& context) {
  st_Arguments parsed;
  if (int status = 0;
      !StartCommand(args, {"graph", {"dot", "all"}, {"root", "depth"}}, parsed, status, context))
    return status;
  st_GraphOptions options;
  if (!CountOption(parsed, "graph", "depth", options.depthLimit, context)) return kExitUsage;
  options.depthGiven = parsed.Has("depth");
  options.all = parsed.Has("all");
  options.dot = parsed.Has("dot");
  options.subtree = parsed.Has("root");
  options.root = parsed.Value("root", "");
  st_SaveFile save;
  if (!OpenForCommand(parsed.files[0], context, save)) return kExitUsage;
  bool const damaged = ReportProblems(save, context);
  cl_SaveView view(save);
  if (!cl_Graph(view, options).Run(context)) return kExitUsage;
  return damaged ? kExitDamaged : kExitOK;
}

}  // namespace orvan::save
