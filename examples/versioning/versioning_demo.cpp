// Loading a save of an older version of a class. Version 2 of the player
// renamed m_Nick to m_Name and added m_Stamina; old_player wrote its save with
// version 1. With SF_Versioning a save lists every class's members by name,
// and the loader matches them by name:
//  - members of both versions (m_Level, m_Gold) take their saved values;
//  - a member the save lacks (m_Stamina, and m_Name, which the save knows
//    only as m_Nick) keeps the value the constructor gave it;
//  - a saved member the class no longer has (m_Nick) is skipped, and its
//    value is lost: a rename is, to old saves, a removal and an addition.
//
//   versioning_demo SAVE_FILE
#include "Kernel.h"
#include "Serialize/SerialClass.h"
#include "Serialize/SerializeStream.h"
#include "streams/FileStream.h"

#include <cstdio>
#include <string>

using namespace orvan;
using namespace orvan::kernel;

namespace {

class cl_Player : public cl_CoreNode {
  ORVAN_SERIAL_CLASS(cl_Player, cl_CoreNode)

 public:
  int m_Level = 1;
  std::string m_Name = "(unnamed)";
  int m_Gold = 0;
  int m_Stamina = 50;
};
ORVAN_DEFINE_SERIAL_CLASS(cl_Player, cl_CoreNode, 2, m_Level, m_Name, m_Gold, m_Stamina);

// What the loader reports goes to the library's debug output; shown here.
void ShowLoaderMessage(char const* text) { std::printf("  loader: %s", text); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: versioning_demo SAVE_FILE\n");
    return 2;
  }
  cl_Core core;
  InitLib(core);
  bool ok = false;
  {
    cl_FileStream file;
    cl_SerializeStream loader;
    t_DebugOutputHandler const previous = SetDebugOutputHandler(&ShowLoaderMessage);
    bool const loaded = file.Open(argv[1], false) && loader.Load(file);
    SetDebugOutputHandler(previous);
    auto* hero = loaded ? KindCast<cl_Player>(loader.GetSerializeable(0)) : nullptr;
    if (!hero) {
      std::printf("cannot load a player from %s\n", argv[1]);
    } else {
      std::printf("Version 2 loaded %s: level %d, name \"%s\", gold %d, stamina %d\n",
                  hero->GetName(false), hero->m_Level, hero->m_Name.c_str(), hero->m_Gold,
                  hero->m_Stamina);
      // Kept from the save; the defaults for what the save does not hold.
      ok = hero->m_Level == 12 && hero->m_Gold == 340 && hero->m_Name == "(unnamed)" &&
           hero->m_Stamina == 50;
      std::printf("%s\n", ok ? "Shared members kept, new ones at their defaults."
                             : "UNEXPECTED values after the load.");
    }
  }
  ExitLib();
  return ok ? 0 : 1;
}
