#include "user_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "any_case.h"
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
bool TakenInAnyCase(const std::string& folder, const std::string& name) { return FindInAnyCase(folder, name).has_value(); }

constexpr std::string_view kTemporaryMark = ".gaugebench-tmp-";
constexpr size_t kTemporaryLetters = 6;

// Gives the new file `fd` the owner, group and extended attributes of the file `like` (whose
// status is `st`). Returns what failed, empty when all was kept; errno tells why.
std::string KeepAttributes(int fd, const std::string& like, const struct stat& st) {
  struct stat now {};
  if (::fstat(fd, &now) != 0) return "its owner";
  if ((now.st_uid != st.st_uid || now.st_gid != st.st_gid) && ::fchown(fd, st.st_uid, st.st_gid) != 0) return "its owner and group";
  ssize_t size = ::llistxattr(like.c_str(), nullptr, 0);
  if (size < 0) return errno == ENOTSUP ? "" : "its extended attributes";
  std::string names(static_cast<size_t>(size), '\0');
  size = ::llistxattr(like.c_str(), names.data(), names.size());
  if (size < 0) return "its extended attributes";
  names.resize(static_cast<size_t>(size));
  for (size_t at = 0; at < names.size();) {
    const std::string name = names.c_str() + at;
    at += name.size() + 1;
    if (name.empty()) continue;
    ssize_t n = ::lgetxattr(like.c_str(), name.c_str(), nullptr, 0);
    std::string value(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) n = ::lgetxattr(like.c_str(), name.c_str(), value.data(), value.size());
    if (n < 0) return "its extended attribute " + name;
    value.resize(static_cast<size_t>(n));
    if (::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) == 0) continue;
    // The system's own attributes (a security label, a trusted one) are the system's to set.
    const bool system = name.rfind("security.", 0) == 0 || name.rfind("trusted.", 0) == 0;
    if (system && (errno == EPERM || errno == EACCES || errno == ENOTSUP)) continue;
    return "its extended attribute " + name;
  }
  return "";
}

// Writes `bytes` to a new temporary `.NAME.gaugebench-tmp-XXXXXX` in `folder`, synced and
// closed; returns its path. The new file takes the owner, group, mode and extended attributes of
// the file `like` (whose status is `likeStat`), or mode 0644 when `likeStat` is null. `target` is
// the file the bytes are for, named in errors. A failure removes the temporary and throws.
std::string WriteTemporary(const std::string& folder, const std::string& name, const std::string& target,
                           std::string_view bytes, const std::string& like, const struct stat* likeStat) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 random(std::random_device{}() ^ static_cast<uint64_t>(::getpid()) << 32);
  const mode_t mode = likeStat ? (likeStat->st_mode & 07777) : 0644;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    std::string suffix(kTemporaryLetters, 'a');
    for (char& c : suffix) c = kLetters[random() % (sizeof kLetters - 1)];
    temp = Join(folder, "." + name + std::string(kTemporaryMark) + suffix);
    if (const int e = Injected(Step::kCreate, temp)) Fail(target + ": cannot write beside it", e);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777);
    if (fd < 0 && (errno != EEXIST || attempt > 100)) Fail(target + ": cannot write beside it", errno);
  }
  auto fail = [&](const std::string& what, int code) {
    ::close(fd);
    ::unlink(temp.c_str());
    Fail(what, code);
  };
  if (likeStat) {
    const std::string lost = KeepAttributes(fd, like, *likeStat);
    if (!lost.empty()) {
      const int e = errno;
      fail(target + ": cannot keep " + lost + " on the new file, so it is left as it is (run as its owner, or as root)", e);
    }
  }
  ::fchmod(fd, mode);  // after the owner (which clears set-id bits), past the umask: as open as the old one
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

int64_t ModifiedNs(const struct stat& st) { return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec; }

