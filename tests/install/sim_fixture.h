// Fake simulator folders for the install tests, made in a temporary directory: files written
// byte for byte, 24-bit BMP backgrounds painted by a function, and a snapshot of every file (and
// every link) under the folder to compare before and after.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "bmp_file.h"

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

using Rgb = testing_support::BmpColour;
using testing_support::WriteBmp;

// A panel.cfg as builders keep them: a comment, window titles, the main window with a gauge of the
// user's, and a hidden overhead window with another; CR LF throughout. Lines: 1 comment, 2-4
// titles, 6-10 [Window00] (its gauge on line 10), 12-16 [Window01].
inline const std::string kTwoWindowPanel =
    "; Twin Hauler main panel\r\n"
    "[Window Titles]\r\nWindow00=Main Panel\r\nWindow01=Overhead\r\n\r\n"
    "[Window00]\r\nfile=main.bmp\r\nsize_mm=1024\r\nident=MAIN_PANEL\r\n"
    "gauge00=Other!Clock, 10, 300, 120\r\n\r\n"
    "[Window01]\r\nfile=overhead.bmp\r\nsize_mm=800\r\nvisible=0\r\n"
    "gauge00=Other!Fuel, 0, 0, 100\r\n";

inline void WriteGreyBmp(const fs::path& path, int width, int height) { WriteBmp(path, width, height, Rgb{64, 64, 64}); }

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
