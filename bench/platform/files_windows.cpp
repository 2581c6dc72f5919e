// platform/files.h on Windows: CreateFileW that never follows a reparse point, MoveFileExW with
// write-through for renames, FlushFileBuffers, and LockFileEx on a lock file kept for each folder.
#include "files.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <cwctype>
#include <vector>

namespace platform {
namespace {

// Carries out platform/files.h on Windows by turning each call into wide-character CreateFileW,
// MoveFileExW, DeleteFileW and similar calls, and mapping the Win32 error to an errno value
// through Code so that callers test results as on POSIX. Paths arrive as UTF-8 and are converted
// by Wide. The calls that open, create, link, rename onto or unlink a name first refuse device
// names with kReservedName. File and FolderLock keep a HANDLE as an intptr_t, which H converts
// back. Status comes from an open handle through StatusOf, and an access-denied refusal is probed
// again by InUseOr to tell a file held open elsewhere (EBUSY) from a permission refusal.
HANDLE H(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

std::wstring Wide(const std::string& utf8) {
  // An empty input returns at once, because a size query with a length of 0 would give 0 and no
  // string.
  if (utf8.empty()) return {};
  // The first call, with no output buffer, returns the wide-character count needed. The second
  // call fills the string. Because the length is given explicitly, no terminating NUL is counted
  // or written.
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
  return w;
}

std::string Narrow(const wchar_t* wide, int length = -1) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, length, s.data(), n, nullptr, nullptr);
  if (length < 0) s.pop_back();  // the terminating NUL
  return s;
}

// The system's last error as the nearest errno value.
int Code(DWORD error = GetLastError()) {
  // The default argument reads GetLastError at each call, so Code must run before any other system
  // call can replace the error. Errors not listed below become EIO.
  switch (error) {
    case ERROR_SUCCESS: return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_PRIVILEGE_NOT_HELD: return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE: return EBUSY;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_TOO_MANY_LINKS: return EMLINK;
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED: return ENOTSUP;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    // A malformed or invalid name is reported like a missing file.
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME: return ENOENT;
    case ERROR_CANT_RESOLVE_FILENAME: return ELOOP;
    default: return EIO;
  }
}

// Whether the last part of `path` is a name Windows keeps for a device ("CON", "aux.cfg", "com1").
bool Reserved(const std::string& path) {
  // The last component is whatever follows the final slash, backslash or colon. For "C:\dir\Aux
  // .txt" it is "Aux .txt".
  const size_t slash = path.find_last_of("/\\:");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // Everything from the first dot onward is cut, and trailing spaces are removed next, so "Aux
  // .txt" becomes "Aux" and then "AUX" once upper-cased.
  name = name.substr(0, name.find('.'));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (name == "CON" || name == "PRN" || name == "AUX" || name == "NUL" || name == "CONIN$" || name == "CONOUT$") return true;
  // COM or LPT followed by exactly one digit from 1 to 9 matches. "COM1" is reserved, while "COM0"
  // and "COM10" are not.
  return name.size() == 4 && (name.rfind("COM", 0) == 0 || name.rfind("LPT", 0) == 0) && name[3] >= '1' && name[3] <= '9';
}

// FILETIME counts 100-nanosecond ticks from 1601, and this constant is the Unix epoch on that
// scale.
constexpr int64_t kUnixEpochIn100ns = 116444736000000000;

// The two 32-bit halves are joined into one tick count, the Unix epoch is subtracted, and the
// result is scaled to nanoseconds. A time equal to the constant gives 0, and one tick later gives
// 100.
int64_t Ns(const FILETIME& t) {
  const int64_t ticks = static_cast<int64_t>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
  return (ticks - kUnixEpochIn100ns) * 100;
}

// A reparse point is never reported as a regular file or a folder, even when it is a directory. It
// counts as a link only when its tag is nonzero. The volume serial and the file index together
// identify the file, like a device and inode pair. The mode is only 0644 or 0444, derived from the
// read-only attribute.
void Fill(const BY_HANDLE_FILE_INFORMATION& info, DWORD tag, Status& out) {
  const bool reparse = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  out.link = reparse && tag != 0;
  out.regular = !reparse && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  out.folder = !reparse && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  out.ownerWritable = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0;
  out.device = info.dwVolumeSerialNumber;
  out.inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  out.size = static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  out.modifiedNs = Ns(info.ftLastWriteTime);
  out.mode = out.ownerWritable ? 0644 : 0444;
}

// Returns 0 after filling `out`, or the mapped error. When a reparse point's tag cannot be read,
// the symlink tag is assumed, so the entry is still reported as a link.
int StatusOf(HANDLE h, Status& out) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return Code();
  DWORD tag = 0;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    FILE_ATTRIBUTE_TAG_INFO t{};
    tag = GetFileInformationByHandleEx(h, FileAttributeTagInfo, &t, sizeof t) ? t.ReparseTag : IO_REPARSE_TAG_SYMLINK;
  }
  Fill(info, tag, out);
  return 0;
}

