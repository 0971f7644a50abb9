// Writes the seed corpus of the fuzzers, made by the library itself: saves of
// small and medium graphs under every combination of serialize flags, with
// and without metadata, the same graphs in the legacy layout, and texts for
// the string fuzzers.
//
//   orvan_fuzz_seeds DIR    writes DIR/saves/*, DIR/strings/*, DIR/tokens/*
#include "Core/Core.h"
#include "Core/CoreNode.h"
#include "Property/ScalarProperty.h"
#include "Records.h"
#include "SaveFile.h"
#include "fuzz_support.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace orvan::fuzz;
using namespace orvan::kernel;

using t_Roots = std::vector<cl_SmartPointer<cl_Serializeable>>;

// A path that cannot be opened leaves the stream in a failed state, so the write does nothing and
// the result is false. An empty vector is no failure: it gives an empty file.
bool Write(std::string const& path, std::vector<unsigned char> const& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<char const*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return out.good();
}

// One holder of every property class, nothing else.
t_Roots SmallGraph() {
  auto* holder = new tFuzzHolder;
  holder->Fill(1);
  return {cl_SmartPointer<cl_Serializeable>(holder)};
}

// A core tree with properties, links up and across, holders that link into
// the tree and to each other (a cycle), a plain holder and a stream object.
t_Roots MediumGraph() {
  // The nodes stay raw pointers while the links are laid, and the returned roots take them over at
  // the end. The graph contains a reference cycle, so whoever receives it must pass it to
  // BreakCycles when done, or the two holders keep each other alive.
  auto* world = new cl_CoreNode("World");
  world->SetValueInt("Year", 1400);
  world->SetValueString("Title", "The Salt Coast");
  cl_CoreNode* previous = nullptr;
  for (int t = 0; t < 3; ++t) {
    auto* town = new cl_CoreNode(("Town" + std::to_string(t)).c_str());
    world->AddChild(*town);
    town->SetValueFloat("Tax", 0.25f * static_cast<float>(t));
    auto* market = new cl_CoreNode("Market");
    town->AddChild(*market);
    // Each market links back up to the town that is its parent, so a save meets a reference to an
    // object already on the path to it.
    market->AddLink(*town);
    // Towns are chained across siblings: Town0 links to Town1 and Town1 to Town2. The first pass
    // has no previous town.
    if (previous) previous->AddLink(*town);
    previous = town;
  }
  auto* first = new tFuzzHolder;
  auto* second = new tFuzzHolder;
  first->Fill(2);
  second->Fill(3);
  first->m_spHome = world->GetChildAt(0);
  // The null entry puts an empty typed link inside a container, next to a filled one.
  first->m_Items = {cl_SmartPointer<cl_Serializeable>(second), nullptr};
  second->m_Items = {cl_SmartPointer<cl_Serializeable>(first)};
  world->AddLink(*first);
  auto* plain = new cl_PropertyHolder;
  plain->SetValueInt("Plain", 3);
  auto* stream = new cl_SerializeStream;
  stream->SetValueString("Label", "a stream carries properties");
  // The holder `first` is left out of the roots on purpose of the layout: it is reached only
  // through the world's link and through the items of `second`.
  return {cl_SmartPointer<cl_Serializeable>(world), cl_SmartPointer<cl_Serializeable>(second),
          cl_SmartPointer<cl_Serializeable>(plain), cl_SmartPointer<cl_Serializeable>(stream),
          cl_SmartPointer<cl_Serializeable>(new cl_PropTempHolder)};
}

