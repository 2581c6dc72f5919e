// platform/files.h on Linux: open(2) with O_NOFOLLOW, renameat2, flock on the folder.
#include "files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

// The stored handle is the descriptor itself; kNone (-1) becomes fd -1.
int Fd(intptr_t handle) { return static_cast<int>(handle); }

// Whole seconds times 10^9 plus the nanosecond part: 2 s and 5 ns give 2000000005.
int64_t ModifiedNs(const struct stat& st) { return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec; }

// The mode keeps 07777, so the permission bits plus setuid, setgid and sticky, with the file-type
// bits dropped.
void Fill(const struct stat& st, Status& out) {
  out.regular = S_ISREG(st.st_mode);
  out.folder = S_ISDIR(st.st_mode);
  out.link = S_ISLNK(st.st_mode);
  out.ownerWritable = (st.st_mode & S_IWUSR) != 0;
  out.device = st.st_dev;
  out.inode = st.st_ino;
  out.size = st.st_size;
  out.modifiedNs = ModifiedNs(st);
  out.mode = st.st_mode & 07777;
}

// Turns a 0 / -1 system call result into 0 or errno. It must run straight after the call, before
// anything else can change errno.
int Result(int r) { return r == 0 ? 0 : errno; }

}  // namespace

std::string ErrorText(int code) { return std::strerror(code); }

// The held descriptor is closed before taking the other's. The self check keeps a self-move from
// closing the very handle it would keep.
File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    other.handle_ = kNone;
  }
  return *this;
}

int File::status(Status& out) const {
  struct stat st {};
  if (::fstat(Fd(handle_), &st) != 0) return errno;
  Fill(st, out);
  return 0;
}

// One pread, retried only on EINTR. It may return fewer than n bytes, so callers loop until got is
// 0. pread leaves the file offset unchanged.
int File::readAt(void* into, size_t n, int64_t offset, size_t& got) const {
  for (;;) {
    const ssize_t r = ::pread(Fd(handle_), into, n, static_cast<off_t>(offset));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return errno;
    got = static_cast<size_t>(r);
    return 0;
  }
}

// write may take only part of the bytes, so this loops until all are written, retrying on EINTR.
int File::writeAll(std::string_view bytes) const {
  size_t put = 0;
  while (put < bytes.size()) {
    const ssize_t n = ::write(Fd(handle_), bytes.data() + put, bytes.size() - put);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    put += static_cast<size_t>(n);
  }
  return 0;
}

int File::sync() const { return Result(::fsync(Fd(handle_))); }

int File::setMode(uint32_t mode) const { return Result(::fchmod(Fd(handle_), mode & 07777)); }

// The handle is reset even when close fails, so the destructor never closes it twice; a second
// call returns 0.
int File::close() {
  if (handle_ == kNone) return 0;
  const int r = Result(::close(Fd(handle_)));
  handle_ = kNone;
  return r;
}

// O_NOFOLLOW makes open fail when the last component is a symbolic link. O_NONBLOCK keeps open
// from waiting on a FIFO. Assigning a fresh File closes whatever out held before.
int OpenRead(const std::string& path, bool follow, File& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow ? 0 : O_NOFOLLOW));
  if (fd < 0) return errno;
  out = File();
  out.handle_ = fd;
  return 0;
}

// O_CREAT with O_EXCL fails with EEXIST when any entry has the name, a dangling link included. The
// mode is cut to 0777 and the umask still applies.
int CreateNew(const std::string& path, uint32_t mode, File& out) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777);
  if (fd < 0) return errno;
  out = File();
  out.handle_ = fd;
  return 0;
}

int LinkStatus(const std::string& path, Status& out) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno;
  Fill(st, out);
  return 0;
}

int FollowStatus(const std::string& path, Status& out) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno;
  Fill(st, out);
  return 0;
}

