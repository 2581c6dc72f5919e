// The page's unsaved edits across a stop of the bench: kept in the user's state folder, offered
// back by the next bench on the same panel.cfg (a conflict when the file changed meanwhile), and
// a kept file that is damaged or another panel's is left alone, never taken.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "serve/edit/edit.h"
#include "serve/edit/kept_edits.h"
#include "scratch_sim.h"
#include "serve/session/session.h"
#include "sim_fixture.h"

namespace {

using namespace sim_fixture;

const char kPanel[] =
    "[Window00]\r\nfile=main.bmp\r\nsize_mm=1024\r\n"
    "gauge00=Other!Clock, 10, 300, 120\r\n";

class UnsavedEdits : public ::testing::Test {
 protected:
  // XDG_STATE_HOME is pointed at a folder inside the temporary directory, so kept edits land under
  // state_/gaugebench/unsaved and never in the real user state; the previous value is remembered
  // for TearDown.
  void SetUp() override {
    const testing_support::ScratchSim sim(dir_.path(), kPanel);
    cfg_ = sim.cfg, gauges_ = sim.sim / "Gauges";
    fs::create_directories(gauges_);
    state_ = dir_.path() / "state";
    const char* old = std::getenv("XDG_STATE_HOME");
    if (old) oldState_ = old;
    ::setenv("XDG_STATE_HOME", state_.c_str(), 1);
  }
  // Puts the environment back as it was: the old value if there was one, otherwise the variable is
  // removed entirely.
  void TearDown() override {
    if (oldState_) {
      ::setenv("XDG_STATE_HOME", oldState_->c_str(), 1);
    } else {
      ::unsetenv("XDG_STATE_HOME");
    }
  }

  // One run of the bench on the scratch panel; session is declared before editor, so it is built
  // first and the editor is handed a constructed session. Building a fresh Bench is how a test
  // plays the next bench start, which reads any kept edits.
  struct Bench {
    explicit Bench(const UnsavedEdits& t) : session(t.cfg_.string(), t.gauges_.string()), editor(session, t.cfg_.string(), t.gauges_.string()) {}
    serve::Session session;
    serve::Editor editor;
  };

  TempDir dir_{"unsaved_edits"};
  fs::path cfg_, gauges_, state_;
  std::optional<std::string> oldState_;
};

// Each braced block is one bench; leaving the block stops it, and the second block starts a new
// one on the same panel.cfg.
TEST_F(UnsavedEdits, AreKeptAtAStopAndOfferedBackByTheNextBench) {
  std::string kept;
  {
    Bench b(*this);
    EXPECT_EQ(b.editor.keepUnsaved(), std::nullopt) << "nothing unsaved, nothing kept";
    // Moves gauge00 of window 0 to x 44, y 55 with its size left as it was, giving one unsaved
    // edit to keep.
    b.editor.setBox(0, 0, 44, 55, std::nullopt, std::nullopt);
    const auto path = b.editor.keepUnsaved();
    ASSERT_TRUE(path);
    kept = *path;
    EXPECT_EQ(fs::path(kept).parent_path(), state_ / "gaugebench" / "unsaved");
    EXPECT_EQ(Read(cfg_), kPanel) << "panel.cfg itself is not written";
  }
  {
    Bench b(*this);
    const std::string state = b.editor.state();
    EXPECT_NE(state.find("\"dirty\":true"), std::string::npos) << state;
    EXPECT_NE(state.find("\"conflict\":false"), std::string::npos) << state;
    EXPECT_NE(state.find(kept), std::string::npos) << "the notice says where they were kept: " << state;
    const std::string changes = b.editor.changes();
    EXPECT_NE(changes.find("+4: gauge00=Other!Clock, 44, 55, 120"), std::string::npos) << changes;
    // Saving writes the edits into panel.cfg, after which nothing is left to keep and the kept
    // file is gone.
    b.editor.save(false);
    EXPECT_EQ(Read(cfg_), "[Window00]\r\nfile=main.bmp\r\nsize_mm=1024\r\ngauge00=Other!Clock, 44, 55, 120\r\n");
    EXPECT_EQ(b.editor.keepUnsaved(), std::nullopt);
    EXPECT_FALSE(fs::exists(kept)) << "saved, they are no longer kept";
  }
}

// The edits are kept, then panel.cfg gains a second gauge line on disk, so the next bench sees a
// file that differs from the one the edits were made on.
TEST_F(UnsavedEdits, APanelChangedSinceIsAConflictAndKeepingTheEditsKeepsTheFileAsABackup) {
  {
    Bench b(*this);
    b.editor.setBox(0, 0, 44, 55, std::nullopt, std::nullopt);
    ASSERT_TRUE(b.editor.keepUnsaved());
  }
  const std::string theirs = std::string(kPanel) + "gauge01=Other!Fuel, 1, 1\r\n";
  Write(cfg_, theirs);
  Bench b(*this);
  EXPECT_NE(b.editor.state().find("\"conflict\":true"), std::string::npos);
  // resolve(false) is taken here as keeping the page's edits; the save then has to back up the
  // on-disk version as a panel.cfg.bak file.
  b.editor.resolve(false);
  const std::string saved = b.editor.save(false);
  EXPECT_NE(saved.find("\"notice\":\"saved "), std::string::npos) << saved;
  bool backedUp = false;
  for (const auto& e : fs::directory_iterator(cfg_.parent_path()))
    if (e.path().filename().string().rfind("panel.cfg.bak", 0) == 0 && Read(e.path()) == theirs) backedUp = true;
  EXPECT_TRUE(backedUp) << "the version on disk the page's edits replaced is kept";
}

// Each case writes bad bytes at the kept-edits path; the new bench must not load them, must report
// "not taken back", and must refuse to write new edits over them, leaving the bytes unchanged.
TEST_F(UnsavedEdits, AKeptFileThatIsDamagedOrAnotherPanelsIsLeftAlone) {
  const auto path = serve::KeptEditsPath(cfg_.string());
  ASSERT_TRUE(path);
  const std::string other = (dir_.path() / "elsewhere" / "panel.cfg").string();
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"not ours", "hello\n"},
      {"another panel's", "gaugebench unsaved edits\npanel=" + std::to_string(other.size()) + "\n" + other + "\nbase=0\n\nedits=1\nx\n"},
      {"a count past the end", "gaugebench unsaved edits\npanel=999\n/x\n"},
      {"a count that is not a number", "gaugebench unsaved edits\npanel=-1\n"},
      {"bytes after the end", "gaugebench unsaved edits\npanel=" + std::to_string(fs::absolute(cfg_).string().size()) + "\n" +
                                  fs::absolute(cfg_).string() + "\nbase=0\n\nedits=1\nx\nmore"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Write(*path, c.bytes);
    Bench b(*this);
    const std::string state = b.editor.state();
    EXPECT_NE(state.find("\"dirty\":false"), std::string::npos) << state;
    EXPECT_NE(state.find("not taken back"), std::string::npos) << state;
    EXPECT_EQ(b.editor.keepUnsaved(), std::nullopt);
    b.editor.setBox(0, 0, 1, 2, std::nullopt, std::nullopt);
    EXPECT_THROW(b.editor.keepUnsaved(), std::runtime_error) << "new edits do not go over it";
    EXPECT_EQ(Read(*path), c.bytes);
  }
}

}  // namespace