void Put32(std::vector<unsigned char>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void Put16(std::vector<unsigned char>& out, std::uint16_t v) {
  out.push_back(static_cast<unsigned char>(v));
  out.push_back(static_cast<unsigned char>(v >> 8));
}

// A save the library made, as the save inspector's decoder reads it; false
// when the decoder found it damaged or did not read it to its end.
bool Decode(std::vector<unsigned char> const& bytes, orvan::save::st_SaveFile& save) {
  orvan::save::ReadSave({bytes.begin(), bytes.end()}, "seed", orvan::save::st_OpenOptions(), save);
  return save.complete && save.problems.empty() && !save.compressed;
}

// The legacy layout of a save made with object sizes alone (no versioning,
// no metadata): the same class table, then self-describing records, the
// top-level ones first. `header` puts a header without a format version in
// front. Empty when the save cannot be read.
std::vector<unsigned char> Legacy(std::vector<unsigned char> const& saved, bool header) {
  orvan::save::st_SaveFile save;
  if (!Decode(saved, save) || save.FormatZero() || save.Versioning()) return {};
  std::vector<unsigned char> out;
  if (header) Put32(out, HF_Header);
  out.insert(out.end(), saved.begin() + static_cast<std::ptrdiff_t>(save.classTablePosition),
             saved.begin() + static_cast<std::ptrdiff_t>(save.collectionPosition));
  // Top-level records first, in top-level order, then the others.
  std::vector<orvan::save::st_Record const*> order;
  for (std::int32_t id : save.topLevel) {
    for (auto const& record : save.records) {
      if (record.id == id) order.push_back(&record);
    }
  }
  std::size_t const topCount = order.size();
  for (auto const& record : save.records) {
    bool top = false;
    for (std::int32_t id : save.topLevel) top = top || id == record.id;
    if (!top) order.push_back(&record);
  }
  Put32(out, static_cast<std::uint32_t>(topCount));
  for (std::size_t i = 0; i < order.size(); ++i) {
    Put32(out, static_cast<std::uint32_t>(order[i]->id));
    Put16(out, static_cast<std::uint16_t>(order[i]->classID));
    auto const data = saved.begin() + static_cast<std::ptrdiff_t>(order[i]->dataPosition);
    out.insert(out.end(), data, data + static_cast<std::ptrdiff_t>(order[i]->size));
    Put16(out, i + 1 < order.size() ? 0x5F41 : 0);
    if (i + 1 == topCount) Put32(out, 0);
  }
  return out;
}

bool WriteSaves(std::string const& folder) {
  static char meta[] = "slot 2: the salt coast";
  unsigned int const bits[] = {SF_Versioning, SF_ObjectSizes, SF_EndPosition, SF_ClassIDs,
                               SF_Compress};
  bool ok = true;
  struct tGraph {
    char const* name;
    t_Roots (*make)();
  } const graphs[] = {{"small", &SmallGraph}, {"medium", &MediumGraph}};
  for (auto const& graph : graphs) {
    t_Roots const roots = graph.make();
    for (unsigned int combination = 0; combination < 32; ++combination) {
      unsigned int flags = 0;
      for (int b = 0; b < 5; ++b) {
        if (combination & (1u << b)) flags |= bits[b];
      }
      bool const withMeta = combination % 3 == 0;
      auto const bytes =
          SaveRoots(roots, flags, withMeta ? meta : nullptr, withMeta ? sizeof meta : 0);
      char name[64];
      std::snprintf(name, sizeof name, "/%s_flags%02x%s", graph.name, flags,
                    withMeta ? "_meta" : "");
      if (bytes.empty()) std::fprintf(stderr, "saving %s failed\n", name);
      ok = !bytes.empty() && Write(folder + name, bytes) && ok;
    }
    auto const sized = SaveRoots(roots, SF_ObjectSizes, nullptr, 0);
    for (bool const header : {false, true}) {
      std::string const name =
          std::string("/") + graph.name + (header ? "_legacy_header" : "_legacy");
      auto const legacy = Legacy(sized, header);
      if (legacy.empty()) std::fprintf(stderr, "making %s failed\n", name.c_str());
      ok = !legacy.empty() && Write(folder + name, legacy) && ok;
    }
    BreakCycles(roots);
  }
  return ok;
}

void PutName(std::vector<unsigned char>& out, std::string const& text) {
  Put32(out, static_cast<std::uint32_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

// Where the encoding of `text` (a name) ends in `bytes`; 0 if it is not there.
// The hostile edits that use it patch a byte at a known distance from a text
// they planted: they craft an input, where the decoder would have to be told
// the layout of a game class to give the same place.
std::size_t After(std::vector<unsigned char> const& bytes, std::string const& text) {
  std::vector<unsigned char> name;
  PutName(name, text);
  auto const at = std::search(bytes.begin(), bytes.end(), name.begin(), name.end());
  return at == bytes.end() ? 0 : static_cast<std::size_t>(at - bytes.begin()) + name.size();
}

void Set32(std::vector<unsigned char>& bytes, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<unsigned char>(v >> (8 * i));
}

// The save with its body (everything after the flags and the format
// version) compressed, as SF_Compress writes it.
std::vector<unsigned char> Compressed(std::vector<unsigned char> plain) {
  Set32(plain, 0,
        static_cast<std::uint32_t>(plain[0] | plain[1] << 8 | plain[2] << 16) |
            static_cast<std::uint32_t>(plain[3]) << 24 | HF_Compressed);
  std::vector<unsigned char> out(plain.begin(), plain.begin() + 8);
  uLongf size = compressBound(static_cast<uLong>(plain.size() - 8));
  std::vector<unsigned char> body(size);
  if (compress2(body.data(), &size, plain.data() + 8, static_cast<uLong>(plain.size() - 8),
                Z_DEFAULT_COMPRESSION) != Z_OK) {
    return {};
  }
  out.insert(out.end(), body.begin(), body.begin() + static_cast<std::ptrdiff_t>(size));
  return out;
}

// The child slots of the node named `name` in a save the library made, as
// the save inspector's decoder finds them: where their count is, and the
// child of the one slot they must have. False when there is no such node.
bool FindChildSlot(std::vector<unsigned char> const& bytes, std::string const& name,
                   std::size_t& countAt, std::uint32_t& child) {
  namespace save = orvan::save;
  save::st_SaveFile file;
  if (!Decode(bytes, file)) return false;
  save::cl_RecordDecoder decoder(file);
  for (save::st_Record const& record : file.records) {
    save::st_Decoded const decoded = decoder.Decode(record);
    if (decoded.how != save::en_Decoding::Known) continue;
    auto const field = [&decoded](std::string const& key) -> save::st_Value const* {
      for (save::st_Value const& value : decoded.fields) {
        if (value.name == key) return &value;
      }
      return nullptr;
    };
    save::st_Value const* const text = field("name");
    save::st_Value const* const children = field("children");
    if (!text || text->text != name || !children ||
        children->stored != save::st_Value::en_Stored::Links || children->Count() != 1) {
      continue;
    }
    save::cl_Items items(file, *children);
    save::st_Value const* const slot = items.Next();
    if (!slot) return false;
    countAt = children->position - 4;
    child = static_cast<std::uint32_t>(slot->integer);
    return true;
  }
  return false;
}

// The one-entry link list whose count is at `at` replaced by `count`
// entries of `id`.
std::vector<unsigned char> WithLinks(std::vector<unsigned char> bytes, std::size_t at,
                                     std::uint32_t count, std::uint32_t id) {
  std::vector<unsigned char> links;
  Put32(links, count);
  for (std::uint32_t i = 0; i < count; ++i) Put32(links, id);
  bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at),
              bytes.begin() + static_cast<std::ptrdiff_t>(at + 8));
  bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), links.begin(), links.end());
  return bytes;
}

