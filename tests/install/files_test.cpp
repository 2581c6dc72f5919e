// The module that writes people's files: backups at the first free name and never over one,
// links at the names it creates never followed, a link at the file kept, every failure leaving
// the folder as it was with the system's own reason, a killed writer leaving the old or the new
// file whole, stale temporaries cleared, the folder lock.
#include "files/user_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "sim_fixture.h"

namespace {

using namespace sim_fixture;

struct HookGuard {
  explicit HookGuard(files::FaultHook h) { files::SetFaultHook(std::move(h)); }
  ~HookGuard() { files::SetFaultHook({}); }
};

TEST(UserFile, BackupsGoToTheFirstFreeNameAndNeverOverAnything) {
  const struct {
    const char* name;
    std::map<std::string, std::string> before;  // besides panel.cfg ("" for a dangling link)
    const char* backup;
  } cases[] = {
      {"no backup yet", {}, "panel.cfg.bak"},
      {"the user's own .bak", {{"panel.cfg.bak", "mine"}}, "panel.cfg.bak2"},
      {"a .bak in another letter case", {{"PANEL.CFG.BAK", "mine"}}, "panel.cfg.bak2"},
      {".bak and .bak2 taken", {{"panel.cfg.bak", "a"}, {"panel.cfg.bak2", "b"}}, "panel.cfg.bak3"},
      {"a dangling link at .bak", {{"panel.cfg.bak", ""}}, "panel.cfg.bak2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir("user_file");
    const fs::path cfg = dir.path() / "panel.cfg";
    Write(cfg, "old\r\n");
    for (const auto& [name, bytes] : c.before) {
      if (bytes.empty()) {
        fs::create_symlink(dir.path() / "nowhere", dir.path() / name);
      } else {
        Write(dir.path() / name, bytes);
      }
    }
    auto expected = Snapshot(dir.path());
    const files::Written w = files::Replace(cfg.string(), "new\r\n", files::Backup::kFirstFree);
    EXPECT_EQ(w.backup, (dir.path() / c.backup).string());
    expected["panel.cfg"] = "new\r\n";
    expected[c.backup] = "old\r\n";
    EXPECT_EQ(Snapshot(dir.path()), expected);
    EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
  }
}

TEST(UserFile, ALinkAtTheFileIsKeptAndItsTargetReplaced) {
  TempDir dir("user_file");
  Write(dir.path() / "shared" / "real.cfg", "old");
  fs::create_directories(dir.path() / "panel");
  fs::create_symlink("../shared/real.cfg", dir.path() / "panel" / "panel.cfg");
  const files::Written w = files::Replace((dir.path() / "panel" / "panel.cfg").string(), "new", files::Backup::kFirstFree);
  EXPECT_TRUE(fs::is_symlink(dir.path() / "panel" / "panel.cfg"));
  EXPECT_EQ(Read(dir.path() / "shared" / "real.cfg"), "new");
  EXPECT_EQ(Read(dir.path() / "shared" / "real.cfg.bak"), "old");
  EXPECT_EQ(w.path, fs::canonical(dir.path() / "shared" / "real.cfg").string());
}

TEST(UserFile, CreateNeverOpensANameThatExists) {
  TempDir dir("user_file");
  Write(dir.path() / "outside.txt", "precious");
  fs::create_symlink(dir.path() / "outside.txt", dir.path() / "rpm_gauge.gau");
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "quadrant.gau");
  for (const char* name : {"rpm_gauge.gau", "quadrant.gau"}) {
    try {
      files::Create((dir.path() / name).string(), "module bytes");
      ADD_FAILURE() << "wrote at the link " << name;
    } catch (const files::Error& e) {
      EXPECT_EQ(e.code, EEXIST) << e.what();
    }
  }
  EXPECT_EQ(Read(dir.path() / "outside.txt"), "precious");
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "quadrant.gau"));
}

// Each step of a replace failing, as a full disk or a refusing folder would make it: the folder
// is as it was, and the message carries the system's reason.
TEST(UserFile, AFailureAtAnyStepLeavesTheFolderAsItWas) {
  const struct {
    files::Step step;
    int error;
    const char* says;
  } cases[] = {
      {files::Step::kCreate, ENOSPC, "No space left on device"},  {files::Step::kWrite, ENOSPC, "No space left on device"},
      {files::Step::kSync, EIO, "Input/output error"},            {files::Step::kLink, ENOSPC, "No space left on device"},
      {files::Step::kRename, EACCES, "Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    TempDir dir("user_file");
    Write(dir.path() / "panel.cfg", "old");
    Write(dir.path() / "panel.cfg.bak", "the user's");
    const auto before = Snapshot(dir.path());
    HookGuard hook([&](files::Step s, const std::string&) { return s == c.step ? c.error : 0; });
    try {
      files::Replace((dir.path() / "panel.cfg").string(), std::string(100000, 'x'), files::Backup::kFirstFree);
      ADD_FAILURE() << "no error";
    } catch (const files::Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("panel.cfg"), std::string::npos) << e.what();
    }
    EXPECT_EQ(Snapshot(dir.path()), before) << Differences(before, Snapshot(dir.path()));
  }
}

