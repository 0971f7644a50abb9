// A host as small as they come: it saves a node compressed into a file and
// loads it again. It names no stream class but cl_FileStream, so the class
// registry knows "cl_MemStream" only if the build kept its registration (the
// keep-alive the package passes on). Exit status 0 when the class is known
// and the loaded node holds what was saved.
//
//   package_consumer SAVE_FILE
#include "Kernel.h"
#include "Serialize/SerializeStream.h"
#include "streams/FileStream.h"

#include <cstdio>

using namespace orvan::kernel;

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  cl_Core core;
  InitLib(core);
  bool ok = false;
  bool const memStream = orvan::cl_ClassRegistrar::IsRegistered("cl_MemStream");
  if (!memStream) std::printf("cl_MemStream is not registered\n");
  {
    auto* node = new cl_CoreNode("Chest");
    core.RegisterNode(*node, "\\Chest", false);
    node->SetValueInt("Gold", 1234);
    cl_SerializeStream saver;
    saver.SetSerializeFlags(SF_Versioning | SF_ObjectSizes | SF_Compress);
    saver.AddSerializeable(*node);
    cl_FileStream out;
    bool const saved = out.OpenAtomic(argv[1]) && saver.Save(out) && out.Close();

    cl_FileStream in;
    cl_SerializeStream loader;
    if (saved && in.Open(argv[1], false) && loader.Load(in)) {
      auto* copy = orvan::KindCast<cl_CoreNode>(loader.GetSerializeable(0));
      ok = memStream && copy && copy->GetValueInt("Gold") == 1234;
    }
    std::printf("%s %s\n", ORVAN_KERNEL_VERSION_STRING, ok ? "saved and loaded" : "FAILED");
  }
  core.CleanUpHierarchy();
  ExitLib();
  return ok ? 0 : 1;
}