// Inputs of faults the loader had, each made as small as it still shows the
// fault, so that the fuzzers start from them.
bool WriteRegressions(std::string const& folder) {
  std::vector<std::pair<std::string, std::vector<unsigned char>>> inputs;

  // Holders of standard-type members: a count of the leaf's links raised by
  // one reads past its member's frame (versioning) or past its record (object
  // sizes), and a link member renamed in the versioning table is skipped,
  // while its link pass still asks for a link.
  {
    auto* leaf = new tFuzzHolder;
    leaf->m_Note = "leaf note";
    auto* top = new tFuzzHolder;
    top->Fill(1);
    top->m_Items = {cl_SmartPointer<cl_Serializeable>(leaf)};
    t_Roots const roots = {cl_SmartPointer<cl_Serializeable>(top)};
    // After the note: the scores, the tags, the home link, then the links.
    auto framed = SaveRoots(roots, SF_Versioning | SF_ObjectSizes, nullptr, 0);
    auto renamed = framed;
    if (std::size_t const at = After(framed, "leaf note")) Set32(framed, at + 28, 1);
    inputs.emplace_back("regression_count_past_member_frame", framed);
    auto sized = SaveRoots(roots, SF_ObjectSizes, nullptr, 0);
    if (std::size_t const at = After(sized, "leaf note")) Set32(sized, at + 12, 1);
    inputs.emplace_back("regression_count_past_record", sized);
    if (std::size_t const at = After(renamed, "m_spHome")) renamed.at(at - 8) = 'n';
    inputs.emplace_back("regression_renamed_link_member", renamed);
    BreakCycles(roots);
  }

  // Compressed bodies with 100,000 child slots, all empty or all naming one
  // child, and with 100,000 records of one object.
  {
    cl_SmartPointer<cl_CoreNode> root(new cl_CoreNode("Root"));
    root->AddChild(*new cl_CoreNode("Leaf"));
    auto const plain = SaveRoots({cl_SmartPointer<cl_Serializeable>(root.Get())}, 0, nullptr, 0);
    std::size_t at = 0;
    std::uint32_t child = 0;
    bool const found = FindChildSlot(plain, "Root", at, child);
    inputs.emplace_back(
        "regression_empty_child_slots",
        found ? Compressed(WithLinks(plain, at, 100000, 0)) : std::vector<unsigned char>());
    inputs.emplace_back(
        "regression_one_child_in_every_slot",
        found ? Compressed(WithLinks(plain, at, 100000, child)) : std::vector<unsigned char>());
  }
  {
    std::vector<unsigned char> records;
    Put32(records, HF_Header | HF_Version | HF_StrictLinks);
    Put32(records, 1);
    Put16(records, 1);
    Put16(records, 0);
    PutName(records, "cl_Serializeable");
    Put32(records, 1);  // the collection: object 1
    Put32(records, 1);
    Put16(records, 0);
    Put32(records, 100000);
    for (int i = 0; i < 100000; ++i) Put32(records, 1);
    Put16(records, 1);
    Put32(records, 1);
    inputs.emplace_back("regression_record_stored_again_and_again", Compressed(records));
  }

  // The legacy layout: two top-level records announced, the second of ID 0.
  {
    std::vector<unsigned char> legacy;
    Put16(legacy, 1);
    Put16(legacy, 0);
    PutName(legacy, "cl_Serializeable");
    Put32(legacy, 2);
    Put32(legacy, 7);
    Put16(legacy, 0);
    Put16(legacy, 0x5F41);
    Put32(legacy, 0);
    inputs.emplace_back("regression_legacy_null_top_level_record", legacy);
  }

  // Headers: the end position announced without object sizes (which has
  // none) before a metadata block whose first bytes also read as a block
  // size, so that a reader that takes the end position to be there finds
  // another block; class names with control bytes.
  {
    std::vector<unsigned char> header;
    Put32(header, HF_Header | HF_Version | HF_StrictLinks | HF_MetaData | HF_EndPosition);
    Put32(header, 1);
    PutName(header, std::string("\x02\0\0\0xy", 6));
    Put16(header, 0);
    Put32(header, 0);
    Put32(header, 0);
    Put16(header, 0);
    inputs.emplace_back("regression_end_position_without_sizes", header);
    std::vector<unsigned char> names;
    Put32(names, HF_Header | HF_Version | HF_StrictLinks | HF_Versioning);
    Put32(names, 1);
    Put16(names, 1);
    Put16(names, 0);
    PutName(names, "a\nb\x1b[0m");
    Put32(names, 0x12345678);
    Put32(names, 1);
    PutName(names, "a\nb\x1b[0m");
    for (int i = 0; i < 3; ++i) Put32(names, 0);
    Put32(names, 0);
    Put32(names, 0);
    Put16(names, 0);
    inputs.emplace_back("regression_class_names_with_control_bytes", names);
  }

  bool ok = true;
  for (auto const& [name, bytes] : inputs) {
    if (bytes.empty()) std::fprintf(stderr, "making %s failed\n", name.c_str());
    ok = !bytes.empty() && Write(folder + "/" + name, bytes) && ok;
  }
  return ok;
}

