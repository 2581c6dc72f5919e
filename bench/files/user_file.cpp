#include "user_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "text.h"

namespace files {
namespace {

std::mutex hookMutex;
FaultHook hook;

// The errno a test injects for this step, 0 when the step is to run.
int Injected(Step step, const std::string& path) {
  std::lock_guard lock(hookMutex);
  return hook ? hook(step, path) : 0;
}

[[noreturn]] void Fail(const std::string& what, int code) {
  throw Error(what + ": " + std::strerror(code), code);
}

std::string Folder(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Name(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Join(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

using text::Lower;

void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);  // the rename is done either way; a folder that cannot be synced is not an error
  ::close(fd);
}

// Whether `folder` has an entry named `name` in any letter case.
bool TakenInAnyCase(const std::string& folder, const std::string& name) {
  struct stat st {};
  if (::lstat(Join(folder, name).c_str(), &st) == 0) return true;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return false;
  const std::string wanted = Lower(name);
  bool found = false;
  while (const dirent* e = ::readdir(dir))
    if (Lower(e->d_name) == wanted) {
      found = true;
      break;
    }
  ::closedir(dir);
  return found;
}

// Writes `bytes` to a new temporary beside `target` (mode `mode`), synced and closed; returns
// its path. A failure removes it and throws.
std::string WriteTemporary(const std::string& target, std::string_view bytes, mode_t mode) {
  const std::string folder = Folder(target), name = Name(target);
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 random(std::random_device{}() ^ static_cast<uint64_t>(::getpid()) << 32);
  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    std::string suffix(6, 'a');
    for (char& c : suffix) c = kLetters[random() % (sizeof kLetters - 1)];
    temp = Join(folder, "." + name + "." + suffix);
    if (const int e = Injected(Step::kCreate, temp)) Fail(target + ": cannot write beside it", e);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && (errno != EEXIST || attempt > 100)) Fail(target + ": cannot write beside it", errno);
  }
  auto fail = [&](const std::string& what, int code) {
    ::close(fd);
    ::unlink(temp.c_str());
    Fail(what, code);
  };
  ::fchmod(fd, mode);  // past the umask: the new file is as open as the old one
  size_t put = 0;
  while (put < bytes.size()) {
    if (const int e = Injected(Step::kWrite, temp)) fail(target + ": cannot write", e);
    const ssize_t n = ::write(fd, bytes.data() + put, bytes.size() - put);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(target + ": cannot write", errno);
    put += static_cast<size_t>(n);
  }
  if (const int e = Injected(Step::kSync, temp)) fail(target + ": cannot write", e);
  if (::fsync(fd) != 0) fail(target + ": cannot write", errno);
  if (::close(fd) != 0) {
    const int e = errno;
    ::unlink(temp.c_str());
    Fail(target + ": cannot write", e);
  }
  return temp;
}

// Whether a link() failure means the file system makes no hard links (rather than a real refusal).
bool NoHardLinks(int e) { return e == EPERM || e == ENOTSUP || e == EXDEV || e == EMLINK || e == ENOSYS; }

// Puts the file `from` at the new name `to` without replacing anything there: a hard link, or
// where the file system has none, a rename that refuses to replace. `from` is gone after.
void PlaceNew(const std::string& from, const std::string& to) {
  int e = Injected(Step::kLink, to);
  if (e == 0) e = ::link(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  if (e == 0) {
    ::unlink(from.c_str());
    return;
  }
  if (NoHardLinks(e)) {
    e = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
    if (e == 0) return;
  }
  ::unlink(from.c_str());
  Fail(to + ": cannot make it", e);
}

}  // namespace

void SetFaultHook(FaultHook h) {
  std::lock_guard lock(hookMutex);
  hook = std::move(h);
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string WriteTarget(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) Fail(path + ": a link to nothing that can be written", errno);
  return resolved;
}

std::string FreeBackupName(const std::string& path) {
  const std::string folder = Folder(path), name = Name(path);
  for (int n = 1; n < 100000; ++n) {
    const std::string candidate = name + ".bak" + (n == 1 ? "" : std::to_string(n));
    if (!TakenInAnyCase(folder, candidate)) return Join(folder, candidate);
  }
  throw Error(path + ": every backup name up to .bak99999 is taken", 0);
}

std::string KeepBackup(const std::string& path) {
  for (int attempt = 0;; ++attempt) {
    const std::string backup = FreeBackupName(path);
    int e = Injected(Step::kLink, backup);
    if (e == 0) e = ::link(path.c_str(), backup.c_str()) == 0 ? 0 : errno;
    if (e == 0) {
      SyncFolder(Folder(path));
      return backup;
    }
    if (e == EEXIST && attempt < 100) continue;  // another name taken meanwhile: the next free one
    if (!NoHardLinks(e)) Fail(path + ": cannot keep it as " + Name(backup), e);
    // No hard links here: a copy, written as a new file.
    const std::string bytes = ReadAll(path, SIZE_MAX);
    Create(backup, bytes);
    return backup;
  }
}

Written Replace(const std::string& path, std::string_view bytes, Backup backup) {
  Written w{WriteTarget(path), std::nullopt};
  struct stat st {};
  const bool exists = ::lstat(w.path.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) throw Error(w.path + ": not a regular file; it is left as it is", 0);
  const mode_t mode = exists ? (st.st_mode & 07777) : 0644;
  const std::string temp = WriteTemporary(w.path, bytes, mode);
  try {
    if (exists && backup == Backup::kFirstFree) w.backup = KeepBackup(w.path);
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  int e = Injected(Step::kRename, w.path);
  if (e == 0) e = ::rename(temp.c_str(), w.path.c_str()) == 0 ? 0 : errno;
  if (e != 0) {
    ::unlink(temp.c_str());
    if (w.backup) ::unlink(w.backup->c_str());  // a link to the file still in place
    Fail(w.path + ": cannot replace", e);
  }
  SyncFolder(Folder(w.path));
  return w;
}

void Create(const std::string& path, std::string_view bytes) {
  if (Exists(path)) Fail(path + ": cannot make it", EEXIST);
  const std::string temp = WriteTemporary(path, bytes, 0644);
  PlaceNew(temp, path);
  SyncFolder(Folder(path));
}

void RenameNew(const std::string& from, const std::string& to) {
  int e = Injected(Step::kRename, to);
  if (e == 0) e = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
  if (e == EINVAL) {  // a file system without that kind of rename: a link and an unlink
    if (::link(from.c_str(), to.c_str()) != 0) Fail(from + ": cannot rename it to " + Name(to), errno);
    ::unlink(from.c_str());
    e = 0;
  }
  if (e != 0) Fail(from + ": cannot rename it to " + Name(to), e);
  SyncFolder(Folder(to));
}

void RenameOver(const std::string& from, const std::string& to) {
  int e = Injected(Step::kRename, to);
  if (e == 0) e = ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  if (e != 0) Fail(from + ": cannot rename it to " + Name(to), e);
  SyncFolder(Folder(to));
}

void Remove(const std::string& path) {
  int e = Injected(Step::kRemove, path);
  if (e == 0) e = ::unlink(path.c_str()) == 0 ? 0 : errno;
  if (e != 0) Fail(path + ": cannot remove it", e);
  SyncFolder(Folder(path));
}

void MakeFolder(const std::string& path) {
  int e = Injected(Step::kMakeFolder, path);
  if (e == 0) e = ::mkdir(path.c_str(), 0755) == 0 ? 0 : errno;
  if (e != 0) Fail(path + ": cannot make the folder", e);
}

void RemoveFolder(const std::string& path) {
  int e = Injected(Step::kRemove, path);
  if (e == 0) e = ::rmdir(path.c_str()) == 0 ? 0 : errno;
  if (e != 0) Fail(path + ": cannot remove the folder", e);
}

int ClearTemporaries(const std::string& folder, const std::function<bool(std::string_view name)>& ours) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return 0;
  std::vector<std::string> stale;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view n = e->d_name;
    if (n.size() < 9 || n[0] != '.' || n[n.size() - 7] != '.') continue;
    const std::string_view suffix = n.substr(n.size() - 6);
    if (!std::all_of(suffix.begin(), suffix.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); })) continue;
    if (!ours(n.substr(1, n.size() - 8))) continue;
    struct stat st {};
    const std::string path = Join(folder, std::string(n));
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) stale.push_back(path);
  }
  ::closedir(dir);
  int removed = 0;
  for (const std::string& path : stale) removed += ::unlink(path.c_str()) == 0;
  return removed;
}