// Reads the whole regular file open at `fd` (at most `limit` bytes) into `seen`, with the identity
// of what was read; a file that changes while it is read is read again. Throws Error.
void ReadOpen(int fd, const std::string& path, size_t limit, Seen& seen) {
  for (int attempt = 0;; ++attempt) {
    struct stat before {}, after {};
    if (::fstat(fd, &before) != 0) Fail(path + ": cannot read", errno);
    if (!S_ISREG(before.st_mode)) throw Error(path + ": not a regular file", 0);
    if (static_cast<uint64_t>(before.st_size) > limit)
      throw Error(path + ": " + std::to_string(before.st_size) + " bytes, more than the " + std::to_string(limit) + " taken", EFBIG);
    std::string bytes(static_cast<size_t>(before.st_size), '\0');
    size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) Fail(path + ": cannot read", errno);
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    if (::fstat(fd, &after) != 0) Fail(path + ": cannot read", errno);
    if (after.st_size == static_cast<off_t>(got) && after.st_size == before.st_size && ModifiedNs(after) == ModifiedNs(before)) {
      seen = Seen{true, after.st_dev, after.st_ino, after.st_size, ModifiedNs(after), std::move(bytes)};
      return;
    }
    if (attempt == 20) throw Error(path + ": it keeps changing while it is read", EAGAIN);
  }
}

// Whether the file at `path` (not followed if a link) is the version `seen`: the same identity
// and the same bytes.
bool IsVersion(const std::string& path, const Seen& seen) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st {};
  bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == seen.device && st.st_ino == seen.inode &&
              st.st_size == seen.size && ModifiedNs(st) == seen.modifiedNs;
  if (same) {
    std::string bytes(seen.bytes.size() + 1, '\0');  // one more: a file grown since shows it
    size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    same = std::string_view(bytes.data(), got) == seen.bytes;
  }
  ::close(fd);
  return same;
}