// Lets other handles read, write, delete or rename the file while this handle stays open.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// FILE_FLAG_OPEN_REPARSE_POINT opens a link or reparse point itself rather than its target.
// FILE_FLAG_BACKUP_SEMANTICS is what allows a directory to be opened at all.
HANDLE OpenNoFollow(const std::string& path, DWORD access, DWORD disposition, DWORD share = kShareAll) {
  return CreateFileW(Wide(path).c_str(), access, share, nullptr, disposition,
                     FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// A refusal to rename over or remove `path`: EBUSY when the file is open in another program that
// does not let it go (Windows says "access denied" for that too), else the refusal as it is.
int InUseOr(const std::string& path, DWORD error) {
  // Only ERROR_ACCESS_DENIED is examined further. Every other error is mapped directly.
  if (error != ERROR_ACCESS_DENIED) return Code(error);
  // Opening for DELETE with full sharing succeeds when no other handle blocks deletion, so the
  // refusal was about permissions (EACCES). A sharing violation instead means another handle holds
  // the file (EBUSY).
  HANDLE h = CreateFileW(Wide(path).c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return EACCES;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION ? EBUSY : EACCES;
}

}  // namespace

// kReservedName and EBUSY get messages that tell the user what to do. Every other code gets the C
// library's text.
std::string ErrorText(int code) {
  if (code == kReservedName) return "a name Windows keeps for a device (CON, PRN, AUX, NUL, COM1-9, LPT1-9), not for a file";
  if (code == EBUSY) return "the file is open in another program; close it there and run again";
  return std::strerror(code);
}

// The self-check keeps the object from closing its own handle. The current handle is closed before
// taking over, and `other` is left empty so that it never closes the handle it gave away.
File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    other.handle_ = kNone;
  }
  return *this;
}

int File::status(Status& out) const { return StatusOf(H(handle_), out); }

// Reads at an explicit offset, passed through OVERLAPPED as low and high 32-bit halves. The call
// reads at most once, so `got` may be less than `n`.
int File::readAt(void* into, size_t n, int64_t offset, size_t& got) const {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  DWORD read = 0;
  // A single request is capped at 0x40000000 bytes (2^30) so that it fits a DWORD. Larger reads
  // come back short.
  const DWORD want = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
  if (!ReadFile(H(handle_), into, want, &read, &at)) {
    // A read at or past the end reports ERROR_HANDLE_EOF. It is turned into success with `got` =
    // 0, and a zero count is how callers see the end.
    if (GetLastError() == ERROR_HANDLE_EOF) {
      got = 0;
      return 0;
    }
    return Code();
  }
  got = read;
  return 0;
}

// Writes at the handle's current position, in chunks of at most 2^30 bytes, until every byte is
// written or WriteFile fails.
int File::writeAll(std::string_view bytes) const {
  size_t put = 0;
  while (put < bytes.size()) {
    const size_t left = bytes.size() - put;
    DWORD wrote = 0;
    if (!WriteFile(H(handle_), bytes.data() + put, left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left), &wrote, nullptr)) return Code();
    put += wrote;
  }
  return 0;
}

int File::sync() const { return FlushFileBuffers(H(handle_)) ? 0 : Code(); }

// Permissions are not set on Windows, so the requested mode is ignored and success is reported.
int File::setMode(uint32_t) const { return 0; }

// Calling close again returns 0. The handle is cleared even when CloseHandle fails, so it is never
// closed twice.
int File::close() {
  if (handle_ == kNone) return 0;
  const int r = CloseHandle(H(handle_)) ? 0 : Code();
  handle_ = kNone;
  return r;
}

