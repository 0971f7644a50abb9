#include "AtomicReplace_p.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace orvan::kernel::atomic_replace {
namespace {

constexpr char kTempInfix[] = ".tmp.";

// The directory part of `path` as open(2) takes it: "." for a bare name, "/"
// for a file in the root.
std::string DirectoryOf(std::string const& path) {
  std::string::size_type const slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The name within its directory; empty for a path that ends in '/'.
std::string NameOf(std::string const& path) {
  std::string::size_type const slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One or more decimal digits from `text` on up to `stop` (or the end); the
// position after them, or npos when there are none or something else follows.
std::string::size_type SkipDigits(std::string const& text, std::string::size_type from, char stop) {
  std::string::size_type at = from;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  if (at == from) return std::string::npos;
  if (at == text.size()) return stop == '\0' ? at : std::string::npos;
  return text[at] == stop ? at : std::string::npos;
}

// Whether `entry` is named as CreateBeside names a temporary file of a target
// called `name`: name + ".tmp." + digits + "." + digits, nothing more.
bool IsTemporaryName(std::string const& entry, std::string const& name) {
  std::size_t const infix = sizeof kTempInfix - 1;
  if (entry.size() <= name.size() + infix) return false;
  if (entry.compare(0, name.size(), name) != 0) return false;
  if (entry.compare(name.size(), infix, kTempInfix) != 0) return false;
  std::string::size_type const dot = SkipDigits(entry, name.size() + infix, '.');
  return dot != std::string::npos && SkipDigits(entry, dot + 1, '\0') == entry.size();
}

bool SameFile(struct stat const& a, struct stat const& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// An exclusive flock(2) on `fd` without waiting; 0 when taken, else errno
// (EWOULDBLOCK when another open file description holds a lock on the file).
// flock rather than a POSIX record lock: such a lock belongs to the process
// and is dropped by any close of the file in it, and two descriptions in one
// process never conflict, so a second writer in the same process would take
// a live temporary file for abandoned.
int LockExclusive(int fd) {
  int result = 0;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : errno;
}

// fsync(2) on a descriptor, retried when a signal interrupts it.
bool SyncDescriptor(int fd) {
  int result = 0;
  do {
    result = ::fsync(fd);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

// Removes the entry `name` of the directory `dir` if it is a regular file
// that no writer holds locked.
void RemoveIfAbandoned(int dir, char const* name) {
  // Looked at before it is opened, so that a device or a FIFO of that name is
  // never opened; O_NOFOLLOW refuses a symbolic link put in its place since,
  // and the file opened must be the one looked at.
  struct stat named {};
  if (::fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode)) return;
  int const fd = ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat opened {};
  // Once locked here, no writer can still hold the file; but between the look
  // above and the lock, the name may have been removed (by another cleaner)
  // and made again by a new writer, which locks its file only after creating
  // it. So the name must still be the very file that is locked, and is
  // removed while the lock is held: a writer checks, once it holds its lock,
  // that its name is still its own (CreateBeside), and this removal either
  // came before that lock or never happens.
  if (::fstat(fd, &opened) == 0 && SameFile(opened, named) && LockExclusive(fd) == 0 &&
      ::fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(opened, named)) {
    ::unlinkat(dir, name, 0);
  }
  ::close(fd);
}

}  // namespace

std::FILE* CreateBeside(char const* target, std::string& tempPath, int& hold) {
  tempPath.clear();
  hold = -1;
  if (!target || !*target) {
    errno = EINVAL;
    return nullptr;
  }
  // Process ID and a counter make the name unique among the writers of one
  // PID namespace; O_EXCL makes sure that no existing file is ever reused,
  // whoever made it.
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = std::string(target) + kTempInfix + std::to_string(::getpid()) + "." +
                            std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
    // 0666 before the umask: the new save gets the permissions any new file of
    // the user would get, not the 0600 of mkstemp. Close-on-exec keeps the file
    // out of programs the host starts (the crash reporter's helper among them).
    int const fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST || errno == EINTR) continue;
      return nullptr;
    }
    int const locked = LockExclusive(fd);
    if (locked == EWOULDBLOCK) {
      // A cleaner found the file before it was locked here and takes it for
      // abandoned: it removes the file, this writer takes another name.
      ::close(fd);
      continue;
    }
    // When the file system has no locks (locked is another error) the file
    // goes unlocked: cleaners cannot lock it either and leave it alone.
    struct stat own {};
    struct stat named {};
    if (::fstat(fd, &own) != 0 || ::lstat(candidate.c_str(), &named) != 0 ||
        !SameFile(own, named)) {
      // Removed by a cleaner between the open and the lock.
      ::close(fd);
      continue;
    }
    int const second = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    std::FILE* const file = second < 0 ? nullptr : ::fdopen(fd, "w+b");
    if (!file) {
      int const error = errno;
      if (second >= 0) ::close(second);
      ::unlink(candidate.c_str());
      ::close(fd);
      errno = error;
      return nullptr;
    }
    tempPath = std::move(candidate);
    hold = second;
    return file;
  }
  return nullptr;
}

void RemoveAbandoned(char const* target) {
  if (!target || !*target) return;
  std::string const path = target;
  std::string const name = NameOf(path);
  if (name.empty()) return;
  int const fd = ::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* const dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return;
  }
  // Collected first: whether readdir still returns entries removed while it
  // runs is unspecified.
  std::vector<std::string> found;
  while (dirent const* entry = ::readdir(dir)) {
    std::string entryName = entry->d_name;
    if (IsTemporaryName(entryName, name)) found.push_back(std::move(entryName));
  }
  for (std::string const& entry : found) RemoveIfAbandoned(::dirfd(dir), entry.c_str());
  ::closedir(dir);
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
  int const error = errno;
  bool const closed = ::close(dir) == 0;
  if (!synced) errno = error;
  return closed && synced;
}

void Remove(char const* tempPath) { ::unlink(tempPath); }

void ReleaseHold(int hold) {
  if (hold >= 0) ::close(hold);
}

}  // namespace orvan::kernel::atomic_replace