[[noreturn]] void Conflicting(const std::string& path) {
  throw Conflict(path + ": changed since it was read (by another program or run); nothing was written. Read it again, "
                 "then make the change again",
                 0);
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

namespace {

// KeepBackup, for a file `path` whose status is `st`.
std::string KeepBackupOf(const std::string& path, const struct stat& st) {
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
    // No hard links here: a copy, written as a new file like the old one. Its temporary carries
    // the name of the file backed up, so the clearing of that file's temporaries takes it too.
    const std::string bytes = ReadAll(path, SIZE_MAX, false);
    const std::string temp = WriteTemporary(Folder(path), Name(path), backup, bytes, path, &st);
    PlaceNew(temp, backup);
    SyncFolder(Folder(path));
    return backup;
  }
}

// Replace, for the version `seen` when there is one.
Written ReplaceVersion(const std::string& path, std::string_view bytes, Backup backup, const Seen* seen) {
  Written w{WriteTarget(path), std::nullopt};
  struct stat st {};
  const bool exists = ::lstat(w.path.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) throw Error(w.path + ": not a regular file; it is left as it is", 0);
  if (exists && (st.st_mode & S_IWUSR) == 0)
    throw Error(w.path + ": the file is read-only, so it is left as it is; to change it, make it writable (chmod u+w '" + w.path +
                    "') and run again",
                EACCES);
  if (seen && (seen->exists ? !IsVersion(w.path, *seen) : exists)) Conflicting(w.path);
  const std::string temp = WriteTemporary(Folder(w.path), Name(w.path), w.path, bytes, w.path, exists ? &st : nullptr);
  try {
    if (exists && backup == Backup::kFirstFree) w.backup = KeepBackupOf(w.path, st);
  } catch (const Error& error) {
    ::unlink(temp.c_str());
    if (seen && error.code == ENOENT) Conflicting(w.path);  // removed meanwhile
    throw;
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  // Leaves everything as it was before the rename, and throws.
  auto undo = [&](auto&& error) {
    ::unlink(temp.c_str());
    if (w.backup) ::unlink(w.backup->c_str());  // a link to (or a copy of) the file still in place
    error();
  };
  // The fault hook's kRename comes right before the rename (after the last look, when there is one).
  auto injected = [&] {
    const int e = Injected(Step::kRename, w.path);
    if (e != 0) undo([&] { Fail(w.path + ": cannot replace", e); });
  };
  int e = 0;
  if (seen == nullptr) {
    injected();
    e = ::rename(temp.c_str(), w.path.c_str()) == 0 ? 0 : errno;
  } else if (!seen->exists) {
    injected();
    e = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, w.path.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
    if (e == EINVAL) {  // a file system without that kind of rename: a link refuses to replace too
      e = ::link(temp.c_str(), w.path.c_str()) == 0 ? 0 : errno;
      if (e == 0) ::unlink(temp.c_str());
    }
    if (e == EEXIST) undo([&] { Conflicting(w.path); });
  } else {
    // The last look, then the swap: the file swapped out must still be the version seen.
    if (!IsVersion(w.path, *seen)) undo([&] { Conflicting(w.path); });
    injected();
    e = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, w.path.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
    if (e == ENOENT) undo([&] { Conflicting(w.path); });  // removed meanwhile
    if (e == EINVAL || e == ENOSYS) {
      e = ::rename(temp.c_str(), w.path.c_str()) == 0 ? 0 : errno;  // no swap here: the rename right after the look
    } else if (e == 0 && !IsVersion(temp, *seen)) {
      // Changed in the moment between the look and the swap: that version goes back in place.
      if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, w.path.c_str(), RENAME_EXCHANGE) != 0) {
        const int why = errno;
        const std::string kept = FreeBackupName(w.path);
        if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) == 0) {
          SyncFolder(Folder(w.path));
          throw Conflict(w.path + ": changed while it was replaced; the other program's version is kept as " + Name(kept) +
                             " (cannot put it back: " + std::strerror(why) + ")",
                         why);
        }
        throw Conflict(w.path + ": changed while it was replaced; the other program's version is left as " + temp +
                           " (cannot put it back: " + std::strerror(why) + ")",
                       why);
      }
      SyncFolder(Folder(w.path));
      undo([&] { Conflicting(w.path); });
    } else if (e == 0) {
      ::unlink(temp.c_str());  // the version seen, swapped out (still under the backup's name when one was kept)
    }
  }
  if (e != 0) undo([&] { Fail(w.path + ": cannot replace", e); });
  SyncFolder(Folder(w.path));
  return w;
}

}  // namespace

std::string KeepBackup(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) Fail(path + ": cannot keep it", errno);
  return KeepBackupOf(path, st);
}

Written Replace(const std::string& path, std::string_view bytes, Backup backup) { return ReplaceVersion(path, bytes, backup, nullptr); }

Written Replace(const std::string& path, std::string_view bytes, Backup backup, const Seen& seen) {
  return ReplaceVersion(path, bytes, backup, &seen);
}

void Create(const std::string& path, std::string_view bytes) {
  if (Exists(path)) Fail(path + ": cannot make it", EEXIST);
  const std::string temp = WriteTemporary(Folder(path), Name(path), path, bytes, path, nullptr);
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
  const size_t tail = kTemporaryMark.size() + kTemporaryLetters;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view n = e->d_name;
    if (n.size() < 2 + tail || n[0] != '.' || n.substr(n.size() - tail, kTemporaryMark.size()) != kTemporaryMark) continue;
    const std::string_view suffix = n.substr(n.size() - kTemporaryLetters);
    if (!std::all_of(suffix.begin(), suffix.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); })) continue;
    if (!ours(n.substr(1, n.size() - 1 - tail))) continue;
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

Seen ReadSeen(const std::string& path, size_t limit, bool follow) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow ? 0 : O_NOFOLLOW));
  if (fd < 0) Fail(path + ": cannot read", errno);
  Seen seen;
  try {
    ReadOpen(fd, path, limit, seen);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  return seen;
}

std::string ReadAll(const std::string& path, size_t limit, bool follow) { return ReadSeen(path, limit, follow).bytes; }

}  // namespace files
