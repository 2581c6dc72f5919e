// The module that writes people's files: backups at the first free name and never over one,
// links at the names it creates never followed, a link at the file kept, every failure leaving
// the folder as it was with the system's own reason, a killed writer leaving the old or the new
// file whole, stale temporaries cleared, the folder lock.
#include "files/user_file.h"

#include "as_another_user.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <optional>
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

// A killed save's temporary goes; everything a person could have named goes nowhere, however
// much it looks like one.
TEST(UserFile, ClearTemporariesTakesOnlyItsOwnTemporariesOfTheNamedFiles) {
  const struct {
    const char* name;
    bool cleared;
  } entries[] = {
      {".panel.cfg.gaugebench-tmp-aB3xY9", true},   // a killed save's
      {".panel.cfg.gaugebench-tmp-000000", true},   //
      {".panel.cfg.backup", false},                 // the user's hidden files
      {".panel.cfg.2019ok", false},                 //
      {".panel.cfg.aB3xY9", false},                 //
      {".panel.cfg.keep", false},                   //
      {".panel.cfg.gaugebench-tmp-aB3xY", false},   // one letter short
      {".panel.cfg.gaugebench-tmp-aB3xY9z", false}, // one too many
      {".panel.cfg.gaugebench-tmp-aB3-Y9", false},  // not a letter or digit
      {".panel.cfg.gaugebench-tmp-aB3xY9.bak", false},
      {"panel.cfg.gaugebench-tmp-aB3xY9", false},   // not hidden
      {".other.cfg.gaugebench-tmp-aB3xY9", false},  // another file's
  };
  TempDir dir("user_file");
  Write(dir.path() / "outside.txt", "precious");
  for (const auto& e : entries) Write(dir.path() / e.name, "bytes of " + std::string(e.name));
  fs::create_symlink(dir.path() / "outside.txt", dir.path() / ".panel.cfg.gaugebench-tmp-Qw12Er");
  fs::create_directory(dir.path() / ".panel.cfg.gaugebench-tmp-Fo1der");
  Write(dir.path() / "panel.cfg", "old");
  files::Replace((dir.path() / "panel.cfg").string(), "new", files::Backup::kFirstFree);
  EXPECT_EQ(Read(dir.path() / "panel.cfg.bak"), "old");
  EXPECT_EQ(files::ClearTemporaries(dir.path().string(), [](std::string_view n) { return n == "panel.cfg"; }), 2);
  for (const auto& e : entries) EXPECT_EQ(fs::exists(dir.path() / e.name), !e.cleared) << e.name;
  for (const auto& e : entries)
    if (!e.cleared) {
      EXPECT_EQ(Read(dir.path() / e.name), "bytes of " + std::string(e.name));
    }
  EXPECT_TRUE(fs::is_symlink(dir.path() / ".panel.cfg.gaugebench-tmp-Qw12Er"));
  EXPECT_TRUE(fs::is_directory(dir.path() / ".panel.cfg.gaugebench-tmp-Fo1der"));
  EXPECT_EQ(Read(dir.path() / "outside.txt"), "precious");
}

// Another program changes panel.cfg after the caller read it, at each moment a change can land
// before the new file is in place: the write is refused as a Conflict, and the folder is as the
// other program left it (no temporary, no backup).
TEST(UserFile, OnlyTheVersionSeenIsReplaced) {
  TempDir elsewhere("user_file");
  const fs::path theirs = elsewhere.path() / "theirs";
  auto replacedBy = [&](const fs::path& cfg, const std::string& bytes) {
    Write(theirs, bytes);
    fs::rename(theirs, cfg);
  };
  const struct {
    const char* name;
    std::function<void(const fs::path&)> change;
    std::optional<std::string> after;  // panel.cfg's bytes then; none when it is gone
  } changes[] = {
      {"replaced by a rename", [&](const fs::path& cfg) { replacedBy(cfg, "theirs\n"); }, "theirs\n"},
      {"the same bytes in another file", [&](const fs::path& cfg) { replacedBy(cfg, "old\n"); }, "old\n"},
      {"rewritten in place, same size and time",
       [](const fs::path& cfg) {
         struct stat st {};
         ASSERT_EQ(::stat(cfg.c_str(), &st), 0);
         std::ofstream(cfg, std::ios::binary | std::ios::in) << "OLD\n";  // same file, not truncated
         const timespec times[2] = {st.st_atim, st.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, cfg.c_str(), times, 0), 0);
       },
       "OLD\n"},
      {"grown in place", [](const fs::path& cfg) { std::ofstream(cfg, std::ios::binary | std::ios::app) << "more\n"; }, "old\nmore\n"},
      {"removed", [](const fs::path& cfg) { fs::remove(cfg); }, std::nullopt},
  };
  const struct {
    const char* name;
    std::optional<files::Step> at;
  } moments[] = {
      {"before the write", std::nullopt},
      {"while the new bytes are written", files::Step::kSync},
      {"after the last look, before the swap", files::Step::kRename},
  };
  for (const files::Backup backup : {files::Backup::kNone, files::Backup::kFirstFree})
    for (const auto& moment : moments)
      for (const auto& c : changes) {
        SCOPED_TRACE(std::string(c.name) + ", " + moment.name + (backup == files::Backup::kNone ? "" : ", with a backup"));
        TempDir dir("user_file");
        const fs::path cfg = dir.path() / "panel.cfg";
        Write(cfg, "old\n");
        Write(dir.path() / "panel.cfg.bak", "the user's");
        const files::Seen seen = files::ReadSeen(cfg.string(), 1000);
        ASSERT_EQ(seen.bytes, "old\n");
        bool changed = false;
        HookGuard hook([&](files::Step s, const std::string&) {
          if (moment.at == s && !changed) c.change(cfg), changed = true;
          return 0;
        });
        if (!moment.at) c.change(cfg);
        std::map<std::string, std::string> expected{{"panel.cfg.bak", "the user's"}};
        if (c.after) expected["panel.cfg"] = *c.after;
        EXPECT_THROW(files::Replace(cfg.string(), "new\n", backup, seen), files::Conflict);
        EXPECT_EQ(Snapshot(dir.path()), expected) << Differences(expected, Snapshot(dir.path()));
        EXPECT_TRUE(changed || !moment.at);
      }
}

