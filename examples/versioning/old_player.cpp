// The game as it was at version 1 of its player class: it writes a save that
// versioning_demo, built with version 2 of the class, then loads.
//
//   old_player SAVE_FILE
#include "Kernel.h"
#include "Serialize/SerialClass.h"
#include "Serialize/SerializeStream.h"
#include "streams/FileStream.h"

#include <cstdio>
#include <string>

using namespace orvan;
using namespace orvan::kernel;

namespace {

// Version 1: the nickname is m_Nick. Version 2 calls it m_Name.
class cl_Player : public cl_CoreNode {
  ORVAN_SERIAL_CLASS(cl_Player, cl_CoreNode)

 public:
  int m_Level = 1;
  std::string m_Nick;
  int m_Gold = 0;
};
ORVAN_DEFINE_SERIAL_CLASS(cl_Player, cl_CoreNode, 1, m_Level, m_Nick, m_Gold);

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: old_player SAVE_FILE\n");
    return 2;
  }
  cl_Core core;
  InitLib(core);
  bool ok = false;
  {
    cl_SmartPointer<cl_Player> hero = new cl_Player;
    hero->SetName("Hero");
    hero->m_Level = 12;
    hero->m_Nick = "Ada";
    hero->m_Gold = 340;

    cl_SerializeStream saver;
    // Versioning stores every class's members by name: what lets a later
    // version of the class load this save.
    saver.SetSerializeFlags(SF_Versioning | SF_ObjectSizes | SF_EndPosition | SF_Compress);
    saver.AddSerializeable(*hero);
    cl_FileStream file;
    if (file.OpenAtomic(argv[1])) {
      if (saver.Save(file)) {
        ok = file.Close();
      } else {
        file.Discard();
      }
    }
    std::printf("Version 1 saved level %d, nick \"%s\", gold %d into %s: %s\n", hero->m_Level,
                hero->m_Nick.c_str(), hero->m_Gold, argv[1], ok ? "ok" : "FAILED");
  }
  ExitLib();
  return ok ? 0 : 1;
}
