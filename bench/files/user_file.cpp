#include "user_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "files/any_case.h"
#include "platform/files.h"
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
  throw Error(what + ": " + platform::ErrorText(code), code);
}

using platform::Status;

// The status of `path` (not followed if a link); false when there is nothing by that name.
bool Look(const std::string& path, Status& st) { return platform::LinkStatus(path, st) == 0; }

// A path's folder and name split at its last separator: '/', and on Windows '\\' too.
#ifdef _WIN32
constexpr const char* kSeparators = "/\\";
#else
constexpr const char* kSeparators = "/";
#endif

std::string Folder(const std::string& path) {
  const size_t slash = path.find_last_of(kSeparators);
  if (slash == std::string::npos) return ".";
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

std::string Name(const std::string& path) {
  const size_t slash = path.find_last_of(kSeparators);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Join(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

using text::Lower;

using platform::SyncFolder;

// Whether `folder` has an entry named `name` in any letter case.
bool TakenInAnyCase(const std::string& folder, const std::string& name) { return FindInAnyCase(folder, name).has_value(); }

constexpr std::string_view kTemporaryMark = ".gaugebench-tmp-";
constexpr size_t kTemporaryLetters = 6;

// Writes `bytes` to a new temporary `.NAME.gaugebench-tmp-XXXXXX` in `folder`, synced and
// closed; returns its path. The new file takes the owner, group, mode and extended attributes of
// the file `like` (whose status is `likeStat`), or mode 0644 when `likeStat` is null. `target` is
// the file the bytes are for, named in errors. A failure removes the temporary and throws.
std::string WriteTemporary(const std::string& folder, const std::string& name, const std::string& target,
                           std::string_view bytes, const std::string& like, const Status* likeStat) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 random(std::random_device{}() ^ platform::ProcessId() << 32);
  const uint32_t mode = likeStat ? (likeStat->mode & 07777) : 0644;
  std::string temp;
  platform::File file;
  for (int attempt = 0; !file.open(); ++attempt) {
    std::string suffix(kTemporaryLetters, 'a');
    for (char& c : suffix) c = kLetters[random() % (sizeof kLetters - 1)];
    temp = Join(folder, "." + name + std::string(kTemporaryMark) + suffix);
    if (const int e = Injected(Step::kCreate, temp)) Fail(target + ": cannot write beside it", e);
    const int e = platform::CreateNew(temp, mode, file);
    if (e != 0 && (e != EEXIST || attempt > 100)) Fail(target + ": cannot write beside it", e);
  }
  auto fail = [&](const std::string& what, int code) {
    file.close();
    platform::Unlink(temp);
    Fail(what, code);
  };
  if (likeStat) {
    int e = 0;
    const std::string lost = platform::KeepAttributes(file, like, *likeStat, e);
    if (!lost.empty()) fail(target + ": cannot keep " + lost + " on the new file, so it is left as it is (run as its owner, or as root)", e);
  }
  file.setMode(mode);  // after the owner (which clears set-id bits), past the umask: as open as the old one
  if (const int e = Injected(Step::kWrite, temp)) fail(target + ": cannot write", e);
  if (const int e = file.writeAll(bytes)) fail(target + ": cannot write", e);
  if (const int e = Injected(Step::kSync, temp)) fail(target + ": cannot write", e);
  if (const int e = file.sync()) fail(target + ": cannot write", e);
  if (const int e = file.close()) {
    platform::Unlink(temp);
    Fail(target + ": cannot write", e);
  }
  return temp;
}

// Reads the whole regular file open at `fd` (at most `limit` bytes) into `seen`, with the identity
// of what was read; a file that changes while it is read is read again. Throws Error.
void ReadOpen(const platform::File& file, const std::string& path, size_t limit, Seen& seen) {
  for (int attempt = 0;; ++attempt) {
    Status before, after;
    if (const int e = file.status(before)) Fail(path + ": cannot read", e);
    if (!before.regular) throw Error(path + ": not a regular file", 0);
    if (static_cast<uint64_t>(before.size) > limit)
      throw Error(path + ": " + std::to_string(before.size) + " bytes, more than the " + std::to_string(limit) + " taken", EFBIG);
    std::string bytes(static_cast<size_t>(before.size), '\0');
    size_t got = 0;
    while (got < bytes.size()) {
      size_t n = 0;
      if (const int e = file.readAt(bytes.data() + got, bytes.size() - got, static_cast<int64_t>(got), n)) Fail(path + ": cannot read", e);
      if (n == 0) break;
      got += n;
    }
    bytes.resize(got);
    if (const int e = file.status(after)) Fail(path + ": cannot read", e);
    if (after.size == static_cast<int64_t>(got) && after.size == before.size && after.modifiedNs == before.modifiedNs) {
      seen = Seen{true, after.device, after.inode, after.size, after.modifiedNs, std::move(bytes)};
      return;
    }
    if (attempt == 20) throw Error(path + ": it keeps changing while it is read", EAGAIN);
  }
}

// Whether the file at `path` (not followed if a link) is the version `seen`: the same identity
// and the same bytes.
bool IsVersion(const std::string& path, const Seen& seen) {
  platform::File file;
  if (platform::OpenRead(path, false, file) != 0) return false;
  Status st;
  bool same = file.status(st) == 0 && st.regular && st.device == seen.device && st.inode == seen.inode && st.size == seen.size &&
              st.modifiedNs == seen.modifiedNs;
  if (same) {
    std::string bytes(seen.bytes.size() + 1, '\0');  // one more: a file grown since shows it
    size_t got = 0;
    while (got < bytes.size()) {
      size_t n = 0;
      if (file.readAt(bytes.data() + got, bytes.size() - got, static_cast<int64_t>(got), n) != 0 || n == 0) break;
      got += n;
    }
    same = std::string_view(bytes.data(), got) == seen.bytes;
  }
  return same;
}

[[noreturn]] void Conflicting(const std::string& path) {
  throw Conflict(path + ": changed since it was read (by another program or run); nothing was written. Read it again, "
                 "then make the change again",
                 0);
}

using platform::NoHardLinks;

// Puts the file `from` at the new name `to` without replacing anything there: a hard link, or
// where the file system has none, a rename that refuses to replace. `from` is gone after.
void PlaceNew(const std::string& from, const std::string& to) {
  int e = Injected(Step::kLink, to);
  if (e == 0) e = platform::HardLink(from, to);
  if (e == 0) {
    platform::Unlink(from);
    return;
  }
  if (NoHardLinks(e)) {
    e = platform::RenameNoReplace(from, to);
    if (e == 0) return;
  }
  platform::Unlink(from);
  Fail(to + ": cannot make it", e);
}

}  // namespace

void SetFaultHook(FaultHook h) {
  std::lock_guard lock(hookMutex);
  hook = std::move(h);
}

bool Exists(const std::string& path) {
  Status st;
  return Look(path, st);
}

std::string WriteTarget(const std::string& path) {
  Status st;
  if (!Look(path, st) || !st.link) return path;
  std::string resolved;
  if (const int e = platform::ResolveLink(path, resolved)) Fail(path + ": a link to nothing that can be written", e);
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
std::string KeepBackupOf(const std::string& path, const Status& st) {
  for (int attempt = 0;; ++attempt) {
    const std::string backup = FreeBackupName(path);
    int e = Injected(Step::kLink, backup);
    if (e == 0) e = platform::HardLink(path, backup);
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
  Status st;
  const bool exists = Look(w.path, st);
  if (exists && !st.regular) throw Error(w.path + ": not a regular file; it is left as it is", 0);
  if (exists && !st.ownerWritable)
    throw Error(w.path + ": the file is read-only, so it is left as it is; to change it, make it writable (" +
                    platform::MakeWritableHint(w.path) + ") and run again",
                EACCES);
  if (seen && (seen->exists ? !IsVersion(w.path, *seen) : exists)) Conflicting(w.path);
  // A file another program holds (Windows) is refused before anything is made beside it.
  if (exists)
    if (const int e = platform::NotInUse(w.path)) Fail(w.path + ": cannot replace it, so it is left as it is", e);
  const std::string temp = WriteTemporary(Folder(w.path), Name(w.path), w.path, bytes, w.path, exists ? &st : nullptr);
  try {
    if (exists && backup == Backup::kFirstFree) w.backup = KeepBackupOf(w.path, st);
  } catch (const Error& error) {
    platform::Unlink(temp);
    if (seen && error.code == ENOENT) Conflicting(w.path);  // removed meanwhile
    throw;
  } catch (...) {
    platform::Unlink(temp);
    throw;
  }
  // Leaves everything as it was before the rename, and throws.
  auto undo = [&](auto&& error) {
    platform::Unlink(temp);
    if (w.backup) platform::Unlink(*w.backup);  // a link to (or a copy of) the file still in place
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
    e = platform::RenameOver(temp, w.path);
  } else if (!seen->exists) {
    injected();
    e = platform::RenameNoReplace(temp, w.path);
    if (e == EINVAL) {  // a file system without that kind of rename: a link refuses to replace too
      e = platform::HardLink(temp, w.path);
      if (e == 0) platform::Unlink(temp);
    }
    if (e == EEXIST) undo([&] { Conflicting(w.path); });
  } else {
    // The last look, then the swap: the file swapped out must still be the version seen.
    if (!IsVersion(w.path, *seen)) undo([&] { Conflicting(w.path); });
    injected();
    e = platform::Exchange(temp, w.path);
    if (e == ENOENT) undo([&] { Conflicting(w.path); });  // removed meanwhile
    if (e == EINVAL || e == ENOSYS) {
      e = platform::RenameOver(temp, w.path);  // no swap here: the rename right after the look
    } else if (e == 0 && !IsVersion(temp, *seen)) {
      // Changed in the moment between the look and the swap: that version goes back in place.
      if (const int why = platform::Exchange(temp, w.path)) {
        const std::string kept = FreeBackupName(w.path);
        if (platform::RenameNoReplace(temp, kept) == 0) {
          SyncFolder(Folder(w.path));
          throw Conflict(w.path + ": changed while it was replaced; the other program's version is kept as " + Name(kept) +
                             " (cannot put it back: " + platform::ErrorText(why) + ")",
                         why);
        }
        throw Conflict(w.path + ": changed while it was replaced; the other program's version is left as " + temp +
                           " (cannot put it back: " + platform::ErrorText(why) + ")",
                       why);
      }
      SyncFolder(Folder(w.path));
      undo([&] { Conflicting(w.path); });
    } else if (e == 0) {
      platform::Unlink(temp);  // the version seen, swapped out (still under the backup's name when one was kept)
    }
  }
  if (e != 0) undo([&] { Fail(w.path + ": cannot replace", e); });
  SyncFolder(Folder(w.path));
  return w;
}

}  // namespace

std::string KeepBackup(const std::string& path) {
  Status st;
  if (const int e = platform::LinkStatus(path, st)) Fail(path + ": cannot keep it", e);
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
  if (e == 0) e = platform::RenameNoReplace(from, to);
  if (e == EINVAL) {  // a file system without that kind of rename: a link and an unlink
    if (const int l = platform::HardLink(from, to)) Fail(from + ": cannot rename it to " + Name(to), l);
    platform::Unlink(from);
    e = 0;
  }
  if (e != 0) Fail(from + ": cannot rename it to " + Name(to), e);
  SyncFolder(Folder(to));
}

void RenameOver(const std::string& from, const std::string& to) {
  int e = Injected(Step::kRename, to);
  if (e == 0) e = platform::RenameOver(from, to);
  if (e != 0) Fail(from + ": cannot rename it to " + Name(to), e);
  SyncFolder(Folder(to));
}

void Remove(const std::string& path) {
  int e = Injected(Step::kRemove, path);
  if (e == 0) e = platform::Unlink(path);
  if (e != 0) Fail(path + ": cannot remove it", e);
  SyncFolder(Folder(path));
}

void MakeFolder(const std::string& path) {
  int e = Injected(Step::kMakeFolder, path);
  if (e == 0) e = platform::MakeFolder(path);
  if (e != 0) Fail(path + ": cannot make the folder", e);
}

void RemoveFolder(const std::string& path) {
  int e = Injected(Step::kRemove, path);
  if (e == 0) e = platform::RemoveFolder(path);
  if (e != 0) Fail(path + ": cannot remove the folder", e);
}

int ClearTemporaries(const std::string& folder, const std::function<bool(std::string_view name)>& ours) {
  std::vector<std::string> stale;
  const size_t tail = kTemporaryMark.size() + kTemporaryLetters;
  platform::ListFolder(folder, [&](const std::string& name) {
    const std::string_view n = name;
    if (n.size() < 2 + tail || n[0] != '.' || n.substr(n.size() - tail, kTemporaryMark.size()) != kTemporaryMark) return;
    const std::string_view suffix = n.substr(n.size() - kTemporaryLetters);
    if (!std::all_of(suffix.begin(), suffix.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); })) return;
    if (!ours(n.substr(1, n.size() - 1 - tail))) return;
    Status st;
    const std::string path = Join(folder, name);
    if (Look(path, st) && st.regular) stale.push_back(path);
  });
  int removed = 0;
  for (const std::string& path : stale) removed += platform::Unlink(path) == 0;
  return removed;
}

FolderLock::FolderLock(const std::string& folder, std::chrono::milliseconds wait, const std::function<void()>& waiting)
    : lock_(std::make_unique<platform::FolderLock>()) {
  const auto until = std::chrono::steady_clock::now() + wait;
  bool told = false;
  while (const int e = lock_->tryLock(folder)) {
    if (e != EWOULDBLOCK || std::chrono::steady_clock::now() >= until) {
      if (e == EWOULDBLOCK)
        throw Error(folder + ": another run is changing the files of this folder; nothing was changed, try again when it is done", e);
      Fail(folder + ": cannot lock the folder", e);
    }
    if (!told && waiting) waiting();
    told = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

FolderLock::~FolderLock() = default;

Seen ReadSeen(const std::string& path, size_t limit, bool follow) {
  platform::File file;
  if (const int e = platform::OpenRead(path, follow, file)) Fail(path + ": cannot read", e);
  Seen seen;
  ReadOpen(file, path, limit, seen);
  return seen;
}

std::string ReadAll(const std::string& path, size_t limit, bool follow) { return ReadSeen(path, limit, follow).bytes; }

}  // namespace files