TEST(UserFile, TheVersionSeenIsReplacedAndANewFileOnlyMadeWhereNoneIs) {
  TempDir dir("user_file");
  const fs::path cfg = dir.path() / "panel.cfg";
  Write(cfg, "old\n");
  const files::Written w = files::Replace(cfg.string(), "new\n", files::Backup::kFirstFree, files::ReadSeen(cfg.string(), 1000));
  EXPECT_EQ(Snapshot(dir.path()), (std::map<std::string, std::string>{{"panel.cfg", "new\n"}, {"panel.cfg.bak", "old\n"}}));
  EXPECT_EQ(w.backup, (dir.path() / "panel.cfg.bak").string());

  // "No file" seen: made where none is, refused where another program made one meanwhile.
  files::Replace((dir.path() / "made.cfg").string(), "ours", files::Backup::kFirstFree, files::Seen{});
  EXPECT_EQ(Read(dir.path() / "made.cfg"), "ours");
  for (const auto step : {files::Step::kCreate, files::Step::kRename}) {
    const fs::path other = dir.path() / ("other" + std::to_string(static_cast<int>(step)) + ".cfg");
    HookGuard hook([&](files::Step s, const std::string&) {
      if (s == step && !fs::exists(other)) Write(other, "theirs");
      return 0;
    });
    EXPECT_THROW(files::Replace(other.string(), "ours", files::Backup::kFirstFree, files::Seen{}), files::Conflict);
    EXPECT_EQ(Read(other), "theirs");
  }
  EXPECT_EQ(Snapshot(dir.path()).size(), 5u);  // no temporary, no backup
}

// Where the file system makes no hard links the backup is a copy, written through a temporary of
// its own. A writer killed before each step of a replace with such a backup leaves panel.cfg and
// any backup whole, and nothing the next run's clearing does not take.
TEST(UserFile, AWriterKilledAtEachStepOfABackupCopyLeavesOnlyTemporariesClearedNextTime) {
  for (int killAt = 1;; ++killAt) {
    SCOPED_TRACE("killed before step " + std::to_string(killAt));
    TempDir dir("user_file");
    const fs::path cfg = dir.path() / "panel.cfg";
    Write(cfg, "old\n");
    Write(dir.path() / "panel.cfg.bak", "the user's");
    Write(dir.path() / ".panel.cfg.backup", "the user's hidden one");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int step = 0;
      files::SetFaultHook([&](files::Step s, const std::string&) {
        if (++step == killAt) ::raise(SIGKILL);
        return s == files::Step::kLink ? EPERM : 0;  // no hard links here
      });
      try {
        files::Replace(cfg.string(), "new\n", files::Backup::kFirstFree);
      } catch (...) {
        ::_exit(1);
      }
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    const bool finished = WIFEXITED(status);
    if (finished) {
      ASSERT_EQ(WEXITSTATUS(status), 0);
    }
    auto now = Snapshot(dir.path());
    ASSERT_TRUE(now["panel.cfg"] == "old\n" || now["panel.cfg"] == "new\n");
    if (now.count("panel.cfg.bak2")) {
      EXPECT_EQ(now["panel.cfg.bak2"], "old\n");
    }
    EXPECT_TRUE(now["panel.cfg"] == "old\n" || now["panel.cfg.bak2"] == "old\n") << "the old version is lost";
    files::ClearTemporaries(dir.path().string(), [](std::string_view n) { return n == "panel.cfg"; });
    now = Snapshot(dir.path());
    now.erase("panel.cfg"), now.erase("panel.cfg.bak2");
    EXPECT_EQ(now, (std::map<std::string, std::string>{{"panel.cfg.bak", "the user's"}, {".panel.cfg.backup", "the user's hidden one"}}));
    if (finished) {
      EXPECT_GE(killAt, 8);  // a temporary, written, synced; the backup's, the same; two places
      break;
    }
  }
}

