// The named shared objects of the POSIX locks: name mapping, one shared page
// per name guarded by open-file-description locks, and the registry of the
// pages this process has open. See PosixSync.h for the design and why it is
// safe; the locks that live in the pages are in PosixSync.cpp.
#include "containers/Hash_p.h"
#include "threading/PosixSharedObject_p.h"
#include "threading/PosixSync.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>

namespace orvan::kernel {

namespace {

using detail::DestroyState;
using detail::en_PosixSyncKind;
using detail::Fnv1a64;
using detail::InitState;
using detail::MixHash64;
using detail::ReleaseOwnership;
using detail::st_PosixSyncInit;
using detail::WasAbandoned;

constexpr char kNamePrefix[] = "/orvan-kernel-";
constexpr std::size_t kMaxHexNameBytes = 112;

constexpr std::uint32_t kBlockReady = 0x4F52564Bu;

struct st_SharedBlock {
  std::atomic<std::uint32_t> m_Ready;
  std::uint32_t m_Kind;
  st_PosixSyncState m_Sync;
};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free &&
                  std::atomic<std::uint64_t>::is_always_lock_free,
              "shared pages need address-free atomics");

constexpr std::size_t kBlockSize = 4096;
static_assert(sizeof(st_SharedBlock) <= kBlockSize, "a shared object fits one page");

// Byte offsets of the two open-file-description locks of a shared object.
constexpr off_t kGateByte = 0;
constexpr off_t kHandleByte = 1;

}  // namespace

struct st_PosixMapping {
  std::string m_SystemName;
  int m_Fd = -1;
  st_SharedBlock* m_pBlock = nullptr;
  int m_LocalHandles = 0;
  // Set in a child of fork: the parent's handle holds the object, the child
  // only forgets the mapping when its inherited handles close.
  bool m_bInherited = false;
};

namespace {

// ---- name mapping ------------------------------------------------------------

void AppendHex(std::string& out, std::uint64_t value, int digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out += kDigits[(value >> shift) & 0xF];
  }
}

// ---- shared objects ------------------------------------------------------------

bool SetRangeLock(int fd, short type, off_t byte, bool bWait) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = byte;
  range.l_len = 1;
  range.l_pid = 0;  // required for open-file-description locks
  for (;;) {
    if (fcntl(fd, bWait ? F_OFD_SETLKW : F_OFD_SETLK, &range) == 0) {
      return true;
    }
    if (errno != EINTR) {
      return false;
    }
  }
}

struct st_Registry {
  std::mutex m_Lock;
  std::map<std::string, st_PosixMapping*> m_Mappings;
};

st_Registry& TheRegistry();

void RegistryBeforeFork() { TheRegistry().m_Lock.lock(); }
void RegistryAfterForkParent() { TheRegistry().m_Lock.unlock(); }
void RegistryAfterForkChild() {
  st_Registry& registry = TheRegistry();
  // The child shares the parent's open file descriptions, and with them the
  // parent's handle locks: it must never release them. Its own opens of
  // these names make descriptions of their own.
  for (auto& [name, mapping] : registry.m_Mappings) {
    mapping->m_bInherited = true;
    close(mapping->m_Fd);
    mapping->m_Fd = -1;
  }
  registry.m_Mappings.clear();
  registry.m_Lock.unlock();
}

st_Registry& TheRegistry() {
  // Never destroyed: handles in static objects may close after static
  // destruction has begun.
  static st_Registry* const registry = [] {
    auto* created = new st_Registry;
    pthread_atfork(&RegistryBeforeFork, &RegistryAfterForkParent, &RegistryAfterForkChild);
    return created;
  }();
  return *registry;
}

