// Small fixtures for the panel tests: a temporary folder, text files and one-colour bitmaps.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "bmp_file.h"
#include "render/image.h"

namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "panel_test_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() { fs::remove_all(path_); }
  fs::path operator/(const std::string& name) const { return path_ / name; }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline void WriteText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A 24-bit .bmp of one colour.
inline void WriteBmp(const fs::path& path, int width, int height, render::Rgba colour) {
  testing_support::WriteBmp(path, width, height, testing_support::BmpColour{colour.r, colour.g, colour.b});
}

}  // namespace
