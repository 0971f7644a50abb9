#include "AtomicReplace_p.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace orvan::kernel::atomic_replace {
namespace {

// The directory part of `path` as open(2) takes it: "." for a bare name, "/"
// for a file in the root.
std::string DirectoryOf(std::string const& path) {
  std::string::size_type const slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// fsync(2) on a descriptor, retried when a signal interrupts it.
bool SyncDescriptor(int fd) {
  int result = 0;
  do {
    result = ::fsync(fd);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

}  // namespace

std::FILE* CreateBeside(char const* target, std::string& tempPath) {
  tempPath.clear();
  if (!target || !*target) return nullptr;
  // Process ID and a counter make the name unique among writers on this
  // system; O_EXCL makes sure that a stale file of that name is never reused.
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = std::string(target) + ".tmp." + std::to_string(::getpid()) + "." +
                            std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
    // 0666 before the umask: the new save gets the permissions any new file of
    // the user would get, not the 0600 of mkstemp. Close-on-exec keeps the file
    // out of programs the host starts (the crash reporter's helper among them).
    int const fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST || errno == EINTR) continue;
      return nullptr;
    }
    std::FILE* const file = ::fdopen(fd, "w+b");
    if (!file) {
      ::close(fd);
      ::unlink(candidate.c_str());
      return nullptr;
    }
    tempPath = std::move(candidate);
    return file;
  }
  return nullptr;
}

bool SyncToDevice(std::FILE* file) { return file && SyncDescriptor(::fileno(file)); }

bool ReplaceTarget(char const* tempPath, char const* target) {
  if (::rename(tempPath, target) != 0) return false;
  // The rename is only a change of the directory, which the device holds
  // apart from the file: without this a power loss can bring back the old
  // entry (or none) although the new file's bytes were forced.
  int const dir = ::open(DirectoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  bool const synced = SyncDescriptor(dir);
  return (::close(dir) == 0) && synced;
}

void Remove(char const* tempPath) { ::unlink(tempPath); }

}  // namespace orvan::kernel::atomic_replace