/// Makes the block of a name that no process holds ready for `args`; false
/// when its state cannot be set up. A mutex left by processes that all ended
/// is the same mutex: if its holder ended holding it, the next wait fails as
/// it would have with another process keeping the name open, and the
/// initial-owner flag does not take a mutex that exists.
/// REQUIRES: the caller holds the gate and is the only holder of the name.
bool InitialiseBlock(st_SharedBlock& block, st_PosixSyncInit const& args) {
  bool const bAbandoned = args.m_Kind == en_PosixSyncKind::Mutex &&
                          block.m_Ready.load(std::memory_order_acquire) == kBlockReady &&
                          block.m_Kind == static_cast<std::uint32_t>(en_PosixSyncKind::Mutex) &&
                          WasAbandoned(&block.m_Sync);
  st_PosixSyncInit fresh = args;
  fresh.m_bInitialOwner = args.m_bInitialOwner && !bAbandoned;
  block.m_Ready.store(0, std::memory_order_relaxed);
  block.m_Kind = static_cast<std::uint32_t>(args.m_Kind);
  if (!InitState(&block.m_Sync, fresh, true)) return false;
  block.m_Sync.m_Abandoned = bAbandoned ? 1 : 0;
  block.m_Ready.store(kBlockReady, std::memory_order_release);
  return true;
}

/// Opens (and when no process holds it, initialises) the shared object
/// `systemName`. Null on failure, also when the name belongs to another kind.
/// REQUIRES: the registry lock is held.
st_PosixMapping* OpenShared(std::string const& systemName, st_PosixSyncInit const& args) {
  // An attempt fails over only when a last handle elsewhere unlinked the
  // object between our open and our passing the gate; that needs a close
  // per attempt, so a bound only guards against a system gone wrong.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    int const fd = shm_open(systemName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
      return nullptr;
    }
    // Closing the descriptor drops every lock that it holds. A first opener
    // that fails takes its file away again: nobody else uses it.
    bool bAlone = false;
    auto fail = [fd, &bAlone, &systemName](void* mapped) -> st_PosixMapping* {
      if (mapped != nullptr) {
        munmap(mapped, kBlockSize);
      }
      if (bAlone) {
        shm_unlink(systemName.c_str());
      }
      close(fd);
      return nullptr;
    };
    if (!SetRangeLock(fd, F_WRLCK, kGateByte, true)) {
      return fail(nullptr);
    }
    struct stat status {};
    if (fstat(fd, &status) != 0) {
      return fail(nullptr);
    }
    if (status.st_nlink == 0) {
      close(fd);  // unlinked by its last user meanwhile: open the name anew
      continue;
    }
    // No process holds a handle of this object: it is ours to (re)initialise.
    bAlone = SetRangeLock(fd, F_WRLCK, kHandleByte, false);
    if (static_cast<std::size_t>(status.st_size) < kBlockSize) {
      if (!bAlone || ftruncate(fd, static_cast<off_t>(kBlockSize)) != 0) {
        return fail(nullptr);
      }
    }
    void* const mapped = mmap(nullptr, kBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
      return fail(nullptr);
    }
    auto* block = static_cast<st_SharedBlock*>(mapped);
    if (bAlone ? !InitialiseBlock(*block, args)
               : block->m_Ready.load(std::memory_order_acquire) != kBlockReady ||
                     block->m_Kind != static_cast<std::uint32_t>(args.m_Kind)) {
      return fail(mapped);
    }
    // Our handle, from now until the last local handle closes. Turns the
    // exclusive lock of a first opener into a shared one in place.
    if (!SetRangeLock(fd, F_RDLCK, kHandleByte, false)) {
      return fail(mapped);
    }
    SetRangeLock(fd, F_UNLCK, kGateByte, false);
    auto* mapping = new (std::nothrow) st_PosixMapping;
    if (mapping == nullptr) {
      return fail(mapped);
    }
    mapping->m_SystemName = systemName;
    mapping->m_Fd = fd;
    mapping->m_pBlock = block;
    return mapping;
  }
  return nullptr;
}

