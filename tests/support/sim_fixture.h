// Fake simulator folders for the install tests, made in a temporary directory (test_files.h):
// files written byte for byte, 24-bit BMP backgrounds painted by a function, a panel.cfg as
// builders keep them, and a snapshot of every file (and every link) to compare before and after.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "bmp_file.h"
#include "test_files.h"

namespace sim_fixture {

namespace fs = std::filesystem;

using testing_support::Read;
using testing_support::Write;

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

using testing_support::Differences;
using testing_support::Snapshot;
using testing_support::TempDir;

}  // namespace sim_fixture
