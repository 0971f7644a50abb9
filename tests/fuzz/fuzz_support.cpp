/*
 * Loads arbitrary bytes for the fuzz targets, checks what came out and saves it again. LoadChecked
 * turns bytes into roots with their flags and metadata, SaveRoots turns roots back into bytes, and
 * CheckRoundTrip chains the two and compares both saves; a broken check ends the process through
 * Require. tFuzzHolder supplies a serializable object with many kinds of property and member.
 * Loaded roots are reference counted and may form cycles, so they go through BreakCycles before
 * they are dropped.
 */
#include "fuzz_support.h"

#include "Core/Core.h"
#include "Property/ArrayProperty.h"
#include "Property/GraphProperty.h"
#include "Property/PropMapProperty.h"
#include "Property/PropertyMember.h"
#include "Property/ScalarProperty.h"
#include "debug.h"
#include "streams/MemStream.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

namespace orvan::fuzz {

using namespace kernel;

namespace {

// The map that every holder's map property shows. A map property neither owns
// nor references its map, and copies of it may outlive any one holder, so the
// map lives as long as the process.
cl_PropertyMap const* Climate() {
  static cl_PropertyMap* const climate = [] {
    auto* map = new cl_PropertyMap;
    // This reference is never given back, so properties that come and go cannot bring the count to
    // zero.
    map->AddRef(nullptr);
    map->AddProperty(*new cl_IntProperty("Rain", 7));
    return map;
  }();
  return climate;
}

}  // namespace

tFuzzHolder::tFuzzHolder() {
  AddProperty(*new cl_IntProperty("Count", 3));
  AddProperty(*new cl_FloatProperty("Scale", 0.5f));
  AddProperty(*new cl_BoolProperty("Open", true));
  AddProperty(*new cl_StringProperty("Title", cl_String("gate")));
  unsigned short const wide[] = {0x47, 0x20AC, 0};
  AddProperty(*new cl_UnicodeStringProperty("Sign", cl_UnicodeString(wide)));
  // The first byte is zero, so the length has to be passed; taken as a C string, the blob would be
  // empty.
  unsigned char const blob[] = {0, 1, 0xFF};
  AddProperty(*new cl_BlobProperty("Seed", blob, static_cast<int>(sizeof blob)));
  AddProperty(*new cl_FloatArrayProperty("Tides", {0.5f, -1.0f}));
  AddProperty(*new cl_StringArrayProperty("Ports", {cl_String("Aln"), cl_String("")}));
  auto* graph = new cl_GraphProperty("Trade", "trade");
  std::vector<float> salt = {1.0f, 2.5f};
  graph->AddGraphY("salt", salt);
  graph->AddConstantY("target", 2.0f);
  AddProperty(*graph);
  AddProperty(*new cl_PropMapProperty("Climate", Climate()));
  // From here on the properties point into this object instead of carrying a value, so they depend
  // on the holder staying where it is.
  AddProperty(*new cl_Int32MemberProperty("Level", this, &m_Level));
  AddProperty(*new cl_BoolMemberProperty("Alive", this, &m_Alive));
  AddProperty(*new cl_StringMemberProperty("Nick", this, &m_Nick));
  AddProperty(*new cl_UnicodeStringMemberProperty("Motto", this, &m_Motto));
  // The cast to the base class's member function type is valid only because the object passed with
  // it is a tFuzzHolder.
  cl_FunctionMemberProperty::st_Value action(
      this, static_cast<cl_FunctionMemberProperty::t_Function>(&tFuzzHolder::Act));
  action.m_Selection = 1;
  action.m_Strings = {cl_String("run"), cl_String("hide")};
  AddProperty(*new cl_FunctionMemberProperty("Act", action));
}

// The same seed gives the same values: 3 gives level 13, not alive, "nick3" and scores 3, -3 and
// 1048576. The references m_spHome and m_Items are left as they were.
void tFuzzHolder::Fill(int seed) {
  m_Level = 10 + seed;
  m_Alive = seed % 2 == 0;
  m_Nick = ("nick" + std::to_string(seed)).c_str();
  unsigned short const line[] = {0x48, static_cast<unsigned short>(0x100 + seed), 0};
  m_Motto = cl_UnicodeString(line);
  m_Note = "note " + std::to_string(seed);
  m_Scores = {seed, -seed, 1 << 20};
  m_Tags = {"a", "", "tag" + std::to_string(seed)};
}

// m_spHome and m_Items can close a cycle. Another reference member listed here must also be
// followed and cleared in BreakCycles.
ORVAN_DEFINE_SERIAL_CLASS(tFuzzHolder, cl_PropertyHolder, 3, m_Level, m_Alive, m_Nick, m_Note,
                          m_Scores, m_Tags, m_spHome, m_Items);

namespace {

bool g_AbortOnAssert = false;

void IgnoreOutput(char const*) {}
// With the flag off this returns without a word, so an input that trips an assertion goes on
// running.
void OnAssertion(char const* expression, char const* file, int line) {
  if (!g_AbortOnAssert) return;
  std::fprintf(stderr, "%s(%d): Assertion failed: %s\n", file ? file : "?", line,
               expression ? expression : "?");
  std::abort();
}

// Reads the first four bytes in little-endian order on every host: 01 02 00 00 gives 0x0201.
// Shorter input gives 0, which has no header flag set.
unsigned int Word(unsigned char const* bytes, std::size_t size) {
  if (size < 4) return 0;
  return static_cast<unsigned int>(bytes[0]) | static_cast<unsigned int>(bytes[1]) << 8 |
         static_cast<unsigned int>(bytes[2]) << 16 | static_cast<unsigned int>(bytes[3]) << 24;
}

}  // namespace

// A repeated call sets the handlers again but registers the cleanup once, because the registration
// initializes a static.
void InstallQuietHandlers() {
  // Only the variable's presence counts; even an empty value turns aborting on.
  g_AbortOnAssert = std::getenv("ORVAN_FUZZ_ABORT_ON_ASSERT") != nullptr;
  SetAssertHandler(&OnAssertion);
  SetDebugOutputHandler(&IgnoreOutput);
  // The class records own the automatic member descriptors; emptying the
  // registry at exit frees them, so that the leak checker sees only leaks.
  static bool const cleanUp = std::atexit(&cl_ClassRegistrar::CleanUp) == 0;
  (void)cleanUp;
}

// The text names the rule that must hold, not the failure. Unlike assert, the check stays in
// builds that define NDEBUG.
void Require(bool condition, char const* what) {
  if (condition) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

// Null roots are skipped. An empty result means that the save failed, which is how CheckRoundTrip
// tells.
std::vector<unsigned char> SaveRoots(std::vector<cl_SmartPointer<cl_Serializeable>> const& roots,
                                     unsigned int flags, void const* metaData,
                                     unsigned int metaDataSize) {
  cl_SerializeStream saver;
  for (auto const& root : roots) {
    if (root) saver.AddSerializeable(*root);
  }
  saver.SetSerializeFlags(flags);
  if (metaData) saver.SetMetaData(const_cast<void*>(metaData), metaDataSize);
  cl_MemStream memory;
  bool const ok = saver.Save(memory);
  cl_String text;
  // Catches both mismatches: success with an error recorded, and failure without one.
  Require(ok == (saver.GetLastError(text) == SE_None), "the result of Save agrees with its record");
  Require(saver.GetStream() == nullptr, "no data stream stays attached after Save");
  if (!ok) return {};
  return {memory.GetData(), memory.GetData() + memory.GetSize()};
}

// A slot may be null, so GetChildCnt alone is not the number of children: three slots with one
// null give 2.
int FilledChildren(cl_CoreNode& node) {
  int count = 0;
  for (int i = 0; i < node.GetChildCnt(); ++i) count += node.GetChildAt(i) ? 1 : 0;
  return count;
}

tLoaded LoadChecked(unsigned char const* bytes, std::size_t size) {
  cl_Core* const core = cl_Core::GetInstance();
  int const rootChildren = FilledChildren(*core->GetRoot());
  tLoaded result;
  cl_MemStream memory;
  memory.SetData(bytes, static_cast<int>(size));
  cl_SerializeStream loader;
  result.ok = loader.Load(memory);
  cl_String text;
  Require(result.ok == (loader.GetLastError(text) == SE_None),
          "the result of Load agrees with its error record");
  Require(loader.GetStream() == nullptr, "no data stream stays attached after Load");
  Require(cl_Core::GetInstance() == core, "the current core stays current");
  Require(FilledChildren(*core->GetRoot()) == rootChildren, "a load leaves the core tree alone");
  // A failed load may still hand out what it read (a load that read
  // everything but met a bad link or class); only successful loads are saved
  // again, but every object is checked for leaks all the same.
  for (int i = 0; i < loader.GetSerializeableCnt(); ++i) {
    // The smart pointers keep the objects alive after the loader is destroyed on return.
    result.roots.emplace_back(loader.GetSerializeable(i));
  }
  if (!result.ok) return result;
  unsigned int const header = Word(bytes, size);
  result.flags = loader.GetSerializeFlags();
  // The two storage flags are also taken from the raw first word, so that a second save uses the
  // same form. Without HF_Header the other bits mean nothing here and add no flag.
  if ((header & HF_Header) && (header & HF_Compressed)) result.flags |= SF_Compress;
  if ((header & HF_Header) && (header & HF_EndPosition)) result.flags |= SF_EndPosition;
  if (loader.GetMetaData()) {
    result.hasMetaData = true;
    auto const* block = static_cast<unsigned char const*>(loader.GetMetaData());
    // Copied, because the result outlives the loader that handed out the block.
    result.metaData.assign(block, block + loader.GetMetaDataSize());
  }
  return result;
}

// Expects a successful load. The input itself is not compared, only two saves made by the same
// code.
void CheckRoundTrip(tLoaded const& loaded) {
  void const* meta = loaded.hasMetaData ? loaded.metaData.data() : nullptr;
  auto const size = static_cast<unsigned int>(loaded.metaData.size());
  std::vector<unsigned char> const first = SaveRoots(loaded.roots, loaded.flags, meta, size);
  Require(!first.empty(), "what a load gave can be saved");
  tLoaded again = LoadChecked(first.data(), first.size());
  Require(again.ok, "a saved load loads");
  // Uses the first load's flags and metadata again, so a difference in the bytes can come only
  // from the objects.
  std::vector<unsigned char> const second = SaveRoots(again.roots, loaded.flags, meta, size);
  Require(first == second, "a load saved, loaded and saved again gives the same bytes");
  BreakCycles(again.roots);
}

// Works in two passes: the first only collects, the second cuts. Cutting during the walk could
// free objects whose raw pointers still wait in pending.
void BreakCycles(std::vector<cl_SmartPointer<cl_Serializeable>> const& roots) {
  // Every cycle that loaded objects can form runs through a link of a core
  // node or a reference member of the holder: cutting those frees them all.
  std::vector<cl_SmartPointer<cl_Serializeable>> seen;
  std::unordered_set<cl_Serializeable*> visited;
  std::vector<cl_Serializeable*> pending;
  for (auto const& root : roots) pending.push_back(root.Get());
  while (!pending.empty()) {
    cl_Serializeable* const object = pending.back();
    pending.pop_back();
    // Ends the walk on cycles: with A linking to B and B to A, the second visit to A fails to
    // insert and is skipped.
    if (!object || !visited.insert(object).second) continue;
    seen.emplace_back(object);
    if (auto* node = KindCast<cl_CoreNode>(object)) {
      for (int i = 0; i < node->GetChildCnt(); ++i) pending.push_back(node->GetChildAt(i));
      for (int i = 0; i < node->GetLinkCnt(); ++i) {
        // A link target of another kind becomes null in the cast and is dropped when popped.
        pending.push_back(KindCast<cl_Serializeable>(node->GetLinkAt(i)));
      }
    }
    if (auto* holder = KindCast<tFuzzHolder>(object)) {
      pending.push_back(holder->m_spHome.Get());
      for (auto const& item : holder->m_Items) pending.push_back(item.Get());
    }
  }
  // The references in seen keep every object alive while links are cut, so a released neighbour is
  // not destroyed before its own turn.
  for (auto const& object : seen) {
    if (auto* node = KindCast<cl_CoreNode>(object.Get())) node->RemoveAllLinks();
    if (auto* holder = KindCast<tFuzzHolder>(object.Get())) {
      holder->m_spHome = nullptr;
      holder->m_Items.clear();
    }
  }
}

}  // namespace orvan::fuzz
