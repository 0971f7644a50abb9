// A small game host, from start to stop: it starts the library, registers a
// game class of its own (a player node with automatic members, member
// properties bound to its fields and a change callback), builds a world, runs
// a few frames of the timer with interval callbacks, saves the world
// compressed with metadata (a save-slot title and the play time) atomically
// into a file, lists the metadata without loading the save, loads it into a
// fresh core, prints the hierarchy and stops the library. Every step that can
// fail is checked; the exit status is 0 only when all of them succeeded.
//
//   game_host [SAVE_FILE]        (default: game_host.sav, kept afterwards)
#include "Kernel.h"
#include "Serialize/SerialClass.h"
#include "Serialize/SerializeStream.h"
#include "streams/FileStream.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

using namespace orvan;
using namespace orvan::kernel;

namespace {

// The game's player: its level, nickname and play time are automatic members
// (saved by the member list below); health and whether it is alive are
// member properties bound to fields, so that the engine's property system
// (editors, scripts, the network) reads and writes the fields themselves, and
// a change of the health runs OnHealth.
class cl_Player : public cl_CoreNode {
  ORVAN_SERIAL_CLASS(cl_Player, cl_CoreNode)

 public:
  cl_Player() {
    AddProperty(*new cl_Int32MemberProperty("Health", this, &m_Health));
    AddProperty(*new cl_BoolMemberProperty("Alive", this, &m_bAlive));
    RegisterChangePropertyCallback(ms_Callbacks, "Health",
                                   static_cast<t_PropertyCallback>(&cl_Player::OnHealth));
    EnablePropertyCallbacks(true);
  }

  int m_Level = 1;
  std::string m_Nick;
  std::int64_t m_PlayedMs = 0;
  int m_Health = 100;
  bool m_bAlive = true;

 protected:
  t_CallbackMap* GetCallbackMap() override { return &ms_Callbacks; }

 private:
  // Called with the property as stored, after it took the new value (and so
  // after m_Health did).
  bool OnHealth(cl_Property const&) {
    m_bAlive = m_Health > 0;
    std::printf("  %s: health %d%s\n", GetName(false), m_Health, m_bAlive ? "" : ", fallen");
    return true;
  }

  static t_CallbackMap ms_Callbacks;
};
cl_PropertyHolder::t_CallbackMap cl_Player::ms_Callbacks;
ORVAN_DEFINE_SERIAL_CLASS(cl_Player, cl_CoreNode, 1, m_Level, m_Nick, m_PlayedMs);

// An interval callback of the frame clock: counts its calls and hurts the
// player a little each time (through the property, so the callback runs).
class cl_Poison : public i_TimerCallback {
 public:
  explicit cl_Poison(cl_Player& player) : m_Player(player) {}
  void OnTimer() override {
    ++m_Calls;
    m_Player.SetValueInt("Health", m_Player.GetValueInt("Health") - 15);
  }
  int m_Calls = 0;

 private:
  cl_Player& m_Player;
};

class cl_PlayClock : public i_TimerCallback {
 public:
  explicit cl_PlayClock(cl_Player& player) : m_Player(player) {}
  void OnTimer() override { m_Player.m_PlayedMs += 250; }

