// PNG files on disk: the writer goes through bench/files (whole file or nothing, never through
// what is not a regular file, never over a read-only file), the reader through files::ReadAll
// (bounded before a byte is read).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "file_bytes.h"
#include "render/image.h"

namespace render {
namespace {

namespace fs = std::filesystem;

// Each test gets its own directory under the temp directory, named by the process id. SetUp
// removes it first so leftovers with the same name cannot affect the test.
class PngFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("gaugebench_png_files_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // ec_ takes any error, since most tests never create read_only.png. Giving back owner write
    // lets a later run overwrite the file.
    fs::permissions(dir_ / "read_only.png", fs::perms::owner_write, fs::perm_options::add, ec_);
    fs::remove_all(dir_);
  }
  fs::path dir_;
  std::error_code ec_;
};

// The older, longer file must be replaced whole: the read-back picture is exactly the new one.
// frame.png must also be the directory's only entry.
TEST_F(PngFiles, WritingReplacesTheWholeFileAndLeavesNothingElse) {
  const std::string path = (dir_ / "frame.png").string();
  testing_support::WriteFileBytes(path, "an older, longer file that is not a picture at all");
  const Image red = makeImage(3, 2, Rgba{255, 0, 0, 255});
  writePng(red, path);
  const Image back = readPng(path);
  EXPECT_EQ(back.width, 3);
  EXPECT_EQ(back.height, 2);
  EXPECT_TRUE(back.pixels == red.pixels);
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(dir_)) {
    ++entries;
    EXPECT_EQ(e.path().filename(), "frame.png");
  }
  EXPECT_EQ(entries, 1u) << "no temporary and no backup beside a picture the bench makes";
}

// A read-only file, a directory and a FIFO are each refused with an error naming the path.
// Afterwards, each is still what it was.
TEST_F(PngFiles, WhatIsNotAWritablePlainFileIsRefusedAndLeftAsItWas) {
  const Image red = makeImage(1, 1, Rgba{255, 0, 0, 255});
  testing_support::WriteFileBytes(dir_ / "read_only.png", "kept");
  fs::permissions(dir_ / "read_only.png", fs::perms::owner_write, fs::perm_options::remove);
  fs::create_directories(dir_ / "folder.png");
  // mkfifo is POSIX. If it fails, ASSERT ends the test, since the FIFO case would check nothing.
  ASSERT_EQ(::mkfifo((dir_ / "fifo.png").c_str(), 0600), 0);
  for (const char* name : {"read_only.png", "folder.png", "fifo.png"}) {
    SCOPED_TRACE(name);
    const std::string path = (dir_ / name).string();
    try {
      writePng(red, path);
      ADD_FAILURE() << "written";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(testing_support::ReadFileBytes(dir_ / "read_only.png"), "kept");
  EXPECT_TRUE(fs::is_directory(dir_ / "folder.png"));
  EXPECT_TRUE(fs::is_fifo(dir_ / "fifo.png"));
}

TEST_F(PngFiles, ReadingIsBoundedAndNamesThePath) {
  const fs::path large = dir_ / "large.png";
  testing_support::WriteFileBytes(large, "x");
  fs::resize_file(large, kMaxPngFileBytes + 1);  // sparse: nothing of it need be read to refuse it
  fs::create_directories(dir_ / "folder.png");
  ASSERT_EQ(::mkfifo((dir_ / "fifo.png").c_str(), 0600), 0);  // would block a reader that opened it blindly
  testing_support::WriteFileBytes(dir_ / "text.png", "not a picture");
  struct Case {
    const char* name;
    const char* says;
  };
  // Each refusal must name the path and give its reason. A missing file, an oversized one, a
  // directory, a FIFO and a non-PNG file are each refused before decoding.
  const Case cases[] = {
      {"missing.png", "No such file"},
      {"large.png", "more than the"},
      {"folder.png", "not a regular file"},
      {"fifo.png", "not a regular file"},
      {"text.png", "not a PNG picture"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir_ / c.name).string();
    try {
      readPng(path);
      ADD_FAILURE() << "read";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace render