bool WriteTexts(std::string const& folder, std::vector<std::string> const& texts) {
  bool ok = true;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // The braces build the bytes from the iterator pair, so NULs inside a text are kept.
    ok = Write(folder + "/" + std::to_string(i), {texts[i].begin(), texts[i].end()}) && ok;
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  InstallQuietHandlers();
  cl_Core core;
  std::string const dir = argv[1];
  std::error_code error;
  for (char const* folder : {"/saves", "/strings", "/tokens"}) {
    std::filesystem::create_directories(dir + folder, error);
  }
  bool ok = WriteSaves(dir + "/saves");
  ok = WriteRegressions(dir + "/saves") && ok;
  // Escaped texts as GetIniString writes them, numbers of every form, and
  // separator-and-text inputs (first byte: whole delimiter bit, count).
  cl_String escaped;
  unsigned short const units[] = {0x41, 0x5C, 0x0009, 0x20AC, 0xFFFF, 0};
  cl_UnicodeString(units).GetIniString(escaped);
  ok = WriteTexts(dir + "/strings", {escaped.GetBuffer(), "\\09\\92ab\\", "\\1", "x\\00\\00", "",
                                     "12", "-0x1F", "+-7", "1.5e3", "0x1p-3", "inf", "nan",
                                     "  -2147483649", "1e0x1F", ".", "99999999999999999999"}) &&
       ok;
  ok = WriteTexts(dir + "/tokens",
                  {std::string("\x01\\") + "World\\Town\\\\Market",
                   std::string("\x82, ") + "a, b,, c, ", std::string("\x03 ,;") + " a;b ,c",
                   std::string("\x00", 1), std::string("\x81\\") + "\\lead"}) &&
       ok;
  return ok ? 0 : 1;
}
