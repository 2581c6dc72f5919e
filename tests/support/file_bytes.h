// Files for tests: a whole file's bytes, a file written whole, and a copy of a file (a built gauge
// module) with some of its bytes changed.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>

namespace testing_support {

// The whole file at `path`; a file that cannot be opened fails the test and gives "".
inline std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot open " << path;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes `bytes` at `path` (its folders made as needed) and returns the path.
inline std::string WriteFileBytes(const std::filesystem::path& path, std::string_view bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  EXPECT_TRUE(out.good()) << "cannot write " << path;
  return path.string();
}

// A file of the temporary folder, `name`, holding `bytes`; returns its path.
inline std::string WriteTempFile(const std::string& name, std::string_view bytes) {
  return WriteFileBytes(std::filesystem::temp_directory_path() / name, bytes);
}

// Replaces every `from` in `bytes` with `to` (the same length); returns how many.
inline int ReplaceEvery(std::string& bytes, std::string_view from, std::string_view to) {
  EXPECT_EQ(from.size(), to.size()) << "a patch keeps every offset";
  int found = 0;
  for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + from.size()), ++found)
    bytes.replace(at, from.size(), to);
  return found;
}

// The file at `from` (a built module: GaugePath), changed by `edit`, written to the temporary folder
// as `name`; returns its path.
inline std::string PatchedCopy(const std::filesystem::path& from, const std::string& name,
                               const std::function<void(std::string&)>& edit) {
  std::string bytes = ReadFileBytes(from);
  edit(bytes);
  return WriteTempFile(name, bytes);
}

}  // namespace testing_support