 private:
  cl_Player& m_Player;
};

bool Fail(char const* what) {
  std::printf("FAILED: %s\n", what);
  return false;
}

// The metadata block of a save slot: a title and the play time, as text, so
// that any tool (orvan-save info, a launcher) can show it.
std::string SlotMetaData(char const* title, std::int64_t playedMs) {
  return std::string("title=") + title + "\nplayed_ms=" + std::to_string(playedMs) + "\n";
}

bool BuildAndPlay(cl_Core& core, cl_Player*& hero) {
  auto* world = new cl_CoreNode("World");
  if (!core.RegisterNode(*world, "\\World", false)) return Fail("register \\World");
  world->SetValueString("Title", "The Salt Coast");
  auto* town = new cl_CoreNode("Harbour");
  world->AddChild(*town);
  town->SetValueInt("Population", 420);

  hero = new cl_Player;
  hero->SetName("Hero");
  hero->m_Level = 7;
  hero->m_Nick = "Ada";
  town->AddChild(*hero);
  hero->AddLink(*town);  // where the player respawns

  // Twelve frames of about 50 ms each (a real game renders there). The
  // poison ticks every 150 ms, the play clock every 250 ms.
  cl_Timer* timer = cl_Timer::GetInstance();
  if (!timer) return Fail("timer");
  timer->Init();
  cl_Poison poison(*hero);
  cl_PlayClock clock(*hero);
  timer->RegisterCallback(&poison, 150, false, false);
  timer->RegisterCallback(&clock, 250, false, false);
  std::printf("Playing 12 frames:\n");
  for (int frame = 0; frame < 12; ++frame) {
    cl_Thread::Sleep(50);
    timer->Update();
  }
  timer->UnregisterCallback(&poison);
  timer->UnregisterCallback(&clock);
  timer->Update();  // the removals take effect here
  std::printf("After %.1f s of game time: poison ticked %d times, health %d, played %lld ms.\n",
              static_cast<double>(timer->GetTime()), poison.m_Calls, hero->m_Health,
              static_cast<long long>(hero->m_PlayedMs));
  if (poison.m_Calls == 0 || hero->m_PlayedMs == 0) return Fail("the interval callbacks never ran");
  return true;
}

bool SaveWorld(cl_CoreNode& world, cl_Player const& hero, char const* path) {
  cl_SerializeStream saver;
  saver.AddSerializeable(world);
  saver.SetSerializeFlags(SF_Versioning | SF_ObjectSizes | SF_EndPosition | SF_Compress);
  std::string meta = SlotMetaData("Slot 1 - The Harbour", hero.m_PlayedMs);
  saver.SetMetaData(meta.data(), static_cast<unsigned int>(meta.size()));

  // The previous save stays whole until Close has the new one on the disk.
  cl_FileStream file;
  if (!file.OpenAtomic(path)) return Fail("create the save's temporary file");
  if (!saver.Save(file)) {
    file.Discard();
    return Fail("save");
  }
  int const length = file.GetLength();
  if (!file.Close()) return Fail("write the save to the disk");
  std::printf("Saved compressed into %s: %d bytes.\n", path, length);
  return true;
}

bool ListMetaData(char const* path) {
  cl_FileStream file;
  if (!file.Open(path, false)) return Fail("open the save");
  cl_SerializeStream reader;
  unsigned int size = 0;
  void const* data = nullptr;
  if (!reader.LoadMetaData(file, size, data)) return Fail("read the save's header");
  if (!data) return Fail("the save has no metadata");
  std::printf("Metadata of %s, without loading it:\n%.*s", path, static_cast<int>(size),
              static_cast<char const*>(data));
  return true;
}

// The loading bar. The loader calls it once the save's tables are read, every
// cl_SerializeStream::kProgressRecords records and when every record is read;
// returning false would cancel the load, which then keeps nothing.
bool DrawLoadingBar(void* /*context*/, int done, int total) {
  constexpr int kWidth = 20;
  int const filled =
      total > 0 ? static_cast<int>(static_cast<long long>(done) * kWidth / total) : 0;
  int const percent = total > 0 ? static_cast<int>(static_cast<long long>(done) * 100 / total) : 0;
  std::printf("\rLoading [%.*s%*s] %3d%%", filled, "####################", kWidth - filled, "",
              percent);
  if (done == total) std::printf(" (%d records)\n", total);
  std::fflush(stdout);
  return true;
}

bool LoadAndPrint(cl_Core& host, char const* path) {
  bool ok = true;
  cl_Core loaded;  // current from here on: the loaded nodes draw their identifiers here
  {
    cl_FileStream file;
    cl_SerializeStream loader;
    loader.SetProgressCallback(&DrawLoadingBar, nullptr);
    if (!file.Open(path, false)) {
      ok = Fail("open the save");
    } else if (!loader.Load(file)) {
      cl_String text;
      loader.GetLastError(text);
      std::printf("load error: %s\n", text.GetBuffer());
      ok = Fail("load");
    } else if (auto* world = KindCast<cl_CoreNode>(loader.GetSerializeable(0))) {
      loaded.RegisterNode(*world, "\\", false);
    } else {
      ok = Fail("the save holds no core node");
    }
  }
  if (ok) {
    auto* hero = KindCast<cl_Player>(loaded.FindNode("\\World\\Harbour\\Hero", true));
    if (!hero) {
      ok = Fail("no player in the loaded world");
    } else {
      std::printf("Loaded %s (\"%s\", level %d): health %d, %s, played %lld ms.\n",
                  hero->GetName(false), hero->m_Nick.c_str(), hero->m_Level, hero->m_Health,
                  hero->m_bAlive ? "alive" : "fallen", static_cast<long long>(hero->m_PlayedMs));
      cl_String listing;
      loaded.OutputHierarchy(listing);
      std::printf("Loaded hierarchy:\n%s", listing.GetBuffer());
    }
  }
  loaded.CleanUpHierarchy();
  cl_Core::SetInstance(host);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  char const* const path = argc > 1 ? argv[1] : "game_host.sav";
  cl_Core core;
  if (!InitLib(core)) return Fail("InitLib"), 1;

  bool ok = true;
  cl_Player* hero = nullptr;
  ok = BuildAndPlay(core, hero);
  cl_CoreNode* world = core.FindNode("\\World", true);
  ok = ok && world && SaveWorld(*world, *hero, path);
  ok = ok && ListMetaData(path);
  ok = ok && LoadAndPrint(core, path);

  core.CleanUpHierarchy();  // the links hold cycles
  if (!ExitLib()) ok = Fail("ExitLib");
  std::printf("%s\n", ok ? "Done." : "Stopped after a failure.");
  return ok ? 0 : 1;
}
