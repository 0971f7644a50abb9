// orvan-save graph: the object graph of a save, as a listing or as Graphviz DOT.
//
// Objects are the records; children and links of core nodes and every other
// reference a record stores are the edges. The walk is breadth-first with an
// explicit queue, so neither the depth of a tree nor a cycle of references
// can make it recurse or loop.
#include "Commands.h"
#include "SaveView.h"

#include <deque>

namespace orvan::save {

namespace {

// Child and Link edges come from a core node's own lists and carry no label; a Reference comes
// from a decoded field and is labelled with a field name. The kind sets the line style in DOT, and
// under --root it decides which edges the walk follows.
enum class en_Edge : std::uint8_t { Child, Link, Reference };

struct st_Edge {
  std::int32_t from;  ///< record index
  std::int32_t to;    ///< record index
  en_Edge kind;
  std::string label;
};

// These classes are left out unless --all is given. RunGraph also hides the records that a
// property map refers to, whatever their class.
bool HiddenByDefault(std::string const& className) {
  return className == "cl_PropertyMap" || className == "cl_PropertyID";
}

// Every reference a record stores, with the record indexes they lead to.
void EdgesOf(cl_SaveView& view, std::int32_t index, std::vector<st_Edge>& edges) {
  st_SaveFile const& save = view.Save();
  // Turns a stored id into a record index. Id 0 and ids that no record carries are dropped here,
  // so `to` in an edge is a valid index and callers use it on their per-record vectors without a
  // check.
  auto const add = [&](std::int32_t id, en_Edge kind, std::string label) {
    if (id == 0) return;
    std::int32_t const to = save.FindRecord(id);
    if (to >= 0) edges.push_back({index, to, kind, std::move(label)});
  };
  std::int32_t const node = view.NodeOfRecord(index);
  if (node >= 0) {
    st_NodeInfo const& info = view.Nodes()[static_cast<std::size_t>(node)];
    for (std::int32_t child : info.children) add(child, en_Edge::Child, "");
    for (std::int32_t link : info.links) add(link, en_Edge::Link, "");
  }
  st_Decoded const decoded = view.Decoder().Decode(save.records[static_cast<std::size_t>(index)]);
  for (st_Value const& field : decoded.fields) {
    // The node's own lists were added above as Child and Link edges, and taking these fields too
    // would draw each of them a second time. The empty owner is part of the test: a field of the
    // same name with an owner still counts as a reference.
    if (node >= 0 && (field.name == "children" || field.name == "links") && field.owner.empty())
      continue;
    if (field.type == st_Value::en_Type::Link) {
      add(static_cast<std::int32_t>(field.integer), en_Edge::Reference, field.name);
    }
    // Links are looked for in the field, in its items and in the items of those, and no deeper. An
    // item has the field's name as its label, while a link one level further in brings its own
    // name.
    for (st_Value const& item : field.items) {
      if (item.type == st_Value::en_Type::Link)
        add(static_cast<std::int32_t>(item.integer), en_Edge::Reference, field.name);
      for (st_Value const& inner : item.items) {
        if (inner.type == st_Value::en_Type::Link)
          add(static_cast<std::int32_t>(inner.integer), en_Edge::Reference, inner.name);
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

}  // namespace

int RunGraph(std::vector<std::string> const& args, st_Context& context) {
  st_Arguments parsed;
  if (!ParseArguments(args, "graph", {"dot", "all"}, {"root", "depth"}, parsed, context))
    return kExitUsage;
  if (parsed.help) {
    context.out << HelpText("graph");
    return kExitOK;
  }
  if (parsed.files.size() != 1) {
    context.err << "orvan-save graph: expects one FILE (see orvan-save graph --help)\n";
    return kExitUsage;
  }
  // The largest std::size_t stands for no limit, as no walk gets that deep. ParseCount replaces it
  // only when --depth was given.
  std::size_t depthLimit = static_cast<std::size_t>(-1);
  if (parsed.Has("depth") && !ParseCount(parsed.Value("depth", ""), depthLimit)) {
    context.err << "orvan-save graph: --depth takes a whole number\n";
    return kExitUsage;
  }
  bool const all = parsed.Has("all");
  st_SaveFile save;
  if (!OpenForCommand(parsed.files[0], context, save)) return kExitUsage;
  // Damage does not stop the command: whatever records were read are still drawn, and the flag
  // only changes the exit code at the end.
  bool const damaged = ReportProblems(save, context);
  cl_SaveView view(save);

  std::size_t const count = save.records.size();
  auto const hidden = [&](std::int32_t index) {
    return !all &&
           HiddenByDefault(save.RecordClassName(save.records[static_cast<std::size_t>(index)]));
  };
  // Records that map entries name as their properties are part of the map.
  std::vector<bool> mapProperty(count, false);
  if (!all) {
    for (std::size_t i = 0; i < count; ++i) {
      if (save.RecordClassName(save.records[i]) != "cl_PropertyMap") continue;
      std::vector<st_Edge> edges;
      EdgesOf(view, static_cast<std::int32_t>(i), edges);
      // The mark follows the map's references, not class names, so it needs this pass over the
      // maps before `shown` can be asked about any record.
      for (st_Edge const& edge : edges) mapProperty[static_cast<std::size_t>(edge.to)] = true;
    }
  }
  auto const shown = [&](std::int32_t index) {
    return !hidden(index) && !mapProperty[static_cast<std::size_t>(index)];
  };

  std::vector<std::int32_t> roots;
  bool const subtree = parsed.Has("root");
  if (subtree) {
    // A path names a node with or without its leading backslash, as the
    // library's FindNode takes it.
    auto const plain = [](std::string path) {
      if (path.size() > 1 && path[0] == '\\') path.erase(0, 1);
      return path;
    };
    std::string const path = plain(parsed.Value("root", ""));
    // The first node with a matching path wins. Both sides lose one leading backslash before they
    // are compared, so \A\B and A\B find the same node, while a lone backslash is kept as it is.
    for (std::size_t n = 0; n < view.Nodes().size(); ++n) {
      if (plain(view.Path(static_cast<std::int32_t>(n))) == path) {
        roots.push_back(view.Nodes()[n].record);
        break;
      }
    }
    if (roots.empty()) {
      context.err << "orvan-save graph: " << save.path << ": no core node has the path '" << path
                  << "'\n";
      return kExitUsage;
    }
  } else {
    // Top-level entries go in first and so lead the output. An id without a record is passed over.
    for (std::int32_t id : save.topLevel) {
      std::int32_t const index = save.FindRecord(id);
      if (index >= 0) roots.push_back(index);
    }
    // Without a depth every record is drawn, reached or not.
    if (!parsed.Has("depth")) {
      // This adds the top-level records a second time; the depth test in the loop that fills the
      // queue skips the repeats.
      for (std::size_t i = 0; i < count; ++i) roots.push_back(static_cast<std::int32_t>(i));
    }
  }

  // Breadth-first from the roots; depth counts the edges from a root.
  std::vector<std::size_t> depth(count, static_cast<std::size_t>(-1));
  // In `depth` the largest value means not reached yet. `expanded` is kept apart from it, since a
  // record can be reached and listed without its own edges ever being gathered.
  std::vector<bool> expanded(count, false);
  std::vector<std::int32_t> order;
  std::vector<st_Edge> drawn;
  std::deque<std::int32_t> queue;
  for (std::int32_t root : roots) {
    // A root named twice is taken once, which keeps each record to a single entry in `order`.
    if (depth[static_cast<std::size_t>(root)] != static_cast<std::size_t>(-1)) continue;
    depth[static_cast<std::size_t>(root)] = 0;
    order.push_back(root);
    queue.push_back(root);
  }
  while (!queue.empty()) {
    std::int32_t const at = queue.front();
    queue.pop_front();
    auto const here = static_cast<std::size_t>(at);
    // A record at the limit stays in the listing but its edges are not read. With --depth 1 a root
    // (depth 0) is expanded, its targets get depth 1, and those are listed as not expanded;
    // --depth 0 gives the roots alone.
    if (depth[here] >= depthLimit) continue;
    expanded[here] = true;
    std::vector<st_Edge> edges;
    EdgesOf(view, at, edges);
    for (st_Edge const& edge : edges) {
      auto const to = static_cast<std::size_t>(edge.to);
      // Without --root every kind of edge is followed. With it only Child edges are, so a record
      // first met through a link or reference is listed without being queued.
      bool const follow = !subtree || edge.kind == en_Edge::Child;
      if (!shown(edge.to) && !(all && follow)) continue;
      // The edge is kept before the test for a reached target, so a cycle or a second way into a
      // record still shows as an edge although the record is listed once. That test is also what
      // makes the walk end.
      drawn.push_back(edge);
      if (depth[to] != static_cast<std::size_t>(-1)) continue;
      depth[to] = depth[here] + 1;
      order.push_back(edge.to);
      if (follow) {
        queue.push_back(edge.to);
      }
    }
  }

  // Core nodes are named by path. Other records have none, so class name and id are joined to tell
  // two records of one class apart.
  auto const label = [&](std::int32_t index) {
    st_Record const& record = save.records[static_cast<std::size_t>(index)];
    std::int32_t const node = view.NodeOfRecord(index);
    if (node >= 0) return view.Path(node);
    return save.RecordClassName(record) + " #" + std::to_string(record.id);
  };
  std::ostream& out = context.out;
  if (parsed.Has("dot")) {
    out << "digraph save {\n";
    out << "  node [shape=box, fontname=\"monospace\"];\n";
    for (std::int32_t index : order) {
      if (!shown(index) && !all) continue;
      st_Record const& record = save.records[static_cast<std::size_t>(index)];
      out << "  n" << record.id << " [label=" << DotQuote(label(index));
      if (view.NodeOfRecord(index) < 0) out << ", shape=ellipse";
      // Dashed marks a record whose own edges were not gathered, because of the depth limit or
      // because the walk did not follow the edge to it. It does not mean that the record has no
      // edges.
      if (!expanded[static_cast<std::size_t>(index)]) out << ", style=dashed";
      out << "];\n";
    }
    for (st_Edge const& edge : drawn) {
      // DOT names are built from record ids, not indexes, and must match the names given to the
      // nodes above, or Graphviz would create new, unlabelled nodes.
      out << "  n" << save.records[static_cast<std::size_t>(edge.from)].id << " -> n"
          << save.records[static_cast<std::size_t>(edge.to)].id;
      if (edge.kind == en_Edge::Link) out << " [style=dashed]";
      if (edge.kind == en_Edge::Reference)
        out << " [style=dotted, label=" << DotQuote(edge.label) << "]";
      out << ";\n";
    }
    out << "}\n";
  } else {
    // Edges are in the order of their sources: one pass lists them.
    std::size_t e = 0;
    // The lists hold pointers into `drawn`, so nothing may be added to `drawn` from here on: a
    // reallocation would leave them dangling.
    std::vector<std::vector<st_Edge const*>> bySource(count);
    for (; e < drawn.size(); ++e)
      bySource[static_cast<std::size_t>(drawn[e].from)].push_back(&drawn[e]);
    for (std::int32_t index : order) {
      st_Record const& record = save.records[static_cast<std::size_t>(index)];
      out << '#' << record.id << ' ' << save.RecordClassName(record);
      if (view.NodeOfRecord(index) >= 0) out << ' ' << label(index);
      if (!expanded[static_cast<std::size_t>(index)]) out << " (not expanded)";
      out << '\n';
      for (st_Edge const* edge : bySource[static_cast<std::size_t>(index)]) {
        out << "  "
            << (edge->kind == en_Edge::Child  ? "child"
                : edge->kind == en_Edge::Link ? "link"
                                              : edge->label.c_str())
            << " -> " << label(edge->to) << '\n';
      }
    }
  }
  return damaged ? kExitDamaged : kExitOK;
}

}  // namespace orvan::save
