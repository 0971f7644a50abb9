// Two versions of one game. Built with CRATE_VERSION=1 it writes three saves
// into the directory it is given; built with CRATE_VERSION=2, a later version
// of its classes, it loads them and shows what each member kept.
#include "Kernel.h"
#include "Serialize/SerialClass.h"
#include "Serialize/SerializeStream.h"
#include "streams/FileStream.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

using namespace orvan;
using namespace orvan::kernel;

// The same in both versions: a shelf holds whatever stands on it.
class cl_Shelf : public cl_Serializeable {
  ORVAN_SERIAL_CLASS(cl_Shelf, cl_Serializeable)
  std::string m_Name;
  std::vector<cl_SmartPointer<cl_Serializeable>> m_Items;
};
ORVAN_DEFINE_SERIAL_CLASS(cl_Shelf, cl_Serializeable, 1, m_Name, m_Items);

#if CRATE_VERSION == 1
class cl_Crate : public cl_Serializeable {
  ORVAN_SERIAL_CLASS(cl_Crate, cl_Serializeable)
  int m_Weight = 0;
  std::string m_Label;
  int m_Old = 0;
  short m_Count = 0;
  int m_Colour = 0;
  std::string m_Owner;
};
ORVAN_DEFINE_SERIAL_CLASS(cl_Crate, cl_Serializeable, 1, m_Weight, m_Label, m_Old, m_Count,
                          m_Colour, m_Owner);

class cl_Tag : public cl_Serializeable {
  ORVAN_SERIAL_CLASS(cl_Tag, cl_Serializeable)
  std::string m_Note;
};
ORVAN_DEFINE_SERIAL_CLASS(cl_Tag, cl_Serializeable, 1, m_Note);

class cl_Barrel : public cl_Serializeable {
  ORVAN_SERIAL_CLASS(cl_Barrel, cl_Serializeable)
};
ORVAN_DEFINE_SERIAL_CLASS(cl_Barrel, cl_Serializeable, 1);
#else
// Version 2: m_Label and m_Weight swapped places, m_Old is gone, m_Count grew
// from short to int, m_Colour became a float of the same size, m_Owner was
// renamed m_Keeper, m_Fresh is new; cl_Tag's m_Note became a list of texts,
// and cl_Barrel was renamed cl_Cask.
class cl_Crate : public cl_Serializeable {
  ORVAN_SERIAL_CLASS(cl_Crate, cl_Serializeable)
  std::string m_Label = "(none)";
  int m_Weight = -1;
  int m_Count = -1;
  float m_Colour = -1.0f;
  std::string m_Keeper = "(nobody)";
  int m_Fresh = 7;
  unsigned int m_StoredVersion = 0;

  // The version of the class that wrote the save, for code that reads
  // differently by version.
  bool PostLoadObjects(cl_SerializeStream& stream) override {
    m_StoredVersion = stream.GetClassVersion(static_cast<std::intptr_t>(m_cs));
    return cl_Serializeable::PostLoadObjects(stream);
  }
};
ORVAN_DEFINE_SERIAL_CLASS(cl_Crate, cl_Serializeable, 2, m_Label, m_Weight, m_Count, m_Colour,
                          m_Keeper, m_Fresh);

class cl_Tag : public cl_Serializeable {
  ORVAN_SERIAL_CLASS(cl_Tag, cl_Serializeable)
  std::vector<std::string> m_Note;
};
ORVAN_DEFINE_SERIAL_CLASS(cl_Tag, cl_Serializeable, 2, m_Note);

class cl_Cask : public cl_Serializeable {
  ORVAN_SERIAL_CLASS(cl_Cask, cl_Serializeable)
};
ORVAN_DEFINE_SERIAL_CLASS(cl_Cask, cl_Serializeable, 1);
#endif