// Stops at the first thing it cannot copy; lost captures errno for `code`. Ownership is changed
// only when uid or gid differ, and `st` goes unused here.
std::string KeepAttributes(const File& file, const std::string& like, const Status& st, int& code) {
  code = 0;
  const int fd = Fd(file.handle_);
  auto lost = [&](const std::string& what) {
    code = errno;
    return what;
  };
  struct stat now {};
  if (::fstat(fd, &now) != 0) return lost("its owner");
  struct stat old {};
  if (::lstat(like.c_str(), &old) != 0) return lost("its owner");
  if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) && ::fchown(fd, old.st_uid, old.st_gid) != 0) return lost("its owner and group");
  // The first call only sizes the list. If the list grows before the second call, that call fails
  // and is reported as lost.
  ssize_t size = ::llistxattr(like.c_str(), nullptr, 0);
  if (size < 0) return errno == ENOTSUP ? "" : lost("its extended attributes");
  std::string names(static_cast<size_t>(size), '\0');
  size = ::llistxattr(like.c_str(), names.data(), names.size());
  if (size < 0) return lost("its extended attributes");
  names.resize(static_cast<size_t>(size));
  // The list is NUL-separated names; each is read from `at`, then `at` skips the name and its NUL.
  for (size_t at = 0; at < names.size();) {
    const std::string name = names.c_str() + at;
    at += name.size() + 1;
    if (name.empty()) continue;
    ssize_t n = ::lgetxattr(like.c_str(), name.c_str(), nullptr, 0);
    // A zero-length value skips the second read. A negative n from the size query reaches the
    // failure below.
    std::string value(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) n = ::lgetxattr(like.c_str(), name.c_str(), value.data(), value.size());
    if (n < 0) return lost("its extended attribute " + name);
    value.resize(static_cast<size_t>(n));
    if (::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) == 0) continue;
    // The system's own attributes (a security label, a trusted one) are the system's to set.
    const bool system = name.rfind("security.", 0) == 0 || name.rfind("trusted.", 0) == 0;
    // Refusals to set security.* or trusted.* attributes are tolerated; any other failure ends the
    // copy.
    if (system && (errno == EPERM || errno == EACCES || errno == ENOTSUP)) continue;
    return lost("its extended attribute " + name);
  }
  (void)st;
  return "";
}

// realpath follows every link and returns an absolute path, bounded by PATH_MAX.
int ResolveLink(const std::string& path, std::string& out) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return errno;
  out = resolved;
  return 0;
}

std::string MakeWritableHint(const std::string& path) { return "chmod u+w '" + path + "'"; }

int HardLink(const std::string& from, const std::string& to) { return Result(::link(from.c_str(), to.c_str())); }

bool NoHardLinks(int e) { return e == EPERM || e == ENOTSUP || e == EXDEV || e == EMLINK || e == ENOSYS; }

int RenameOver(const std::string& from, const std::string& to) { return Result(::rename(from.c_str(), to.c_str())); }

int RenameNoReplace(const std::string& from, const std::string& to) {
  return Result(::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE));
}

int Exchange(const std::string& a, const std::string& b) {
  return Result(::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE));
}

int Unlink(const std::string& path) { return Result(::unlink(path.c_str())); }
// On Linux an open file never blocks replacing or removing its name.
int NotInUse(const std::string&) { return 0; }
// The folder is made 0755, minus the umask.
int MakeFolder(const std::string& path) { return Result(::mkdir(path.c_str(), 0755)); }
int RemoveFolder(const std::string& path) { return Result(::rmdir(path.c_str())); }
int CanWriteIn(const std::string& folder) { return Result(::access(folder.c_str(), W_OK)); }

// Names come in the order readdir returns them, unsorted.
int ListFolder(const std::string& folder, const std::function<void(const std::string& name)>& each) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return errno;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") each(std::string(n));
  }
  ::closedir(dir);
  return 0;
}

// Failing to open the folder is ignored, just like a failing fsync.
void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);  // the rename is done either way; a folder that cannot be synced is not an error
  ::close(fd);
}

FolderLock::~FolderLock() {
  if (handle_ >= 0) ::close(Fd(handle_));  // closing lets go of the lock
}

// The descriptor is reused across calls. On EWOULDBLOCK it stays open for the next try; other
// failures close it so the next call reopens it. The flock is released when the destructor closes
// the descriptor.
int FolderLock::tryLock(const std::string& folder) {
  if (handle_ < 0) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    handle_ = fd;
  }
  for (;;) {
    if (::flock(Fd(handle_), LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno == EINTR) continue;
    const int e = errno == EWOULDBLOCK ? EWOULDBLOCK : errno;
    if (e != EWOULDBLOCK) {
      ::close(Fd(handle_));
      handle_ = -1;
    }
    return e;
  }
}

uint64_t ProcessId() { return static_cast<uint64_t>(::getpid()); }

}  // namespace platform