/// Closes the process's mapping of a shared object; the last handle of all
/// processes unlinks it. REQUIRES: the registry lock is held (unless inherited).
void CloseShared(st_PosixMapping* mapping) {
  if (!mapping->m_bInherited) {
    int const fd = mapping->m_Fd;
    if (SetRangeLock(fd, F_WRLCK, kGateByte, true)) {
      SetRangeLock(fd, F_UNLCK, kHandleByte, false);
      // Behind the gate no handle comes or goes: if nobody else holds one,
      // nobody can have unlinked this file and nobody can be using it.
      // The page is not destroyed in place: a waiter that died inside a wait
      // could make destroying its condition block, and unmapping is enough.
      if (SetRangeLock(fd, F_WRLCK, kHandleByte, false)) {
        shm_unlink(mapping->m_SystemName.c_str());
      }
    }
    close(fd);
  }
  munmap(mapping->m_pBlock, kBlockSize);
  delete mapping;
}

}  // namespace

st_PosixSyncState* detail::OpenHandle(cl_PosixSyncHandle& handle, char const* name,
                                      st_PosixSyncInit const& args) {
  handle.m_Kind = static_cast<unsigned int>(args.m_Kind);
  if (name != nullptr) {
    handle.m_Name = name;
  }
  if (handle.m_Name.empty()) {
    auto* state = new (std::nothrow) st_PosixSyncState;
    if (state != nullptr && !InitState(state, args, false)) {
      delete state;
      state = nullptr;
    }
    return state;
  }
  std::string const systemName = PosixObjectName(name);
  st_Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.m_Lock);
  st_PosixMapping* mapping = nullptr;
  auto found = registry.m_Mappings.find(systemName);
  if (found != registry.m_Mappings.end()) {
    mapping = found->second;
    if (mapping->m_pBlock->m_Kind != static_cast<std::uint32_t>(args.m_Kind)) {
      return nullptr;
    }
  } else {
    mapping = OpenShared(systemName, args);
    if (mapping == nullptr) {
      return nullptr;
    }
    registry.m_Mappings.emplace(systemName, mapping);
  }
  ++mapping->m_LocalHandles;
  handle.m_pMapping = mapping;
  return &mapping->m_pBlock->m_Sync;
}

std::string PosixObjectName(char const* name) {
  if (name == nullptr || name[0] == '\0') {
    return std::string();
  }
  auto const* bytes = reinterpret_cast<unsigned char const*>(name);
  std::size_t const size = std::strlen(name);
  std::string result = kNamePrefix;
  if (size <= kMaxHexNameBytes) {
    result += 'x';
    for (std::size_t i = 0; i < size; ++i) {
      AppendHex(result, bytes[i], 2);
    }
  } else {
    result += 'h';
    result += std::to_string(size);
    result += '-';
    AppendHex(result, Fnv1a64(bytes, size), 16);
    AppendHex(result, MixHash64(bytes, size), 16);
  }
  return result;
}

cl_PosixSyncHandle::~cl_PosixSyncHandle() {
  if (m_pState == nullptr) {
    return;
  }
  if (m_pMapping == nullptr) {
    ReleaseOwnership(m_pState, static_cast<en_PosixSyncKind>(m_Kind));
    DestroyState(m_pState, static_cast<en_PosixSyncKind>(m_Kind));
    delete m_pState;
    return;
  }
  st_Registry& registry = TheRegistry();
  if (m_pMapping->m_bInherited) {
    if (--m_pMapping->m_LocalHandles == 0) {
      ReleaseOwnership(m_pState, static_cast<en_PosixSyncKind>(m_Kind));
      CloseShared(m_pMapping);
    }
    return;
  }
  std::lock_guard<std::mutex> guard(registry.m_Lock);
  if (--m_pMapping->m_LocalHandles == 0) {
    ReleaseOwnership(m_pState, static_cast<en_PosixSyncKind>(m_Kind));
    registry.m_Mappings.erase(m_pMapping->m_SystemName);
    CloseShared(m_pMapping);
  }
}

}  // namespace orvan::kernel
