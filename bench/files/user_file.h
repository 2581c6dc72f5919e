// Writing files people made by hand (a panel.cfg, a module in the simulator's Gauges folder)
// so that no sequence of writes, kills and failures loses a byte of them.
//
// - New bytes go to a temporary `.NAME.XXXXXX` in the same folder, created with O_EXCL and
//   O_NOFOLLOW (a link planted at that name is never followed), written whole and synced, then
//   renamed over NAME; the folder is synced after. A kill leaves NAME as it was, plus at most a
//   temporary that ClearTemporaries removes at the next start.
// - A backup is the file as it was under the first free name of NAME.bak, NAME.bak2, NAME.bak3...
//   ("free": nothing in the folder has that name in any letter case, not even a dangling link).
//   It is made by a hard link (or, where the file system has none, a copy written as above and
//   put in place without replacing anything), so a name that exists is never opened for writing.
// - A NAME that is a symbolic link is kept: the file it points to is the one replaced.
// - FolderLock is an advisory lock on a folder, taken by every run that changes the files in it.
//
// Failures throw files::Error, whose message names the path and the system's reason
// ("No space left on device"); a failed write leaves NAME, its backups and the folder as they were.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace files {

struct Error : std::runtime_error {
  Error(const std::string& what, int code) : std::runtime_error(what), code(code) {}
  int code;  // the errno behind it, 0 when none
};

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
// it was first when asked and when there is one. The new file takes the old one's permissions.
Written Replace(const std::string& path, std::string_view bytes, Backup backup);

// Makes a new file at `path` holding `bytes`; throws Error (EEXIST) when anything has that name.
void Create(const std::string& path, std::string_view bytes);

// Renames `from` to `to`, where `to` must not exist.
void RenameNew(const std::string& from, const std::string& to);
// Renames `from` over `to`, replacing it in one step.
void RenameOver(const std::string& from, const std::string& to);
void Remove(const std::string& path);
void MakeFolder(const std::string& path);
void RemoveFolder(const std::string& path);

// Removes the temporaries a killed run left in `folder`: `.NAME.XXXXXX` regular files whose NAME
// `ours` accepts. Returns how many. Call it holding the folder's lock.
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
  int fd_ = -1;
};

// Reads a whole regular file of at most `limit` bytes (not following a link at `path` when
// `follow` is false). Throws Error.
std::string ReadAll(const std::string& path, size_t limit, bool follow = true);

// Whether anything (a link included) has this exact name.
bool Exists(const std::string& path);

}  // namespace files