namespace {

#if CRATE_VERSION == 1
bool Write(std::string const& path, cl_Serializeable& object, unsigned int flags) {
  cl_SerializeStream saver;
  saver.AddSerializeable(object);
  // Deterministic: object IDs are counted on every word size (they are
  // addresses on 32-bit builds otherwise), so the messages below name the
  // same IDs everywhere.
  saver.SetSerializeFlags(flags | SF_Deterministic);
  cl_FileStream file;
  if (!file.Open(path.c_str(), true)) return false;
  bool const saved = saver.Save(file);
  return file.Close() && saved;
}

bool Run(std::string const& dir) {
  cl_SmartPointer<cl_Crate> crate = new cl_Crate;
  crate->m_Weight = 40;
  crate->m_Label = "apples";
  crate->m_Old = 5;
  crate->m_Count = 12;
  crate->m_Colour = 3;
  crate->m_Owner = "Ada";
  cl_SmartPointer<cl_Tag> tag = new cl_Tag;
  tag->m_Note = "fragile";
  cl_SmartPointer<cl_Barrel> barrel = new cl_Barrel;
  cl_SmartPointer<cl_Shelf> shelf = new cl_Shelf;
  shelf->m_Name = "cellar";
  shelf->m_Items = {barrel.Get(), crate.Get()};
  bool const ok = Write(dir + "/crate.sav", *crate, SF_Versioning | SF_ObjectSizes) &&
                  Write(dir + "/crate_plain.sav", *crate, SF_ObjectSizes) &&
                  Write(dir + "/tag.sav", *tag, SF_Versioning | SF_ObjectSizes) &&
                  Write(dir + "/barrel.sav", *barrel, SF_Versioning | SF_ObjectSizes) &&
                  Write(dir + "/shelf.sav", *shelf, SF_Versioning | SF_ObjectSizes);
  std::printf("version 1 wrote its saves: %s\n", ok ? "yes" : "FAILED");
  return ok;
}
#else
// Messages begin with a line feed of their own.
void ShowLoaderMessage(char const* text) { std::printf("  loader: %s", text + (*text == '\n')); }

void Load(std::string const& path) {
  std::printf("%s:\n", path.substr(path.rfind('/') + 1).c_str());
  cl_FileStream file;
  cl_SerializeStream loader;
  bool const loaded = file.Open(path.c_str(), false) && loader.Load(file);
  // A failed load may still hand out what it could read: the top-level
  // objects it made, with null where an object could not be made.
  if (auto* shelf = KindCast<cl_Shelf>(loader.GetSerializeable(0))) {
    std::printf("  %s, shelf \"%s\" holds:", loaded ? "loaded" : "failed", shelf->m_Name.c_str());
    for (auto const& item : shelf->m_Items) {
      std::printf(" %s", item ? item->GetCreateStruct()->m_ClassName : "(null)");
    }
    std::printf("\n");
  } else if (!loaded) {
    std::printf("  not loaded\n");
  } else if (auto* crate = KindCast<cl_Crate>(loader.GetSerializeable(0))) {
    std::printf(
        "  label \"%s\", weight %d, count %d, colour %g, keeper \"%s\", fresh %d, saved "
        "by version %u\n",
        crate->m_Label.c_str(), crate->m_Weight, crate->m_Count,
        static_cast<double>(crate->m_Colour), crate->m_Keeper.c_str(), crate->m_Fresh,
        crate->m_StoredVersion);
  } else if (auto* tag = KindCast<cl_Tag>(loader.GetSerializeable(0))) {
    std::printf("  a tag with %zu note(s)\n", tag->m_Note.size());
  }
}

bool Run(std::string const& dir) {
  t_DebugOutputHandler const previous = SetDebugOutputHandler(&ShowLoaderMessage);
  for (char const* name : {"crate.sav", "crate_plain.sav", "tag.sav", "barrel.sav", "shelf.sav"}) {
    Load(dir + "/" + name);
  }
  SetDebugOutputHandler(previous);
  return true;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  cl_Core core;
  InitLib(core);
  bool const ok = Run(argv[1]);
  ExitLib();
  return ok ? 0 : 1;
}
