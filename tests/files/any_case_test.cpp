// Finding a file in any letter case (files/any_case.h): the exact name first, else the first in
// byte order, whatever order the folder lists its entries in.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "files/any_case.h"

namespace {

namespace fs = std::filesystem;

// A folder unique to each case, made by mkdtemp and removed with all its contents on destruction,
// so no entries leak from one case into the next.
struct Folder {
  fs::path path;
  Folder() {
    // mkdtemp replaces the X's in place; the writable buffer of std::string is used for that.
    std::string pattern = (fs::temp_directory_path() / "any_case_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = pattern;
  }
  ~Folder() { fs::remove_all(path); }
};

// An entry to make: a file, a folder (ending in /), or a link to nowhere (starting with @).
void Make(const fs::path& folder, const std::string& entry) {
  if (entry.front() == '@') {
    // The target "nowhere" is never made, so this entry is a link that resolves to nothing.
    fs::create_symlink(folder / "nowhere", folder / entry.substr(1));
  } else if (entry.back() == '/') {
    fs::create_directories(folder / entry);
  } else {
    // Parent folders are made first, so nested entries such as "Art/Main.bmp" can be created.
    fs::create_directories((folder / entry).parent_path());
    std::ofstream(folder / entry) << entry;
  }
}

TEST(AnyCase, TheExactNameFirstElseTheFirstInByteOrder) {
  struct Case {
    const char* what;
    std::vector<std::string> entries;  // made in this order
    std::string asked;
    std::optional<std::string> found;  // relative to the folder
  };
  const std::vector<Case> cases = {
      {"the exact name among others", {"PANEL.CFG", "Panel.cfg", "panel.cfg"}, "panel.cfg", "panel.cfg"},
      {"the exact name made last", {"panel.cfg", "Panel.cfg", "PANEL.CFG"}, "Panel.cfg", "Panel.cfg"},
      {"no exact name: the first in byte order", {"panel.cfg", "Panel.cfg", "PANEL.cfg"}, "PaNeL.CfG", "PANEL.cfg"},
      {"the same whatever order they are made in", {"PANEL.cfg", "panel.cfg", "Panel.cfg"}, "PaNeL.CfG", "PANEL.cfg"},
      {"a link to nowhere at the exact name is still that name", {"@panel.cfg", "Panel.cfg"}, "panel.cfg", "panel.cfg"},
      {"a folder", {"gauges/"}, "GAUGES", "gauges"},
      {"nothing like it", {"panels.cfg", "panel.cf"}, "panel.cfg", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh for each case, so the order of creation inside the case is the only order that differs
    // between cases.
    Folder folder;
    for (const std::string& e : c.entries) Make(folder.path, e);
    const auto found = files::FindInAnyCase(folder.path.string(), c.asked);
    if (!c.found) {
      // The message is only streamed when the check fails, and then found holds a value, so the
      // dereference happens only when it is valid.
      EXPECT_FALSE(found) << *found;
      continue;
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, (folder.path / *c.found).string());
  }
}

TEST(AnyCase, APathAsAPanelBuilderWritesIt) {
  struct Case {
    const char* what;
    std::vector<std::string> entries;
    std::string asked;
    std::optional<std::string> found;
  };
  const std::vector<Case> cases = {
      {"backslashes and another case", {"Art/Main.bmp"}, "ART\\main.BMP", "Art/Main.bmp"},
      {"slashes, doubled", {"art/main.bmp"}, "art//main.bmp", "art/main.bmp"},
      {"each part by the same rule", {"art/MAIN.bmp", "Art/Main.bmp", "ART/main.bmp"}, "Art\\MAIN.BMP", "Art/Main.bmp"},
      {"a part missing", {"art/main.bmp"}, "paint\\main.bmp", std::nullopt},
      {"the file missing", {"art/other.bmp"}, "art\\main.bmp", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Folder folder;
    for (const std::string& e : c.entries) Make(folder.path, e);
    const auto found = files::FindPathInAnyCase(folder.path.string(), c.asked);
    if (!c.found) {
      EXPECT_FALSE(found) << *found;
      continue;
    }
    ASSERT_TRUE(found);
    // Both sides are normalised lexically, so the separators and doubled slashes of the answer
    // don't affect the comparison.
    EXPECT_EQ(fs::path(*found).lexically_normal(), (folder.path / *c.found).lexically_normal());
  }
}

}  // namespace