FolderLock::FolderLock(const std::string& folder, std::chrono::milliseconds wait, const std::function<void()>& waiting) {
  fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) Fail(folder + ": cannot lock the folder", errno);
  const auto until = std::chrono::steady_clock::now() + wait;
  bool told = false;
  while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    if (e == EINTR) continue;
    if (e != EWOULDBLOCK || std::chrono::steady_clock::now() >= until) {
      ::close(fd_);
      if (e == EWOULDBLOCK)
        throw Error(folder + ": another run is changing the files of this folder; nothing was changed, try again when it is done", e);
      Fail(folder + ": cannot lock the folder", e);
    }
    if (!told && waiting) waiting();
    told = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);  // closing lets go of the lock
}

std::string ReadAll(const std::string& path, size_t limit, bool follow) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow ? 0 : O_NOFOLLOW));
  if (fd < 0) Fail(path + ": cannot read", errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    Fail(path + ": cannot read", e);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    throw Error(path + ": not a regular file", 0);
  }
  if (static_cast<uint64_t>(st.st_size) > limit) {
    ::close(fd);
    throw Error(path + ": " + std::to_string(st.st_size) + " bytes, more than the " + std::to_string(limit) + " taken", EFBIG);
  }
  std::string bytes(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      Fail(path + ": cannot read", e);
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  bytes.resize(got);
  return bytes;
}

}  // namespace files
