// The operating system's files, as the bench's safe writing (bench/files) and its readers use them:
// one small set of calls with one implementation per system (files_posix.cpp, files_windows.cpp).
//
// Every call returns 0 or the reason it failed as an errno value (on Windows, the system's error
// mapped to the nearest one: a file open in another program is EBUSY, a name Windows keeps for a
// device is kReservedName); ErrorText turns one into words. Paths are UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

// A name Windows keeps for a device (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with any extension):
// opening it would open the device, so it is refused.
constexpr int kReservedName = 0x10001;

// The reason `code` in words ("No space left on device", "the file is open in another program").
std::string ErrorText(int code);

// What the system tells of a file, without following a link (or, on Windows, a reparse point).
struct Status {
  bool regular = false;
  bool folder = false;
  bool link = false;            // a symbolic link (on Windows, any reparse point)
  bool ownerWritable = true;    // POSIX: u+w in the mode; Windows: no read-only attribute
  uint64_t device = 0;          // with `inode`, the file's identity
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modifiedNs = 0;
  uint32_t mode = 0644;         // POSIX permission bits (Windows: 0644, or 0444 when read-only)
};

// An open file. Moves, closes itself.
class File {
 public:
  File() = default;
  ~File() { close(); }
  File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = kNone; }
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool open() const { return handle_ != kNone; }
  int status(Status& out) const;
  // Reads up to `n` bytes at `offset`; `got` is 0 at the end.
  int readAt(void* into, size_t n, int64_t offset, size_t& got) const;
  int writeAll(std::string_view bytes) const;
  int sync() const;      // the bytes on the disk (fsync, FlushFileBuffers)
  // POSIX permission bits, set past the umask (Windows: nothing to set; the folder's permissions hold).
  int setMode(uint32_t mode) const;
  int close();           // 0, or why the last writes failed

 private:
  friend int OpenRead(const std::string&, bool, File&);
  friend int CreateNew(const std::string&, uint32_t, File&);
  friend std::string KeepAttributes(const File&, const std::string&, const Status&, int&);
  static constexpr intptr_t kNone = -1;
  intptr_t handle_ = kNone;
};

// Opens a regular file for reading; with `follow` false, a link (reparse point) at `path` is refused.
int OpenRead(const std::string& path, bool follow, File& out);
// Makes a new file for writing, failing with EEXIST when anything has that name and never following
// a link planted there; `mode` as POSIX permission bits.
int CreateNew(const std::string& path, uint32_t mode, File& out);

int LinkStatus(const std::string& path, Status& out);  // lstat
int FollowStatus(const std::string& path, Status& out);  // stat: of the file a link leads to
// Gives the new file `file` the owner, group and extended attributes of `like`
// (whose status is `st`). Returns what could not be kept ("its owner and group"), empty when all
// was; `code` says why. (Windows: the new file inherits the folder's permissions; nothing to keep.)
std::string KeepAttributes(const File& file, const std::string& like, const Status& st, int& code);
// Where the link at `path` leads, followed to the end.
int ResolveLink(const std::string& path, std::string& out);
// How a user makes the read-only file at `path` writable, as a command to type.
std::string MakeWritableHint(const std::string& path);

// A hard link `to` of the file `from`; fails with EEXIST when `to` exists. A file system without
// hard links fails with one of the codes NoHardLinks accepts.
int HardLink(const std::string& from, const std::string& to);
bool NoHardLinks(int code);
int RenameOver(const std::string& from, const std::string& to);     // replaces `to` in one step
// Renames only when nothing has the name `to` (EEXIST otherwise); EINVAL where the file system
// cannot refuse to replace.
int RenameNoReplace(const std::string& from, const std::string& to);
// Swaps the two files in one step; EINVAL or ENOSYS where the system cannot.
int Exchange(const std::string& a, const std::string& b);
int Unlink(const std::string& path);
// 0 when nothing keeps the file at `path` from being replaced or removed now: on Windows, EBUSY
// while another program has it open without letting it go (on Linux, always 0).
int NotInUse(const std::string& path);
int MakeFolder(const std::string& path);
int RemoveFolder(const std::string& path);
int CanWriteIn(const std::string& folder);  // 0 when files may be made in it
// Calls `each` with every name in `folder` ("." and ".." left out); the names as the system keeps them.
int ListFolder(const std::string& folder, const std::function<void(const std::string& name)>& each);
// Makes a rename or removal in `folder` last (fsync of the folder; Windows writes through at once).
void SyncFolder(const std::string& folder);

// An exclusive lock on a folder between processes, held while the object lives.
class FolderLock {
 public:
  FolderLock() = default;
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  // Tries once: 0 when taken, EWOULDBLOCK when another process holds it, else why it failed.
  int tryLock(const std::string& folder);

 private:
  intptr_t handle_ = -1;
};

// The process's id, for names no other run takes.
uint64_t ProcessId();

}  // namespace platform