TEST(UserFile, ClearTemporariesRemovesOnlyLeftoversOfTheNamedFiles) {
  TempDir dir("user_file");
  Write(dir.path() / ".panel.cfg.aB3xY9", std::string(4096, 'x'));  // a killed save's
  Write(dir.path() / ".panel.cfg.keep", "not a temporary");
  Write(dir.path() / ".other.cfg.aB3xY9", "not ours");
  Write(dir.path() / "outside.txt", "precious");
  fs::create_symlink(dir.path() / "outside.txt", dir.path() / ".panel.cfg.Qw12Er");
  EXPECT_EQ(files::ClearTemporaries(dir.path().string(), [](std::string_view n) { return n == "panel.cfg"; }), 1);
  EXPECT_FALSE(fs::exists(dir.path() / ".panel.cfg.aB3xY9"));
  EXPECT_TRUE(fs::exists(dir.path() / ".panel.cfg.keep"));
  EXPECT_TRUE(fs::exists(dir.path() / ".other.cfg.aB3xY9"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / ".panel.cfg.Qw12Er"));
  EXPECT_EQ(Read(dir.path() / "outside.txt"), "precious");
}

// A writer killed at random points: panel.cfg is always one whole version, and every backup is a
// whole version too (never empty, never cut short).
TEST(UserFile, AKilledWriterLeavesEveryFileWhole) {
  TempDir dir("user_file");
  const fs::path cfg = dir.path() / "panel.cfg";
  auto version = [](int n) { return "version " + std::to_string(n) + "\n" + std::string(200000 + n, 'a' + n % 26); };
  Write(cfg, version(0));
  for (int round = 1; round <= 25; ++round) {
    int started[2];
    ASSERT_EQ(::pipe(started), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      (void)!::write(started[1], "s", 1);
      try {
        for (int n = 0;; ++n) files::Replace(cfg.string(), version(n % 1000 + round), files::Backup::kFirstFree);
      } catch (...) {
        ::_exit(1);  // never back into the test runner
      }
    }
    char c;
    ASSERT_EQ(::read(started[0], &c, 1), 1);  // the writer runs: the kill lands somewhere in its work
    ::close(started[0]);
    ::close(started[1]);
    std::this_thread::sleep_for(std::chrono::microseconds(200 + round * 250));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    for (const auto& e : fs::directory_iterator(dir.path())) {
      const std::string name = e.path().filename().string();
      if (name.rfind(".panel.cfg.", 0) == 0) continue;  // a temporary, cleared below
      const std::string bytes = Read(e.path());
      const size_t end = bytes.find('\n');
      ASSERT_NE(end, std::string::npos) << name << " is cut short or empty";
      const int n = std::stoi(bytes.substr(8, end - 8));
      EXPECT_EQ(bytes, version(n)) << name;
    }
    files::ClearTemporaries(dir.path().string(), [](std::string_view n) { return n == "panel.cfg"; });
    for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_NE(e.path().filename().string().rfind(".panel.cfg.", 0), 0u);
    // Keep the folder small: only panel.cfg and its first backup stay.
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path().filename() != "panel.cfg" && e.path().filename() != "panel.cfg.bak") fs::remove(e.path());
  }
  if (fs::exists(dir.path() / "panel.cfg.bak")) {
    EXPECT_EQ(Read(dir.path() / "panel.cfg.bak"), version(0));
  }
}

TEST(UserFile, TheFolderLockKeepsASecondRunOut) {
  TempDir dir("user_file");
  {
    const files::FolderLock first(dir.path().string(), std::chrono::milliseconds(0));
    bool waited = false;
    try {
      const files::FolderLock second(dir.path().string(), std::chrono::milliseconds(100), [&] { waited = true; });
      ADD_FAILURE() << "two runs held the lock";
    } catch (const files::Error& e) {
      EXPECT_NE(std::string(e.what()).find("another run"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(waited);
  }
  const files::FolderLock again(dir.path().string(), std::chrono::milliseconds(0));  // let go with the first
}

}  // namespace
