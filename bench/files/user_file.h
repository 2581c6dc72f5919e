// Writing files people made by hand (a panel.cfg, a module in the simulator's Gauges folder)
// so that no sequence of writes, kills and failures loses a byte of them.
//
// - New bytes go to a temporary `.NAME.gaugebench-tmp-XXXXXX` in the same folder (a name no
//   person gives a file), made new without following a link planted at that name, written whole
//   and synced, then renamed over NAME; the folder is synced after. The system's calls are in
//   bench/platform/files.h (Linux: O_EXCL|O_NOFOLLOW, renameat2, flock; Windows: CREATE_NEW
//   without following reparse points, MoveFileExW written through, FlushFileBuffers, LockFileEx). A kill
//   leaves NAME as it was, plus at most temporaries that ClearTemporaries removes at the next start.
// - The new file keeps the old one's owner, group, mode and extended attributes (ACLs included).
//   A file its owner may not write (no `u+w` in its mode) is refused, whoever runs; so is one
//   that would change owner (another user's file, replaced by someone other than root).
// - A caller that read the file first says which version its bytes are based on (Seen); the write
//   then replaces that version only, checked as the very last step (see Replace).
// - A backup is the file as it was under the first free name of NAME.bak, NAME.bak2, NAME.bak3...
//   ("free": nothing in the folder has that name in any letter case, not even a dangling link).
//   It is made by a hard link (or, where the file system has none, a copy written as above and
//   put in place without replacing anything), so a name that exists is never opened for writing.
// - A NAME that is a symbolic link is kept: the file it points to is the one replaced.
// - FolderLock is an advisory lock on a folder, taken by every run that changes the files in it.
//
// Failures throw files::Error, whose message names the path and the system's reason
// ("No space left on device"); a failed write leaves NAME, its backups and the folder as they were.
// files::Conflict, an Error, says the file changed since the caller read it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {
class FolderLock;
}

namespace files {

struct Error : std::runtime_error {
  Error(const std::string& what, int code) : std::runtime_error(what), code(code) {}
  int code;  // the errno behind it, 0 when none
};

// The file is no longer the version the caller read: someone else changed, replaced, made or
// removed it meanwhile. Nothing was written.
struct Conflict : Error {
  using Error::Error;
};

// One version of a file as a caller read it: its identity (device, inode, size and modification
// time, taken from the descriptor its bytes were read through) and its bytes. A default Seen is
// "no file at that name".
struct Seen {
  bool exists = false;
  uint64_t device = 0;  // on Windows, the volume's serial number and the file's index
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modifiedNs = 0;
  std::string bytes;
};

// Reads a whole regular file of at most `limit` bytes, with the identity of what was read (a file
// written while it is read is read again). `follow` as for ReadAll. Throws Error.
Seen ReadSeen(const std::string& path, size_t limit, bool follow = true);

// A test seam: called before each system call that changes a folder, with the path it changes;
// a nonzero result makes that call fail with that errno, as if the system had refused it.
enum class Step { kCreate, kWrite, kSync, kLink, kRename, kRemove, kMakeFolder };
using FaultHook = std::function<int(Step, const std::string& path)>;
void SetFaultHook(FaultHook hook);  // an empty hook clears it

// The file a write to `path` changes: `path` itself, or where the symbolic link at `path` points
// (followed to the end). Throws Error when the link leads nowhere.
std::string WriteTarget(const std::string& path);

// The path of the first free backup name for `path` (see above); nothing is made.
std::string FreeBackupName(const std::string& path);

// Keeps the file at `path` as it is now under the first free backup name; returns that path.
std::string KeepBackup(const std::string& path);

struct Written {
  std::string path;                   // the file written (a link's target)
  std::optional<std::string> backup;  // the backup made of what was there, if any
};
enum class Backup { kNone, kFirstFree };
// Replaces the file at `path` with `bytes` (creating it when there is none), keeping the file as
// it was first when asked and when there is one. The new file takes the old one's owner, group,
// mode and extended attributes. A read-only file is refused (Error, EACCES, saying how to go on),
// and so is one whose owner and group cannot be kept (Error, EPERM).
Written Replace(const std::string& path, std::string_view bytes, Backup backup);

// The same, replacing only the version `seen` (from ReadSeen, or a default Seen for "no file"):
// throws Conflict, with everything as it was, when the file at `path` (a link's target) has
// another identity or other bytes. The check is made before anything is written, and again as the
// very last step, after the temporary is synced and the backup made: the new file is swapped in
// with the old in one step (RENAME_EXCHANGE), the file swapped out is checked once more and, if
// it is not `seen`, swapped back. Where the file system cannot swap, the last check is followed
// by the rename at once. A `seen` of "no file" only ever makes a new file, never replaces one.
Written Replace(const std::string& path, std::string_view bytes, Backup backup, const Seen& seen);

// Makes a new file at `path` holding `bytes`; throws Error (EEXIST) when anything has that name.
void Create(const std::string& path, std::string_view bytes);

// Renames `from` to `to`, where `to` must not exist.
void RenameNew(const std::string& from, const std::string& to);
// Renames `from` over `to`, replacing it in one step.
void RenameOver(const std::string& from, const std::string& to);
void Remove(const std::string& path);
void MakeFolder(const std::string& path);
void RemoveFolder(const std::string& path);

// Removes the temporaries a killed run left in `folder`: regular files named exactly
// `.NAME.gaugebench-tmp-XXXXXX` (six letters or digits) whose NAME `ours` accepts; the temporary of
// a backup copy carries the name of the file backed up. Returns how many. Call it holding the
// folder's lock.
int ClearTemporaries(const std::string& folder, const std::function<bool(std::string_view name)>& ours);

// An advisory lock on a folder for as long as the object lives. Waits up to `wait` for another
// run to let go (calling `waiting` once when it starts waiting); then throws Error.
class FolderLock {
 public:
  FolderLock(const std::string& folder, std::chrono::milliseconds wait, const std::function<void()>& waiting = {});
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  std::unique_ptr<platform::FolderLock> lock_;
};

// Reads a whole regular file of at most `limit` bytes (not following a link at `path` when
// `follow` is false). Throws Error.
std::string ReadAll(const std::string& path, size_t limit, bool follow = true);

// Whether anything (a link included) has this exact name.
bool Exists(const std::string& path);

}  // namespace files
