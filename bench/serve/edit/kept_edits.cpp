/*
 * Writes and reads the file that holds a panel's unsaved edits: a header line followed by three
 * length-prefixed blocks, panel, base and edits, in that order. KeepEdits builds the whole text in
 * memory before touching the disk. ReadKeptEdits walks the same blocks with TakeBlock and refuses
 * leftover bytes or a panel path that does not match. Paths on both sides go through Absolute, so
 * they compare alike.
 */
#include "serve/edit/kept_edits.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "files/user_file.h"
#include "panel_cfg/document.h"

namespace serve {
namespace {

namespace fs = std::filesystem;

// A read file must begin with exactly these bytes, newline included.
constexpr char kHeader[] = "gaugebench unsaved edits\n";
// Two panel files and the lines around them.
constexpr size_t kMaxKept = 2 * panel::Document::kMaxBytes + 8192;

std::string Absolute(const std::string& path) {
  std::error_code ec;
  const fs::path a = fs::absolute(path, ec);
  return (ec ? fs::path(path) : a).lexically_normal().string();
}

// FNV-1a, 64 bits: a name for the panel's path that no other path of the user is likely to share.
std::string Hash(const std::string& text) {
  uint64_t h = 14695981039346656037ull;
  for (const char c : text) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
  return out;
}

// "NAME=" then a decimal count of bytes, a line end and that many bytes, and a line end.
void PutBlock(std::string& out, const char* name, const std::string& bytes) {
  // The count lets the bytes hold newlines or anything else: "hi\nx" is written as panel=4, a
  // newline, hi, a newline, x, and a newline.
  out += std::string(name) + "=" + std::to_string(bytes.size()) + "\n" + bytes + "\n";
}

// Reads what PutBlock wrote at `at`; throws std::runtime_error when it is not there.
std::string TakeBlock(const std::string& text, size_t& at, const std::string& name, const std::string& path) {
  const auto bad = [&] { return std::runtime_error(path + ": not a file of kept edits (its " + name + " block is damaged); it is left as it is"); };
  if (text.compare(at, name.size() + 1, name + "=") != 0) throw bad();
  at += name.size() + 1;
  const size_t eol = text.find('\n', at);
  // The count must be one to ten decimal digits and nothing else.
  if (eol == std::string::npos || eol == at || eol - at > 10) throw bad();
  size_t count = 0;
  for (size_t i = at; i < eol; ++i) {
    if (text[i] < '0' || text[i] > '9') throw bad();
    count = count * 10 + static_cast<size_t>(text[i] - '0');
  }
  at = eol + 1;
  // A count above the size of a document is refused before any copy, and the bytes and their
  // closing newline must both lie inside the text.
  if (count > panel::Document::kMaxBytes || text.size() - at < count + 1 || text[at + count] != '\n') throw bad();
  std::string bytes = text.substr(at, count);
  at += count + 1;
  return bytes;
}

}  // namespace

std::optional<std::string> KeptEditsPath(const std::string& cfgPath) {
  fs::path state;
  const char* xdg = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  // Each variable is taken only when it holds an absolute path; a relative XDG_STATE_HOME falls
  // back to HOME.
  if (xdg != nullptr && fs::path(xdg).is_absolute()) {
    state = xdg;
  } else if (home != nullptr && fs::path(home).is_absolute()) {
    state = fs::path(home) / ".local" / "state";
  } else {
    return std::nullopt;
  }
  const std::string panel = Absolute(cfgPath);
  // A panel at /p/panel.cfg gives sixteen hex digits, then -panel.cfg.edits, under
  // gaugebench/unsaved.
  return (state / "gaugebench" / "unsaved" / (Hash(panel) + "-" + fs::path(panel).filename().string() + ".edits")).string();
}

void KeepEdits(const std::string& path, const std::string& cfgPath, const std::string& base, const std::string& edits) {
  std::string text = kHeader;
  PutBlock(text, "panel", Absolute(cfgPath));
  PutBlock(text, "base", base);
  PutBlock(text, "edits", edits);
  try {
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    if (ec) throw std::runtime_error(fs::path(path).parent_path().string() + ": cannot make the folder: " + ec.message());
    // Two benches of the same panel may stop at once; what a killed one left is cleared.
    const std::string folder = fs::path(path).parent_path().string(), name = fs::path(path).filename().string();
    // The folder lock, taken with a two-second limit, is held while leftovers named like this file
    // are cleared and the file is replaced; a files::Error from any step comes out as
    // std::runtime_error.
    const files::FolderLock lock(folder, std::chrono::seconds(2));
    files::ClearTemporaries(folder, [&](std::string_view n) { return n == name; });
    files::Replace(path, text, files::Backup::kNone);
  } catch (const files::Error& e) {
    throw std::runtime_error(e.what());
  }
}

std::optional<KeptEdits> ReadKeptEdits(const std::string& path, const std::string& cfgPath) {
  if (!files::Exists(path)) return std::nullopt;
  std::string text;
  try {
    text = files::ReadAll(path, kMaxKept, false);
  } catch (const files::Error& e) {
    throw std::runtime_error(e.what());
  }
  // rfind starting at position 0 serves as a prefix test.
  if (text.rfind(kHeader, 0) != 0) throw std::runtime_error(path + ": not a file of kept edits; it is left as it is");
  size_t at = sizeof kHeader - 1;
  KeptEdits kept;
  kept.panel = TakeBlock(text, at, "panel", path);
  kept.base = TakeBlock(text, at, "base", path);
  kept.edits = TakeBlock(text, at, "edits", path);
  // Trailing bytes are refused the same way as a damaged block.
  if (at != text.size()) throw std::runtime_error(path + ": not a file of kept edits (bytes after its end); it is left as it is");
  if (kept.panel != Absolute(cfgPath))
    throw std::runtime_error(path + ": keeps the edits of " + kept.panel + ", not of " + Absolute(cfgPath) + "; it is left as it is");
  return kept;
}

void ForgetKeptEdits(const std::string& path) {
  // A missing file is not an error.
  if (!files::Exists(path)) return;
  try {
    files::Remove(path);
  } catch (const files::Error& e) {
    throw std::runtime_error(e.what());
  }
}

}  // namespace serve