// The new file is the old one's in all but its bytes: owner, group, mode and extended attributes,
// whether the backup is a hard link, a copy, or not made. The backup keeps them too.
TEST(UserFile, TheReplacedFileKeepsItsOwnerModeAndExtendedAttributes) {
  const bool root = ::geteuid() == 0;
  const struct {
    const char* name;
    files::Backup backup;
    bool copied;
  } cases[] = {
      {"a backup by hard link", files::Backup::kFirstFree, false},
      {"a backup copied", files::Backup::kFirstFree, true},
      {"no backup", files::Backup::kNone, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir("user_file");
    const fs::path cfg = dir.path() / "panel.cfg";
    Write(cfg, "old");
    if (root) {
      ASSERT_EQ(::chown(cfg.c_str(), 4321, 4322), 0);
    }
    ASSERT_EQ(::chmod(cfg.c_str(), 02640), 0);
    const bool xattrs = ::setxattr(cfg.c_str(), "user.note", "kept", 4, 0) == 0;
    if (!xattrs) {
      ASSERT_TRUE(errno == ENOTSUP || errno == EPERM) << std::strerror(errno);
    }
    struct stat before {};
    ASSERT_EQ(::stat(cfg.c_str(), &before), 0);
    HookGuard hook([&](files::Step s, const std::string&) { return c.copied && s == files::Step::kLink ? EPERM : 0; });
    const files::Written w = files::Replace(cfg.string(), "new", c.backup);
    EXPECT_EQ(Read(cfg), "new");
    std::vector<std::string> kept{cfg.string()};
    if (w.backup) kept.push_back(*w.backup);
    for (const std::string& path : kept) {
      SCOPED_TRACE(path);
      struct stat st {};
      ASSERT_EQ(::stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, before.st_uid);
      EXPECT_EQ(st.st_gid, before.st_gid);
      EXPECT_EQ(st.st_mode, before.st_mode);
      if (xattrs) {
        char value[16] = {};
        EXPECT_EQ(::getxattr(path.c_str(), "user.note", value, sizeof value), 4);
        EXPECT_STREQ(value, "kept");
      }
    }
  }
  if (!root) GTEST_SKIP() << "owner and group kept only checked as root (the file was not given to another user)";
}

// Someone who may write another user's file but not give a file to that user: the file would
// change hands, so it is left as it is, saying why.
TEST(UserFile, AFileThatWouldChangeOwnerIsLeftAsItIs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to act as two users";
  TempDir dir("user_file");
  const fs::path cfg = dir.path() / "panel.cfg";
  Write(cfg, "theirs");
  ASSERT_EQ(::chown(cfg.c_str(), 4322, 4322), 0);
  ASSERT_EQ(::chmod(cfg.c_str(), 0666), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  const auto before = Snapshot(dir.path());
  const std::string what = AsAnotherUser(4321, [&] {
    files::Replace(cfg.string(), "mine", files::Backup::kFirstFree);
    return std::string("replaced");
  });
  EXPECT_NE(what.find("cannot keep its owner"), std::string::npos) << what;
  EXPECT_NE(what.find("Operation not permitted"), std::string::npos) << what;
  EXPECT_EQ(Snapshot(dir.path()), before) << Differences(before, Snapshot(dir.path()));
}

// A file its owner may not write is refused, with the reason and the way on, even for root.
TEST(UserFile, AReadOnlyFileIsRefusedSayingHowToGoOn) {
  for (const mode_t mode : {0444, 0400, 0555, 0044}) {
    SCOPED_TRACE(mode);
    TempDir dir("user_file");
    const fs::path cfg = dir.path() / "shared" / "panel.cfg";
    Write(cfg, "old");
    ASSERT_EQ(::chmod(cfg.c_str(), mode), 0);
    fs::create_symlink(cfg, dir.path() / "link.cfg");
    const auto before = Snapshot(dir.path());
    for (const fs::path& at : {cfg, dir.path() / "link.cfg"}) {
      try {
        files::Replace(at.string(), "new", files::Backup::kFirstFree);
        ADD_FAILURE() << "replaced a read-only file";
      } catch (const files::Error& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("read-only"), std::string::npos) << what;
        EXPECT_NE(what.find("chmod u+w"), std::string::npos) << what;
        EXPECT_NE(what.find(cfg.string()), std::string::npos) << what;
        EXPECT_EQ(e.code, EACCES);
      }
    }
    EXPECT_EQ(Snapshot(dir.path()), before) << Differences(before, Snapshot(dir.path()));
    EXPECT_EQ(fs::status(cfg).permissions(), static_cast<fs::perms>(mode));
  }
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
      if (name.rfind(".panel.cfg.gaugebench-tmp-", 0) == 0) continue;  // a temporary, cleared below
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
