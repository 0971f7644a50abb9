// A save and a load of a small graph: classes with automatic members, and a
// class that writes and reads its data and its links itself.
#include "Kernel.h"
#include "Serialize/SerialClass.h"
#include "Serialize/SerializeStream.h"
#include "streams/MemStream.h"

#include <cstdio>
#include <string>
#include <vector>

using namespace orvan;
using namespace orvan::kernel;

// Automatic members: the list after the version is what is saved.
class cl_Key : public cl_Serializeable {
  ORVAN_SERIAL_CLASS(cl_Key, cl_Serializeable)
  int m_Code = 0;
};
ORVAN_DEFINE_SERIAL_CLASS(cl_Key, cl_Serializeable, 1, m_Code);

class cl_Chest : public cl_Serializeable {
  ORVAN_SERIAL_CLASS(cl_Chest, cl_Serializeable)
  int m_Gold = 0;
  std::string m_Owner;
  std::vector<std::string> m_Tags;
  cl_SmartPointer<cl_Key> m_spKey;  // a link: the key is saved once, however many hold it
  int m_Unsaved = 0;                // not in the list: never saved
};
ORVAN_DEFINE_SERIAL_CLASS(cl_Chest, cl_Serializeable, 1, m_Gold, m_Owner, m_Tags, m_spKey);

// Hand-written passes. Collect reaches what Save will link to; Save writes
// exactly what Load reads; Load reads links as IDs only, and LinkObjects
// takes one object back per ReadLinkID, in the same order.
class cl_Rope : public cl_Serializeable {
  ORVAN_CLASS(cl_Rope, cl_Serializeable)

  bool CollectObjects(cl_SerializeStream& stream) override {
    if (!cl_Serializeable::CollectObjects(stream)) return false;  // met before: stop
    if (m_spEnds[0]) m_spEnds[0]->CollectObjects(stream);
    if (m_spEnds[1]) m_spEnds[1]->CollectObjects(stream);
    return true;
  }
  bool Save(cl_SerializeStream& stream) override {
    if (!cl_Serializeable::Save(stream)) return false;
    stream << m_Length;
    stream.WriteLinkID(m_spEnds[0]);
    stream.WriteLinkID(m_spEnds[1]);
    return true;
  }
  bool Load(cl_SerializeStream& stream) override {
    if (!cl_Serializeable::Load(stream)) return false;
    stream >> m_Length;
    stream.ReadLinkID();
    stream.ReadLinkID();
    return !stream.HasReadFailed();
  }
  bool LinkObjects(cl_SerializeStream& stream) override {
    if (!cl_Serializeable::LinkObjects(stream)) return false;
    m_spEnds[0] = KindCast<cl_Chest>(stream.LinkSerializeable());
    m_spEnds[1] = KindCast<cl_Chest>(stream.LinkSerializeable());
    return true;
  }
  bool PostLoadObjects(cl_SerializeStream&) override {
    std::printf("post-load: rope of %.1f m, linked\n", static_cast<double>(m_Length));
    return true;
  }

  float m_Length = 0;
  cl_SmartPointer<cl_Chest> m_spEnds[2];
};
ORVAN_DEFINE_CLASS(cl_Rope, cl_Serializeable, 1);

bool SaveGraph(cl_MemStream& bytes) {
  cl_SmartPointer<cl_Key> key = new cl_Key;
  key->m_Code = 4711;
  cl_SmartPointer<cl_Rope> rope = new cl_Rope;
  rope->m_Length = 2.5f;
  char const* const owners[2] = {"Ada", "Grace"};
  for (int i = 0; i < 2; ++i) {
    rope->m_spEnds[i] = new cl_Chest;
    rope->m_spEnds[i]->m_Gold = 100 * (i + 1);
    rope->m_spEnds[i]->m_Owner = owners[i];
    rope->m_spEnds[i]->m_Tags = {"wood", i == 0 ? "left" : "right"};
    rope->m_spEnds[i]->m_spKey = key;  // both chests share one key
    rope->m_spEnds[i]->m_Unsaved = 99;
  }
  cl_SerializeStream saver;
  saver.AddSerializeable(*rope);
  saver.SetSerializeFlags(SF_Versioning | SF_ObjectSizes);
  return saver.Save(bytes);
}

int main() {
  cl_Core core;
  InitLib(core);
  int status = 1;
  {
    cl_MemStream bytes;
    if (!SaveGraph(bytes)) {
      std::printf("save failed\n");
    } else {
      std::printf("saved %d bytes\n", bytes.GetLength());
      bytes.Seek(0);
      cl_SerializeStream loader;
      cl_String error;
      if (!loader.Load(bytes)) {
        loader.GetLastError(error);
        std::printf("load failed: %s\n", error.GetBuffer());
      } else if (auto* rope = KindCast<cl_Rope>(loader.GetSerializeable(0))) {
        for (cl_Chest* chest : rope->m_spEnds) {
          std::printf("chest of %s: %d gold, tags %s+%s, key %d, unsaved %d\n",
                      chest->m_Owner.c_str(), chest->m_Gold, chest->m_Tags[0].c_str(),
                      chest->m_Tags[1].c_str(), chest->m_spKey->m_Code, chest->m_Unsaved);
        }
        bool const shared = rope->m_spEnds[0]->m_spKey == rope->m_spEnds[1]->m_spKey;
        std::printf("one key for both chests: %s\n", shared ? "yes" : "no");
        status = shared ? 0 : 1;
      }
    }
  }
  ExitLib();
  return status;
}