// With `follow`, links are resolved by the system. Without it, the entry itself is opened, and if
// it turns out to be a link the handle is closed and ELOOP is returned, as with O_NOFOLLOW on
// POSIX.
int OpenRead(const std::string& path, bool follow, File& out) {
  if (Reserved(path)) return kReservedName;
  HANDLE h = follow ? CreateFileW(Wide(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)
                    : OpenNoFollow(path, GENERIC_READ, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) return Code();
  // Assigning an empty File first closes any handle `out` already held. The new handle is then
  // stored directly.
  out = File();
  out.handle_ = reinterpret_cast<intptr_t>(h);
  Status st;
  if (!follow && out.status(st) == 0 && st.link) {
    out.close();
    return ELOOP;
  }
  return 0;
}

// The mode argument is ignored. The sharing allows others to read and delete the file while it is
// open, but not to write to it.
int CreateNew(const std::string& path, uint32_t, File& out) {
  if (Reserved(path)) return kReservedName;
  // CREATE_NEW fails on any name that exists, a link or reparse point included: nothing is followed.
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Code();
  out = File();
  out.handle_ = reinterpret_cast<intptr_t>(h);
  return 0;
}

// An access of 0 is enough to read the attributes, and the reparse point itself is opened, not its
// target.
int LinkStatus(const std::string& path, Status& out) {
  if (Reserved(path)) return kReservedName;
  HANDLE h = OpenNoFollow(path, 0, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) return Code();
  const int r = StatusOf(h, out);
  CloseHandle(h);
  return r;
}

// Opens without FILE_FLAG_OPEN_REPARSE_POINT, so a link's target is described instead of the link.
int FollowStatus(const std::string& path, Status& out) {
  if (Reserved(path)) return kReservedName;
  HANDLE h = CreateFileW(Wide(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Code();
  const int r = StatusOf(h, out);
  CloseHandle(h);
  return r;
}

std::string KeepAttributes(const File&, const std::string&, const Status&, int& code) {
  code = 0;  // a new file takes its folder's permissions, as the old one did
  return "";
}

// Follows every link to the final file and asks the system for its normalized full path. The
// buffer of 32768 wide characters holds the longest extended-length path.
int ResolveLink(const std::string& path, std::string& out) {
  HANDLE h = CreateFileW(Wide(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Code();
  std::vector<wchar_t> buffer(32768);
  const DWORD n = GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED);
  const int e = n == 0 || n >= buffer.size() ? Code() : 0;
  CloseHandle(h);
  if (e != 0) return e;
  std::wstring w(buffer.data(), n);
  // Strips the extended-length prefix. "\\?\UNC\server\share" becomes "\\server\share", and
  // "\\?\C:\x" becomes "C:\x".
  if (w.rfind(L"\\\\?\\UNC\\", 0) == 0) w = L"\\\\" + w.substr(8);
  else if (w.rfind(L"\\\\?\\", 0) == 0) w = w.substr(4);
  out = Narrow(w.c_str(), static_cast<int>(w.size()));
  return 0;
}

// Returns the command that clears the read-only attribute, since the mode bits are not used here.
std::string MakeWritableHint(const std::string& path) { return "attrib -r \"" + path + "\""; }

int HardLink(const std::string& from, const std::string& to) {
  if (Reserved(to)) return kReservedName;
  // CreateHardLinkW takes the new name first, so `to` is the link created and `from` is the
  // existing file.
  return CreateHardLinkW(Wide(to).c_str(), Wide(from).c_str(), nullptr) ? 0 : Code();
}

// These errors mean no hard link can be made at that place at all: the link is unsupported,
// crosses volumes, exceeds the link count, or the call is absent. Other errors concern the
// particular file.
bool NoHardLinks(int e) { return e == ENOTSUP || e == EXDEV || e == EMLINK || e == ENOSYS; }

int RenameOver(const std::string& from, const std::string& to) {
  if (Reserved(to)) return kReservedName;
  // REPLACE_EXISTING overwrites the target. WRITE_THROUGH makes the call return only after the
  // rename has been flushed to disk. A refusal is checked against the target for a file held open
  // elsewhere.
  if (MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
  return InUseOr(to, GetLastError());
}

int RenameNoReplace(const std::string& from, const std::string& to) {
  if (Reserved(to)) return kReservedName;
  // Without REPLACE_EXISTING the move fails when `to` exists, which maps to EEXIST.
  return MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_WRITE_THROUGH) ? 0 : Code();
}

// Swapping two names in one step is not offered here, so the call always reports ENOSYS.
int Exchange(const std::string&, const std::string&) { return ENOSYS; }

int Unlink(const std::string& path) {
  if (Reserved(path)) return kReservedName;
  if (DeleteFileW(Wide(path).c_str())) return 0;
  return InUseOr(path, GetLastError());
}

// Only a sharing violation counts as in use. A missing file, or any other failure to open it,
// returns 0.
int NotInUse(const std::string& path) {
  HANDLE h = CreateFileW(Wide(path).c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION ? EBUSY : 0;
  CloseHandle(h);
  return 0;
}

int MakeFolder(const std::string& path) {
  if (Reserved(path)) return kReservedName;
  // An existing name maps to EEXIST.
  return CreateDirectoryW(Wide(path).c_str(), nullptr) ? 0 : Code();
}

// A folder that still holds entries maps to ENOTEMPTY.
int RemoveFolder(const std::string& path) { return RemoveDirectoryW(Wide(path).c_str()) ? 0 : Code(); }

// Returns 0 for any existing folder, ENOTDIR for anything else, and the mapped error when the
// attributes cannot be read. The read-only attribute is not consulted.
int CanWriteIn(const std::string& folder) {
  const DWORD attributes = GetFileAttributesW(Wide(folder).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Code();
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 0 : ENOTDIR;
}

int ListFolder(const std::string& folder, const std::function<void(const std::string& name)>& each) {
  WIN32_FIND_DATAW found{};
  // The pattern "folder\*" matches every entry. A first failure of ERROR_FILE_NOT_FOUND means
  // there are no entries, which is an empty listing and success.
  HANDLE h = FindFirstFileW(Wide(folder + "\\*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : Code();
  do {
    const std::string name = Narrow(found.cFileName);
    // The "." and ".." entries are skipped. The others are passed on in the order the system
    // returns them.
    if (name != "." && name != "..") each(name);
  } while (FindNextFileW(h, &found));
  FindClose(h);
  return 0;
}

void SyncFolder(const std::string&) {}  // renames are written through (MOVEFILE_WRITE_THROUGH)

FolderLock::~FolderLock() {
  if (handle_ != -1) CloseHandle(H(handle_));  // closing lets go of the lock
}

// The lock file is opened on the first call and then kept, so a call after an EWOULDBLOCK only
// retries the lock itself.
int FolderLock::tryLock(const std::string& folder) {
  if (handle_ == -1) {
    // The lock is a byte range of a file in the temporary folder named after the folder's identity
    // (volume and file index), so every spelling of the folder (letter case, slashes, a drive
    // letter or not) takes the same lock, and nothing is added to the folder itself.
    HANDLE dir = CreateFileW(Wide(folder).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (dir == INVALID_HANDLE_VALUE) return Code();
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(dir, &info);
    const int e = known ? 0 : Code();
    CloseHandle(dir);
    if (!known) return e;
    // Anything that is not a folder is refused before any lock file is made.
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return ENOTDIR;
    wchar_t temp[MAX_PATH + 1];
    // GetTempPathW returns the length without the NUL, or the size it needs when the buffer is too
    // small. A result above MAX_PATH is therefore treated as a failure.
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    if (n == 0 || n > MAX_PATH) return Code();
    wchar_t name[96];
    // Volume serial and file index are written in fixed-width hexadecimal, so each folder identity
    // gives exactly one name.
    swprintf(name, 96, L"gaugebench-lock-%08lx-%08lx%08lx", static_cast<unsigned long>(info.dwVolumeSerialNumber),
             static_cast<unsigned long>(info.nFileIndexHigh), static_cast<unsigned long>(info.nFileIndexLow));
    // OPEN_ALWAYS creates the lock file or opens it if it already exists. The file is not deleted
    // afterwards, and other processes can open it because it is shared for reading and writing.
    HANDLE h = CreateFileW((std::wstring(temp) + name).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Code();
    handle_ = reinterpret_cast<intptr_t>(h);
  }
  OVERLAPPED whole{};
  // An exclusive lock on one byte at offset 0, the offset held in the zeroed OVERLAPPED.
  // LOCKFILE_FAIL_IMMEDIATELY makes the call return at once instead of waiting for the holder.
  if (LockFileEx(H(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) return 0;
  const DWORD error = GetLastError();
  // The lock being held elsewhere becomes EWOULDBLOCK and the handle is kept for a retry. Any
  // other error closes the handle, so the next call reopens the lock file from scratch.
  if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return EWOULDBLOCK;
  CloseHandle(H(handle_));
  handle_ = -1;
  return Code(error);
}

uint64_t ProcessId() { return GetCurrentProcessId(); }

}  // namespace platform
