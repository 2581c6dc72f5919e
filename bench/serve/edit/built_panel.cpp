/*
 * Walks up from a panel.cfg's folder looking for CMakeCache.txt, reads the source folder that
 * cache records, and carries the panel's path below the build folder over onto that source tree.
 * BuiltFrom answers that source path only when it is a different, existing regular file.
 * BuiltCopyNotice words the message shown for such a copy.
 */
#include "serve/edit/built_panel.h"

#include <filesystem>

#include "files/user_file.h"

namespace serve {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxCache = 4 << 20;  // far above a CMakeCache.txt
constexpr int kMaxDepth = 16;          // folders looked at above the panel

// The value of `CMAKE_HOME_DIRECTORY:INTERNAL=` in a CMakeCache.txt, or "".
std::string SourceOf(const std::string& cache) {
  // The leading newline makes a match start a line, so the key on the cache's very first line is
  // not found.
  const std::string key = "\nCMAKE_HOME_DIRECTORY:INTERNAL=";
  const size_t at = cache.find(key);
  if (at == std::string::npos) return "";
  const size_t begin = at + key.size();
  // Stopping at "\r" keeps a CRLF line ending out of the value; with no line end, the value runs
  // to the end of the text.
  const size_t end = cache.find_first_of("\r\n", begin);
  return cache.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

}  // namespace

std::optional<std::string> BuiltFrom(const std::string& cfgPath) {
  std::error_code ec;
  const fs::path cfg = fs::weakly_canonical(fs::absolute(cfgPath, ec), ec);
  if (ec) return std::nullopt;
  fs::path folder = cfg.parent_path();
  // At most kMaxDepth folders are tried, starting with the panel's own; the walk also stops at the
  // root.
  for (int depth = 0; depth < kMaxDepth && !folder.empty(); ++depth, folder = folder.parent_path()) {
    const fs::path cache = folder / "CMakeCache.txt";
    if (fs::is_regular_file(cache, ec)) {
      std::string text;
      try {
        text = files::ReadAll(cache.string(), kMaxCache);
      } catch (const files::Error&) {
        return std::nullopt;
      }
      const std::string source = SourceOf(text);
      // The first cache found decides: without the key, nothing higher up is searched.
      if (source.empty()) return std::nullopt;
      // With cfg /b/samples/twin/panel.cfg and a cache in /b naming /src, this gives
      // /src/samples/twin/panel.cfg.
      const fs::path original = (fs::path(source) / cfg.lexically_relative(folder)).lexically_normal();
      // A result equal to cfg means the panel already lies in the named source tree, so it is no
      // copy.
      if (original == cfg || !fs::is_regular_file(original, ec)) return std::nullopt;
      return original.string();
    }
    if (folder == folder.root_path()) break;
  }
  return std::nullopt;
}

std::string BuiltCopyNotice(const std::string& cfgPath, const std::string& source) {
  return cfgPath + " is a copy the build makes of " + source + ": the next build replaces it, and saves here with it; " +
         "to change the panel, serve " + source;
}

}  // namespace serve
