// Fake simulator folders for the install tests, made in a temporary directory: files written
// byte for byte, 24-bit BMP backgrounds painted by a function, and a snapshot of every file (and
// every link) under the folder to compare before and after.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

namespace sim_fixture {

namespace fs = std::filesystem;

inline std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void Write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

struct Rgb {
  uint8_t r, g, b;
};

// A width x height 24-bit BMP, each pixel `paint(x, y)` (y from the top).
inline void WriteBmp(const fs::path& path, int width, int height, const std::function<Rgb(int, int)>& paint) {
  const int stride = (width * 3 + 3) & ~3;
  std::string f(54 + static_cast<size_t>(stride) * height, '\0');
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&f[at], &v, 4); };
  f[0] = 'B', f[1] = 'M';
  put32(2, static_cast<uint32_t>(f.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(width));
  put32(22, static_cast<uint32_t>(height));
  f[26] = 1, f[28] = 24;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const Rgb c = paint(x, y);
      const size_t at = 54 + static_cast<size_t>(height - 1 - y) * stride + static_cast<size_t>(x) * 3;
      f[at] = static_cast<char>(c.b), f[at + 1] = static_cast<char>(c.g), f[at + 2] = static_cast<char>(c.r);
    }
  Write(path, f);
}

inline void WriteGreyBmp(const fs::path& path, int width, int height) {
  WriteBmp(path, width, height, [](int, int) { return Rgb{64, 64, 64}; });
}

// A temporary folder removed at the end of the test.
class TempDir {
 public:
  explicit TempDir(const char* stem) {
    std::string pattern = (fs::temp_directory_path() / (std::string(stem) + "_XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Every entry under `root`: a file's bytes, a link's target (marked), a folder's name.
inline std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = it->path().lexically_relative(root).string();
    if (it->is_symlink()) {
      entries[rel] = "link to " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      entries[rel] = "folder";
    } else {
      entries[rel] = Read(it->path());
    }
  }
  return entries;
}

// The names that differ between two snapshots, for a short failure message.
inline std::string Differences(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
  std::string d;
  for (const auto& [k, v] : a)
    if (!b.count(k)) d += "  gone: " + k + "\n";
    else if (b.at(k) != v) d += "  changed: " + k + "\n";
  for (const auto& [k, v] : b)
    if (!a.count(k)) d += "  new: " + k + "\n";
  return d;
}

}  // namespace sim_fixture
