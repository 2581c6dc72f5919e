// Small fixtures for the panel tests: a temporary folder, text files and one-colour bitmaps.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "bmp_file.h"
#include "test_files.h"
#include "render/image.h"

namespace {

namespace fs = std::filesystem;

using testing_support::TempDir;

inline void WriteText(const fs::path& path, const std::string& text) { testing_support::Write(path, text); }

// A 24-bit .bmp of one colour.
inline void WriteBmp(const fs::path& path, int width, int height, render::Rgba colour) {
  testing_support::WriteBmp(path, width, height, testing_support::BmpColour{colour.r, colour.g, colour.b});
}

}  // namespace
