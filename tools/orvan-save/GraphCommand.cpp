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

enum class en_Edge : std::uint8_t { Child, Link, Reference };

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
  if (int status = 0;
      !StartCommand(args, {"graph", {"dot", "all"}, {"root", "depth"}}, parsed, status, context))
    return status;
  std::size_t depthLimit = static_cast<std::size_t>(-1);
  if (!CountOption(parsed, "graph", "depth", depthLimit, context)) return kExitUsage;
  bool const all = parsed.Has("all");
  st_SaveFile save;
  if (!OpenForCommand(parsed.files[0], context, save)) return kExitUsage;
  bool const damaged = ReportProblems(save, context);
  cl_SaveView view(save);

  std::size_t const count = save.records.size();
  auto const hidden = [&](std::int32_t index) {
    return !all &&
           HiddenByDefault(save.StoredClassName(save.records[static_cast<std::size_t>(index)]));
  };
  // Records that map entries name as their properties are part of the map.
  std::vector<bool> mapProperty(count, false);
  if (!all) {
    for (std::size_t i = 0; i < count; ++i) {
      if (save.StoredClassName(save.records[i]) != "cl_PropertyMap") continue;
      EdgesOf(view, static_cast<std::int32_t>(i),
              [&](std::int32_t to, en_Edge, std::string const&) {
                mapProperty[static_cast<std::size_t>(to)] = true;
              });
    }
  }
  auto const shown = [&](std::int32_t index) {
    return !hidden(index) && !mapProperty[static_cast<std::size_t>(index)];
  };
  bool const subtree = parsed.Has("root");
  // An edge is drawn when it leads to an object shown, or with --all to one
  // the walk follows.
  auto const drawn = [&](std::int32_t to, en_Edge kind) {
    bool const follow = !subtree || kind == en_Edge::Child;
    return shown(to) || (all && follow);
  };

  std::vector<std::int32_t> roots;
  if (subtree) {
    // A path names a node with or without its leading backslash, as the
    // library's FindNode takes it.
    std::string path = parsed.Value("root", "");
    std::int32_t const node = view.FindNode(path);
    if (node < 0) {
      if (path.size() > 1 && path[0] == '\\') path.erase(0, 1);
      context.err << "orvan-save graph: " << save.path << ": no core node has the path '" << path
                  << "'\n";
      return kExitUsage;
    }
    roots.push_back(view.Nodes()[static_cast<std::size_t>(node)].record);
  } else {
    for (std::int32_t id : save.topLevel) {
      std::int32_t const index = save.FindRecord(id);
      if (index >= 0) roots.push_back(index);
    }
    // Without a depth every record is drawn, reached or not.
    if (!parsed.Has("depth")) {
      for (std::size_t i = 0; i < count; ++i) roots.push_back(static_cast<std::int32_t>(i));
    }
  }

  // Breadth-first from the roots; depth counts the edges from a root. The
  // queue is a vector read from the front: every record enters it once.
  constexpr std::size_t kUnreached = static_cast<std::size_t>(-1);
  std::vector<std::size_t> depth(count, kUnreached);
  std::vector<bool> expanded(count, false);
  std::vector<std::int32_t> order;
  std::vector<std::int32_t> queue;
  for (std::int32_t root : roots) {
    if (depth[static_cast<std::size_t>(root)] != kUnreached) continue;
    depth[static_cast<std::size_t>(root)] = 0;
    order.push_back(root);
    queue.push_back(root);
  }
  for (std::size_t head = 0; head < queue.size(); ++head) {
    std::int32_t const at = queue[head];
    auto const here = static_cast<std::size_t>(at);
    if (depth[here] >= depthLimit) continue;
    expanded[here] = true;
    EdgesOf(view, at, [&](std::int32_t to, en_Edge kind, std::string const&) {
      if (!drawn(to, kind)) return;
      auto const there = static_cast<std::size_t>(to);
      if (depth[there] != kUnreached) return;
      depth[there] = depth[here] + 1;
      order.push_back(to);
      if (!subtree || kind == en_Edge::Child) queue.push_back(to);
    });
  }
  // The expanded records come in `order` as the walk took them: their edges
  // are asked for again in that order to be written.
  std::vector<std::int32_t>().swap(queue);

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
      if (!expanded[static_cast<std::size_t>(index)]) out << ", style=dashed";
      out << "];\n";
    }
    for (std::int32_t index : order) {
      if (!expanded[static_cast<std::size_t>(index)]) continue;
      std::int32_t const from = save.records[static_cast<std::size_t>(index)].id;
      EdgesOf(view, index, [&](std::int32_t to, en_Edge kind, std::string const& name) {
        if (!drawn(to, kind)) return;
        out << "  n" << from << " -> n" << save.records[static_cast<std::size_t>(to)].id;
        if (kind == en_Edge::Link) out << " [style=dashed]";
        if (kind == en_Edge::Reference) out << " [style=dotted, label=" << DotQuote(name) << "]";
        out << ";\n";
      });
    }
    out << "}\n";
  } else {
    for (std::int32_t index : order) {
      st_Record const& record = save.records[static_cast<std::size_t>(index)];
      out << '#' << record.id << ' ' << save.RecordClassName(record);
      if (view.NodeOfRecord(index) >= 0) out << ' ' << label(index);
      if (!expanded[static_cast<std::size_t>(index)]) {
        out << " (not expanded)\n";
        continue;
      }
      out << '\n';
      EdgesOf(view, index, [&](std::int32_t to, en_Edge kind, std::string const& name) {
        if (!drawn(to, kind)) return;
        out << "  "
            << (kind == en_Edge::Child  ? "child"
                : kind == en_Edge::Link ? "link"
                                        : name.c_str())
            << " -> " << label(to) << '\n';
      });
    }
  }
  return damaged ? kExitDamaged : kExitOK;
}

}  // namespace orvan::save
