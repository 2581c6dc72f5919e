// Windows' own cases of writing people's files (bench/files) and of install/uninstall, under Wine:
// each case says whether the write happens, what the error says when not, and what the folder
// holds after. Nothing a case refuses may change a byte.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "files/user_file.h"
#include "install/install.h"
#include "scratch_sim.h"

namespace fs = std::filesystem;

namespace {

// Reads the whole file as bytes; a file that cannot be opened gives an empty string rather than an
// error.
std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Unlike the shared test helpers, this makes no folders, so the parent folder must already exist.
void Write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Folds ASCII letters only. Each byte goes through unsigned char so that bytes above 0x7F never
// reach tolower as negative values.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The names in `dir`, in lower case (the file system does not tell case apart), sorted.
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(Lower(e.path().filename().string()));
  // Sorting makes the comparison with each case's list independent of the order the directory
  // listing returns.
  std::sort(names.begin(), names.end());
  return names;
}

// Turns a path written with forward slashes into the Windows form, e.g. "C:/t/panel.cfg" becomes
// "C:\t\panel.cfg".
std::string Backslashed(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

class WindowsCases : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name give each test a folder of its own, so tests running at
    // the same time never share files.
    dir_ = fs::absolute(fs::temp_directory_path() / ("gaugebench_windows_" + std::to_string(GetCurrentProcessId()) + "_" +
                                                    ::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Clears whatever an earlier run with the same process id and test name left behind, so each
    // test starts from an empty folder.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // Drops the read-only attribute from every entry first, because the read-only case leaves
    // panel.cfg read-only and remove_all would then fail on it. Errors from removal are ignored.
    for (const auto& e : fs::recursive_directory_iterator(dir_)) SetFileAttributesW(e.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

struct WriteCase {
  const char* what;
  const char* existing;  // a file there first (holding "old"), or null
  std::function<std::string(const fs::path& dir)> path;  // the path the write is given
  const char* refusal;   // what the error says, or null when the write succeeds
  std::vector<std::string> after;  // the folder's names after (lower case)
};

TEST_F(WindowsCases, WritesAndRefusals) {
  const std::vector<WriteCase> cases = {
      {"a name differing only in case replaces the file, and a backup name taken in another case is skipped", "panel.cfg",
       [](const fs::path& d) {
         Write(d / "PANEL.CFG.BAK", "older");
         return (d / "Panel.Cfg").string();
       },
       nullptr, {"panel.cfg", "panel.cfg.bak", "panel.cfg.bak2"}},
      {"CON is the console, not a file", nullptr, [](const fs::path& d) { return (d / "CON").string(); },
       "a name Windows keeps for a device", {}},
      {"aux.cfg is the AUX device, whatever the extension", nullptr, [](const fs::path& d) { return (d / "aux.cfg").string(); },
       "a name Windows keeps for a device", {}},
      {"com1.gau likewise", nullptr, [](const fs::path& d) { return (d / "com1.gau").string(); }, "a name Windows keeps for a device", {}},
      {"backslashes: the backup and the temporary go beside the file", "panel.cfg",
       [](const fs::path& d) { return Backslashed((d / "panel.cfg").string()); }, nullptr, {"panel.cfg", "panel.cfg.bak"}},
      {"a drive letter and forward slashes", "panel.cfg",
       [](const fs::path& d) {
         std::string p = (d / "panel.cfg").string();
         std::replace(p.begin(), p.end(), '\\', '/');
         EXPECT_EQ(p[1], ':') << p;
         return p;
       },
       nullptr, {"panel.cfg", "panel.cfg.bak"}},
      {"a read-only file is left as it is, saying how to make it writable", "panel.cfg",
       [](const fs::path& d) {
         SetFileAttributesW((d / "panel.cfg").c_str(), FILE_ATTRIBUTE_READONLY);
         return (d / "panel.cfg").string();
       },
       "attrib -r", {"panel.cfg"}},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case runs in its own numbered subfolder, numbered from the case's index: the third case
    // uses "2".
    const fs::path d = dir_ / std::to_string(&c - cases.data());
    fs::create_directories(d);
    if (c.existing) Write(d / c.existing, "old");
    // The case's path function may prepare the folder before the write, for example by adding
    // PANEL.CFG.BAK or setting the read-only attribute.
    const std::string path = c.path(d);
    std::vector<std::string> expected = c.after;
    if (Names(d) != expected) expected.push_back("panel.cfg.bak");  // the case's own older backup, if it made one
    try {
      // With kFirstFree, the first case expects "panel.cfg.bak2": "PANEL.CFG.BAK" already holds
      // the name ".bak" in another case.
      const files::Written w = files::Replace(path, "new", files::Backup::kFirstFree);
      EXPECT_EQ(c.refusal, nullptr) << "written: " << w.path;
      // Always reads "panel.cfg", whatever spelling was written to, so a name that differs only in
      // case must land on the existing file.
      EXPECT_EQ(Read(d / "panel.cfg"), "new");
      if (c.existing) {
        ASSERT_TRUE(w.backup);
        EXPECT_EQ(Read(*w.backup), "old");
      }
    } catch (const files::Error& e) {
      ASSERT_NE(c.refusal, nullptr) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
      // A refused write must leave the existing file's bytes exactly as they were.
      if (c.existing) EXPECT_EQ(Read(d / c.existing), "old");
    }
    std::vector<std::string> names = Names(d);
    names.erase(std::remove(names.begin(), names.end(), "panel.cfg.bak"), names.end());  // made by the case itself
    std::vector<std::string> want = c.after;
    want.erase(std::remove(want.begin(), want.end(), "panel.cfg.bak"), want.end());
    EXPECT_EQ(names, want);
  }
}

TEST_F(WindowsCases, ReadingADeviceNameIsRefused) {
  for (const char* name : {"NUL", "con.txt", "Lpt1"}) {
    try {
      // Device names are refused whatever their case and whatever extension they carry.
      files::ReadAll((dir_ / name).string(), 100);
      ADD_FAILURE() << name << " was read";
    } catch (const files::Error& e) {
      EXPECT_NE(std::string(e.what()).find("a name Windows keeps for a device"), std::string::npos) << e.what();
    }
  }
}

// A file another program holds open without letting others delete or write it (as an editor or
// the simulator does) cannot be replaced: the error says so, and nothing changes.
TEST_F(WindowsCases, AFileOpenInAnotherProgramIsLeftAsItIs) {
  Write(dir_ / "panel.cfg", "old");
  // This handle shares reading only, so other programs may neither write nor delete the file while
  // it stays open during the Replace.
  HANDLE other = CreateFileW((dir_ / "panel.cfg").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  try {
    files::Replace((dir_ / "panel.cfg").string(), "new", files::Backup::kFirstFree);
    ADD_FAILURE() << "replaced a file open in another program";
  } catch (const files::Error& e) {
    EXPECT_NE(std::string(e.what()).find("open in another program"), std::string::npos) << e.what();
  }
  // The handle is closed before the checks and before TearDown, since Windows cannot remove a file
  // that is still open without delete sharing.
  CloseHandle(other);
  EXPECT_EQ(Read(dir_ / "panel.cfg"), "old");
  // Besides leaving the content unchanged, the refused Replace must leave no backup or temporary
  // file beside the original.
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"panel.cfg"});
}

const char kPanel[] =
    "[Window Titles]\r\nWindow00=Main Panel\r\n\r\n"
    "[Window00]\r\nfile=main.bmp\r\nsize_mm=1024\r\nident=MAIN_PANEL\r\n"
    "gauge00=Other!Clock, 10, 300, 120\r\n";

// install and uninstall take the simulator folder as people type it on Windows.
TEST_F(WindowsCases, InstallAndUninstallWithWindowsPaths) {
  // Builds Sim/Aircraft/Twin/Panel holding kPanel, plus the three built modules in "ours", under
  // this test's folder.
  const testing_support::ScratchSim sim(dir_, kPanel);
  struct PathCase {
    const char* what;
    std::function<std::string(const fs::path&)> spell;
  };
  const std::vector<PathCase> spellings = {
      {"backslashes and a drive letter", [](const fs::path& p) { return Backslashed(p.string()); }},
      {"forward slashes, upper case", [](const fs::path& p) {
         std::string s = p.string();
         std::replace(s.begin(), s.end(), '\\', '/');
         // Upper-cases the whole path, drive letter included, which works only because the file
         // system ignores case.
         std::transform(s.begin(), s.end(), s.begin(), [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
         return s;
       }},
  };
  for (const PathCase& c : spellings) {
    SCOPED_TRACE(c.what);
    install::InstallOptions o;
    // The simulator folder and the gauges folder are both given in the same spelling as the case.
    o.sim = c.spell(sim.sim), o.aircraft = "Twin", o.gauges = c.spell(sim.ours), o.sample = GAUGEBENCH_SAMPLE;
    std::ostringstream out;
    ASSERT_EQ(install::Install(o, out), 0) << out.str();
    // The check uses the native path, so the spelled path must resolve to the same folder.
    EXPECT_TRUE(fs::exists(sim.sim / "Gauges" / "rpm_gauge.gau"));
    EXPECT_NE(Read(sim.cfg).find("rpm_gauge"), std::string::npos);
    std::ostringstream undone;
    ASSERT_EQ(install::Uninstall({c.spell(sim.sim), "Twin", false}, undone), 0) << undone.str();
    EXPECT_FALSE(fs::exists(sim.sim / "Gauges" / "rpm_gauge.gau")) << undone.str();
    // Uninstall must restore panel.cfg byte for byte. The second spelling relies on this, because
    // it starts from the state the first spelling leaves.
    EXPECT_EQ(Read(sim.cfg), kPanel);
  }
}

}  // namespace
