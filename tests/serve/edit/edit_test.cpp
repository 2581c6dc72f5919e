// The served panel as a workbench, over HTTP on 127.0.0.1, on a copy of the sample panel: edits
// change the panel on screen and only their lines of panel.cfg, undo and redo, saving, and
// reloading when files change on disk (keeping variables and the log, refusing broken edits,
// never overwriting the page's unsaved edits).
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "serve/edit/edit.h"
#include "serve/http/json_read.h"
#include "serve/http/json_write.h"
#include "png_picture.h"
#include "serve/server/serve.h"
#include "served_panel.h"
#include "test_files.h"
#include "serve/session/session.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

void WriteFile(const fs::path& path, const std::string& bytes) {
  // As editors do: a new file renamed over the old one.
  const fs::path temp = path.string() + ".new";
  {
    std::ofstream out(temp, std::ios::binary);
    out << bytes;
  }
  fs::rename(temp, path);
}

using testing_support::Read;
using testing_support::Replaced;

// The lines of `a` and `b` that differ, as "-old" and "+new" (both have the same line count).
std::vector<std::string> ChangedLines(const std::string& a, const std::string& b) {
  auto lines = [](const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t i = 0; i <= s.size(); ++i)
      if (i == s.size() || s[i] == '\n') {
        out.push_back(s.substr(start, i - start));
        start = i + 1;
      }
    return out;
  };
  const auto la = lines(a), lb = lines(b);
  std::vector<std::string> out;
  if (la.size() != lb.size()) return {"line counts differ"};
  for (size_t i = 0; i < la.size(); ++i)
    if (la[i] != lb[i]) {
      out.push_back("-" + la[i]);
      out.push_back("+" + lb[i]);
    }
  return out;
}

using testing_support::DecodePng;
using testing_support::NumberAfter;

// A copy of the sample panel served with its editor.
class Workbench : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/gaugebench-edit-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    const fs::path sample = fs::path(SAMPLE_PANEL).parent_path();
    for (const auto& entry : fs::directory_iterator(sample)) fs::copy(entry.path(), dir_ / entry.path().filename());
    cfg_ = dir_ / "panel.cfg";
    if (const std::string own = Panel(); !own.empty()) WriteFile(cfg_, own);
    original_ = Read(cfg_);
    gauges_ = dir_ / "gauges";
    fs::create_directory(gauges_);
    for (const auto& entry : fs::directory_iterator(GAUGE_DIR))
      if (entry.path().extension() == ".gau") fs::copy(entry.path(), gauges_ / entry.path().filename());
    session_ = std::make_unique<serve::Session>(cfg_.string(), gauges_.string());
    editor_ = std::make_unique<serve::Editor>(*session_, cfg_.string(), gauges_.string(), serve::EditSettings{50ms});
    served_ = std::make_unique<testing_support::ServedPanel>(*session_, editor_.get());
    port_ = served_->port();
  }
  void TearDown() override {
    served_.reset();
    editor_.reset();
    session_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The panel.cfg to serve instead of the sample's, "" for the sample's.
  virtual std::string Panel() const { return ""; }

  httplib::Client Client() const { return served_->Client(); }
  std::string Get(const std::string& path) { return served_->Get(path); }
  // What the page's fetch sends: a browser adds its origin and Sec-Fetch-Site to every POST.
  httplib::Headers PageHeaders() const {
    return {{"Origin", "http://127.0.0.1:" + std::to_string(port_)}, {"Sec-Fetch-Site", "same-origin"}};
  }
  std::string Post(const std::string& path, const std::string& json, int status = 200) {
    return served_->Post(path, status, PageHeaders(), json, "application/json");
  }
  std::string Poll() { return Get("/api/poll?since=0&events=0"); }
  // Waits for the poll's layout to pass `layout` (for at most a minute, which only a hang
  // reaches); returns the poll.
  std::string PollPastLayout(long long layout) {
    const auto deadline = Clock::now() + 60s;
    std::string poll;
    long long version = 0;
    do {
      poll = Get("/api/poll?since=" + std::to_string(version) + "&events=0");
      version = NumberAfter(poll, "{", "version");
      if (NumberAfter(poll, "{", "layout") > layout) return poll;
    } while (Clock::now() < deadline);
    ADD_FAILURE() << "the layout stayed at " << layout;
    return poll;
  }
  long long Layout() { return NumberAfter(Poll(), "{", "layout"); }
  std::string Frame() { return Get("/api/frame?w=0"); }

  fs::path dir_, cfg_, gauges_;
  std::string original_;
  std::unique_ptr<serve::Session> session_;
  std::unique_ptr<serve::Editor> editor_;
  std::unique_ptr<testing_support::ServedPanel> served_;
  int port_ = 0;
};

const std::string kCowl = "\"name\":\"ZAF-M8V-Cowlflaps-v3s\"";

TEST_F(Workbench, AMovedGaugeIsDrawnThereAndSavingChangesOnlyItsNumbers) {
  const std::string before = Frame();
  const std::string state = Post("/api/edit/box", R"({"window":0,"gauge":10,"x":650,"y":300})");
  EXPECT_NE(state.find("\"dirty\":true"), std::string::npos) << state;
  EXPECT_NE(state.find("\"key\":\"gauge10\",\"name\":\"ZAF-M8V-Cowlflaps-v3s\",\"x\":650,\"y\":300,\"w\":300,\"h\":117"),
            std::string::npos)
      << state;
  const std::string panel = Get("/api/panel");
  EXPECT_EQ(NumberAfter(panel, kCowl, "x"), 650);
  EXPECT_EQ(NumberAfter(panel, kCowl, "y"), 300);
  EXPECT_EQ(NumberAfter(panel, kCowl, "w"), 300);
  // The gauge left its old box (704, 340, 300 x 117) for (650, 300): where only the old box was,
  // the background shows, pixel for pixel as the bitmap holds it; the new box shows the gauge.
  const testing_support::Picture moved = DecodePng(Frame());
  ASSERT_EQ(moved.width, 1024);
  const std::string bmp = Read(dir_ / "background.bmp");  // 24-bit, bottom-up, 3072 bytes a row
  ASSERT_EQ(bmp.size(), 54u + 540u * 3072u);
  const auto background = [&](int x, int y) {
    const size_t at = 54 + static_cast<size_t>(539 - y) * 3072 + 3 * static_cast<size_t>(x);
    return testing_support::Picture::Rgb{static_cast<uint8_t>(bmp[at + 2]), static_cast<uint8_t>(bmp[at + 1]),
                                         static_cast<uint8_t>(bmp[at])};
  };
  int wrong = 0, drawn = 0;
  for (int y = 340; y < 457; ++y)
    for (int x = 704; x < 1004; ++x)
      if ((x >= 950 || y >= 417) && !(moved.at(x, y) == background(x, y)) && ++wrong <= 5)
        ADD_FAILURE() << "(" << x << ", " << y << ") still shows the gauge";
  for (int y = 300; y < 417; ++y)
    for (int x = 650; x < 950; ++x) drawn += !(moved.at(x, y) == background(x, y));
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(drawn, 300 * 117 / 4) << "the new box does not show the gauge";
  EXPECT_TRUE(DecodePng(before).rgb != moved.rgb) << "the frame did not change";
  EXPECT_EQ(Read(cfg_), original_) << "an edit wrote the file before Save";

  Post("/api/edit/save", "{}");
  EXPECT_EQ(ChangedLines(original_, Read(cfg_)),
            (std::vector<std::string>{"-gauge10=ZAF-M8V-Cowlflaps-v3s, 704, 340, 300, 117",
                                      "+gauge10=ZAF-M8V-Cowlflaps-v3s, 650, 300, 300, 117"}));
  EXPECT_EQ(Read(dir_ / "panel.cfg.bak"), original_);
  EXPECT_NE(Get("/api/edit").find("\"dirty\":false"), std::string::npos);
}

// A double Save, and saves after more edits, keep the file as the page opened it: one backup,
// never written over (a user's own panel.cfg.bak is passed over), the page's changes against it
// listed, and Revert takes the page back to it.
TEST_F(Workbench, SavesKeepTheFileAsOpenedOnceAndRevertGoesBackToIt) {
  const std::string users = "a backup the user made\n";
  std::ofstream(dir_ / "panel.cfg.bak", std::ios::binary) << users;
  Post("/api/edit/box", R"({"window":0,"gauge":10,"x":650,"y":300})");
  EXPECT_NE(Post("/api/edit/save", "{}").find("kept as panel.cfg.bak2"), std::string::npos);
  Post("/api/edit/save", "{\"overwrite\":true}");
  Post("/api/edit/box", R"({"window":0,"gauge":10,"x":640,"y":300})");
  Post("/api/edit/save", "{}");
  EXPECT_EQ(Read(dir_ / "panel.cfg.bak"), users);
  EXPECT_EQ(Read(dir_ / "panel.cfg.bak2"), original_);
  EXPECT_FALSE(fs::exists(dir_ / "panel.cfg.bak3"));

  const std::string changes = Get("/api/edit/changes");
  EXPECT_NE(changes.find("-40: gauge10=ZAF-M8V-Cowlflaps-v3s, 704, 340, 300, 117\\u000a+40: gauge10=ZAF-M8V-Cowlflaps-v3s, 640, 300, 300, 117"),
            std::string::npos)
      << changes;
  Post("/api/edit/revert", "{}");
  Post("/api/edit/save", "{}");
  EXPECT_EQ(Read(cfg_), original_);
  EXPECT_NE(Get("/api/edit/changes").find("\"diff\":\"\""), std::string::npos);
  Post("/api/edit/revert", "{}", 400);  // nothing to go back to
}

TEST_F(Workbench, UndoAndRedoStepThroughEveryEditAndOneDragIsOneStep) {
  // One drag: three moves under one token, then a resize of another gauge, then a removal.
  for (int x : {700, 690, 680}) Post("/api/edit/box", R"({"window":0,"gauge":10,"x":)" + std::to_string(x) + R"(,"y":340,"drag":7})");
  Post("/api/edit/box", R"({"window":0,"gauge":9,"x":341,"y":322,"w":171,"h":61})");
  EXPECT_EQ(NumberAfter(Get("/api/panel"), "\"name\":\"KT7-Quad\"", "w"), 171);
  std::string state = Post("/api/edit/remove", R"({"window":0,"gauge":6})");
  EXPECT_EQ(NumberAfter(state, "{", "undo"), 3);
  EXPECT_EQ(Get("/api/panel").find("VOLMAR.PILOT.AP.SWITCH"), std::string::npos);

  Post("/api/edit/undo", "{}");
  EXPECT_NE(Get("/api/panel").find("VOLMAR.PILOT.AP.SWITCH"), std::string::npos);
  Post("/api/edit/undo", "{}");
  EXPECT_EQ(NumberAfter(Get("/api/panel"), "\"name\":\"KT7-Quad\"", "w"), 342);
  Post("/api/edit/undo", "{}");
  EXPECT_EQ(NumberAfter(Get("/api/panel"), kCowl, "x"), 704);
  state = Get("/api/edit");
  EXPECT_NE(state.find("\"dirty\":false"), std::string::npos) << state;
  Post("/api/edit/undo", "{}", 400);

  Post("/api/edit/redo", "{}");
  EXPECT_EQ(NumberAfter(Get("/api/panel"), kCowl, "x"), 680);
  // A new edit drops what could be redone.
  state = Post("/api/edit/box", R"({"window":0,"gauge":10,"x":600,"y":340})");
  EXPECT_EQ(NumberAfter(state, "{", "redo"), 0);
  Post("/api/edit/redo", "{}", 400);
}

TEST_F(Workbench, AnAddedGaugeRunsAndIsSavedAfterTheWindowsLastGauge) {
  const std::string modules = Get("/api/edit/modules");
  EXPECT_NE(modules.find(R"({"file":"ap_switch.gau","gauge":"VOLMAR.PILOT.AP.SWITCH","line":"ap_switch!VOLMAR.PILOT.AP.SWITCH","problem":""})"),
            std::string::npos)
      << modules;
  Post("/api/set?id=0x67&value=1", "");
  const std::string state = Post("/api/edit/add", R"({"window":0,"file":"ap_switch.gau","x":500,"y":200})");
  EXPECT_NE(state.find("\"key\":\"gauge11\",\"name\":\"ap_switch!VOLMAR.PILOT.AP.SWITCH\",\"x\":500,\"y\":200,\"w\":null"),
            std::string::npos)
      << state;
  const std::string panel = Get("/api/panel");
  EXPECT_NE(panel.find("\"name\":\"ap_switch!VOLMAR.PILOT.AP.SWITCH\""), std::string::npos);
  EXPECT_EQ(NumberAfter(panel, "\"name\":\"ap_switch!VOLMAR.PILOT.AP.SWITCH\"", "x"), 500);
  EXPECT_NE(panel.find("\"warnings\":[]"), std::string::npos) << panel;
  EXPECT_NE(Poll().find("\"0x67\":1"), std::string::npos) << "the rebuilt panel lost a variable";

  Post("/api/edit/save", "{}");
  const std::string saved = Read(cfg_);
  EXPECT_EQ(saved, Replaced(original_, "gauge10=ZAF-M8V-Cowlflaps-v3s, 704, 340, 300, 117\n",
                            "gauge10=ZAF-M8V-Cowlflaps-v3s, 704, 340, 300, 117\ngauge11=ap_switch!VOLMAR.PILOT.AP.SWITCH, 500, 200\n"));

  for (const char* bad : {R"({"window":0,"file":"nothing.gau","x":1,"y":1})", R"({"window":5,"file":"ap_switch.gau","x":1,"y":1})"})
    EXPECT_NE(Post("/api/edit/add", bad, 400).find("\"error\":"), std::string::npos) << bad;
}

TEST_F(Workbench, MalformedEditRequestsAreRefused) {
  for (const char* bad : {"", "[]", "{\"window\":0", R"({"window":0,"gauge":10,"x":1})", R"({"window":0,"gauge":10,"x":1.5,"y":1})",
                          R"({"window":0,"gauge":10,"x":1,"y":1,"w":0})", R"({"window":0,"gauge":10,"x":"1","y":1})",
                          R"({"window":0,"gauge":10,"x":1,"y":1,"x":2})", R"({"window":0,"gauge":10,"x":1,"y":1} x)",
                          R"({"window":0,"gauge":10,"x":1e9,"y":1})", R"({"window":0,"gauge":99,"x":1,"y":1})",
                          R"({"window":3,"gauge":10,"x":1,"y":1})"})
    EXPECT_NE(Post("/api/edit/box", bad, 400).find("\"error\":"), std::string::npos) << bad;
  EXPECT_NE(Post("/api/edit/box", "{\"window\":0,\"gauge\":10,\"x\":1,\"y\":1,\"pad\":\"" + std::string(5000, 'a') + "\"}", 413)
                .find("at most 4096"),
            std::string::npos);
  auto r = Client().Post("/api/edit/box", PageHeaders(), R"({"window":0,"gauge":10,"x":1,"y":1})", "text/plain");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 415);
  // Another site's page may send edits too: the server's gate refuses them before they run.
  const httplib::Headers foreign[] = {{{"Origin", "http://evil.example"}, {"Sec-Fetch-Site", "cross-site"}},
                                      {{"Origin", "null"}},
                                      {{"Sec-Fetch-Site", "same-site"}}};
  for (const httplib::Headers& headers : foreign) {
    for (const char* path : {"/api/edit/box", "/api/edit/save"}) {
      auto refused = Client().Post(path, headers, R"({"window":0,"gauge":10,"x":1,"y":1})", "application/json");
      ASSERT_TRUE(refused) << path;
      EXPECT_EQ(refused->status, 403) << path << " from " << headers.begin()->second;
    }
  }
  Post("/api/edit/resolve", R"({"take":"disk"})", 400);  // no conflict to resolve
  EXPECT_EQ(Read(cfg_), original_);
  EXPECT_NE(Get("/api/edit").find("\"undo\":0"), std::string::npos);
}

TEST_F(Workbench, AFileChangedOnDiskShowsOnTheNextFrameKeepingVariablesAndTheLog) {
  Post("/api/set?id=0x162&value=2", "");
  // A press that logs a KeyEvent and a sound.
  const std::string panel = Get("/api/panel");
  // The centre of the left lever's OPEN area, gauge pixel (100, 100).
  const long long x = NumberAfter(panel, kCowl, "x") + (100 * NumberAfter(panel, kCowl, "w")) / NumberAfter(panel, kCowl, "nativeWidth");
  const long long y = NumberAfter(panel, kCowl, "y") + (100 * NumberAfter(panel, kCowl, "h")) / NumberAfter(panel, kCowl, "nativeHeight");
  Post("/api/pointer?w=0&gesture=press&x=" + std::to_string(x) + "&y=" + std::to_string(y), "");
  Post("/api/pointer?w=0&gesture=release&x=" + std::to_string(x) + "&y=" + std::to_string(y), "");
  const std::string before = Poll();
  const long long events = NumberAfter(before, "{", "nextEvent");
  ASSERT_GT(events, 0);
  const std::string picture = Frame();

  const long long layout = Layout();
  WriteFile(cfg_, Replaced(original_, "gauge10=ZAF-M8V-Cowlflaps-v3s, 704, 340, 300, 117", "gauge10=ZAF-M8V-Cowlflaps-v3s, 20, 200, 300, 117"));
  PollPastLayout(layout);
  const std::string after = Poll();
  EXPECT_EQ(NumberAfter(Get("/api/panel"), kCowl, "x"), 20);
  EXPECT_TRUE(Frame() != picture) << "the frame did not change";
  EXPECT_NE(after.find("\"0x162\":2"), std::string::npos) << after;
  EXPECT_GE(NumberAfter(after, "{", "nextEvent"), events);
  EXPECT_EQ(NumberAfter(after, "{", "firstEvent"), 0) << "the log was emptied";
  std::string state = Get("/api/edit");
  EXPECT_NE(state.find("\"dirty\":false"), std::string::npos) << state;
  EXPECT_NE(state.find("\"x\":20,\"y\":200"), std::string::npos) << state;

  // A background bitmap changed: the new pixels show, where they are. The bitmap is 24-bit and
  // bottom-up, 1024 pixels (3072 bytes) a row: its last 3000 bytes are the top row from x = 24
  // on, and no gauge covers that row.
  const testing_support::Picture shown = DecodePng(Frame());
  std::string bmp = Read(dir_ / "background.bmp");
  ASSERT_EQ(bmp.size(), 54u + 540u * 3072u);
  for (size_t i = bmp.size() - 3000; i < bmp.size(); ++i) bmp[i] = static_cast<char>(~bmp[i]);
  const long long layout2 = Layout();
  WriteFile(dir_ / "background.bmp", bmp);
  PollPastLayout(layout2);
  const testing_support::Picture now = DecodePng(Frame());
  ASSERT_EQ(now.width, 1024);
  ASSERT_EQ(shown.width, 1024);
  int wrong = 0;
  for (int x = 0; x < 1024; ++x)
    for (int y : {0, 1}) {
      const auto was = shown.at(x, y), is = now.at(x, y);
      const bool inverted = y == 0 && x >= 24;
      const testing_support::Picture::Rgb want = inverted ? testing_support::Picture::Rgb{static_cast<uint8_t>(255 - was.r),
                                                                                          static_cast<uint8_t>(255 - was.g),
                                                                                          static_cast<uint8_t>(255 - was.b)}
                                                          : was;
      if (!(is == want) && ++wrong <= 5) ADD_FAILURE() << "pixel (" << x << ", " << y << ") is not the new background's";
    }
  EXPECT_EQ(wrong, 0);
}

TEST_F(Workbench, ABrokenEditOnDiskKeepsTheLastGoodPanelUntilItIsFixed) {
  const std::string panel = Get("/api/panel");
  const long long layout = Layout();
  const std::string broken = Replaced(original_, "gauge10=ZAF-M8V-Cowlflaps-v3s, 704, 340", "gauge10=ZAF-M8V-Cowlflapz, 20, 340");
  WriteFile(cfg_, broken);
  PollPastLayout(layout);
  std::string state = Get("/api/edit");
  EXPECT_NE(state.find("ZAF-M8V-Cowlflapz"), std::string::npos) << state;  // in the problems
  EXPECT_NE(state.find("\"key\":\"gauge10\",\"name\":\"ZAF-M8V-Cowlflaps-v3s\",\"x\":704"), std::string::npos)
      << "the document is not the last good one: " << state;
  EXPECT_TRUE(Get("/api/panel") == panel) << "the panel changed";
  EXPECT_NE(state.find("\"diskChanged\":true"), std::string::npos);

  // Saving now would replace the broken file: the page is asked first.
  Post("/api/edit/box", R"({"window":0,"gauge":0,"x":30,"y":70})");
  state = Post("/api/edit/save", "{}");
  EXPECT_NE(state.find("\"needsOverwrite\":true"), std::string::npos) << state;
  EXPECT_EQ(Read(cfg_), broken);
  Post("/api/edit/undo", "{}");

  // Fixed on disk (a comment line added too): applied, the problems gone.
  const long long layout2 = Layout();
  WriteFile(cfg_, "// moved\n" + Replaced(original_, "704, 340", "600, 340"));
  PollPastLayout(layout2);
  state = Get("/api/edit");
  EXPECT_NE(state.find("\"problems\":[]"), std::string::npos) << state;
  EXPECT_EQ(NumberAfter(Get("/api/panel"), kCowl, "x"), 600);
}

TEST_F(Workbench, AModuleRebuiltOnDiskIsLoadedAgainAndABrokenOneIsNot) {
  Post("/api/set?id=0x67&value=1", "");
  const std::string panel = Get("/api/panel");
  const std::string module = Read(gauges_ / "ap_switch.gau");
  long long layout = Layout();
  WriteFile(gauges_ / "ap_switch.gau", module.substr(0, 700));  // cut short, as by a build writing it
  PollPastLayout(layout);
  std::string state = Get("/api/edit");
  EXPECT_NE(state.find("VOLMAR.PILOT.AP.SWITCH"), std::string::npos) << state;  // in the problems
  EXPECT_TRUE(Get("/api/panel") == panel) << "the panel changed";

  layout = Layout();
  WriteFile(gauges_ / "ap_switch.gau", module);
  PollPastLayout(layout);
  state = Get("/api/edit");
  EXPECT_NE(state.find("\"problems\":[]"), std::string::npos) << state;
  EXPECT_NE(state.find("a background bitmap or a module changed"), std::string::npos) << state;
  EXPECT_NE(Poll().find("\"0x67\":1"), std::string::npos);
}

TEST_F(Workbench, UnsavedEditsAreNotOverwrittenByAChangeOnDisk) {
  Post("/api/edit/box", R"({"window":0,"gauge":10,"x":650,"y":340})");
  const long long layout = Layout();
  const std::string theirs = Replaced(original_, "gauge00=ZAF-M8V-OMI-Lights2-v1s, 26, 70", "gauge00=ZAF-M8V-OMI-Lights2-v1s, 30, 70");
  WriteFile(cfg_, theirs);
  PollPastLayout(layout);
  std::string state = Get("/api/edit");
  EXPECT_NE(state.find("\"conflict\":true"), std::string::npos) << state;
  const std::string panel = Get("/api/panel");
  EXPECT_EQ(NumberAfter(panel, kCowl, "x"), 650);
  EXPECT_EQ(NumberAfter(panel, "\"name\":\"ZAF-M8V-OMI-Lights2-v1s\"", "x"), 26);

  // Keeping the page's edits: saving then replaces the file without asking again.
  state = Post("/api/edit/resolve", R"({"take":"page"})");
  EXPECT_NE(state.find("\"conflict\":false"), std::string::npos) << state;
  Post("/api/edit/save", "{}");
  EXPECT_EQ(Read(cfg_), Replaced(original_, "704, 340", "650, 340"));

  // Another change on disk under new edits, this time taken from disk.
  Post("/api/edit/box", R"({"window":0,"gauge":10,"x":640,"y":340})");
  const long long layout2 = Layout();
  WriteFile(cfg_, theirs);
  PollPastLayout(layout2);
  state = Post("/api/edit/resolve", R"({"take":"disk"})");
  EXPECT_NE(state.find("\"dirty\":false"), std::string::npos) << state;
  EXPECT_EQ(NumberAfter(state, "{", "undo"), 0);
  EXPECT_EQ(NumberAfter(Get("/api/panel"), kCowl, "x"), 704);
  EXPECT_EQ(NumberAfter(Get("/api/panel"), "\"name\":\"ZAF-M8V-OMI-Lights2-v1s\"", "x"), 30);
}

// Two pages on one panel: the second is told another edits and its edits are refused until it
// takes over; then the first one's are; a page that leaves gives the panel up.
TEST_F(Workbench, OnePageEditsAtATime) {
  const auto as = [&](const std::string& page) {
    httplib::Headers h = PageHeaders();
    h.emplace("X-Gaugebench-Page", page);
    return h;
  };
  const std::string move = R"({"window":0,"gauge":10,"x":650,"y":340})";
  const struct {
    const char* page;
    const char* path;
    std::string body;
    int status;
    const char* otherEditor;  // in the answer, when 200
  } steps[] = {
      {"tab-a", "/api/edit/claim", "{}", 200, "false"},
      {"tab-b", "/api/edit/claim", "{}", 409, nullptr},
      {"tab-b", "/api/edit/box", move, 409, nullptr},
      {"tab-b", "/api/edit/undo", "{}", 409, nullptr},
      {"tab-a", "/api/edit/box", move, 200, "false"},
      {"tab-b", "/api/edit/claim", R"({"takeOver":true})", 200, "false"},
      {"tab-a", "/api/edit/undo", "{}", 409, nullptr},
      {"tab-b", "/api/edit/undo", "{}", 200, "false"},
      {"tab-b", "/api/edit/release", "{}", 200, nullptr},
      {"tab-a", "/api/edit/claim", "{}", 200, "false"},
      {"bad name!", "/api/edit/box", move, 409, nullptr},  // counts as no page, not as tab-a
  };
  for (const auto& s : steps) {
    const std::string answer = served_->Post(s.path, s.status, as(s.page), s.body, "application/json");
    if (s.otherEditor) {
      EXPECT_NE(answer.find(std::string("\"otherEditor\":") + s.otherEditor), std::string::npos) << s.page << " " << s.path;
    }
  }
  // The state another page reads says who edits; the holder's says nobody else does.
  httplib::Client c = Client();
  auto b = c.Get("/api/edit", as("tab-b"));
  ASSERT_TRUE(b);
  EXPECT_NE(b->body.find("\"otherEditor\":true"), std::string::npos);
  EXPECT_NE(Get("/api/edit").find("\"undo\":0"), std::string::npos) << "tab-b's undo took tab-a's move back";
}

}  // namespace

namespace {

// The lines of `after` not in `before` and those of `before` not in `after`, as "-old" and
// "+new", for edits that add or remove lines.
std::vector<std::string> GoneAndNew(const std::string& before, const std::string& after) {
  auto lines = [](const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  };
  const auto a = lines(before), b = lines(after);
  std::vector<std::string> out;
  for (const std::string& l : a)
    if (std::find(b.begin(), b.end(), l) == b.end()) out.push_back("-" + l);
  for (const std::string& l : b)
    if (std::find(a.begin(), a.end(), l) == a.end()) out.push_back("+" + l);
  return out;
}

}  // namespace

// A group (a move of several, an align, a delete, a paste) is one step of the history, drawn on
// the panel at once, and saves as exactly its lines; a group drag's requests are one step.
TEST_F(Workbench, AGroupEditIsOneStepAndSavesAsItsLines) {
  std::string state = Post("/api/edit/group",
                           R"([{"op":"box","window":0,"gauge":7,"x":214,"y":330},{"op":"box","window":0,"gauge":8,"x":270,"y":330}])");
  EXPECT_EQ(NumberAfter(state, "{", "undo"), 1);
  EXPECT_NE(state.find("\"added\":[]"), std::string::npos) << state;
  const std::string panel = Get("/api/panel");
  EXPECT_EQ(NumberAfter(panel, "\"name\":\"panel_switch_a!ZAF-M8V-Panel-Switch2-v1s\"", "y"), 330);
  EXPECT_EQ(NumberAfter(panel, "\"name\":\"panel_switch_b!ZAF-M8V-Panel-Switch-v1s\"", "x"), 270);

  // A paste of both into the window, and the removal of the feather buttons, then a drag of the
  // pasted pair in three requests under one drag id.
  state = Post("/api/edit/group",
               R"([{"op":"add","window":0,"name":"panel_switch_a!ZAF-M8V-Panel-Switch2-v1s","x":600,"y":20,"w":48},)"
               R"({"op":"add","window":0,"name":"panel_switch_b!ZAF-M8V-Panel-Switch-v1s","x":656,"y":20,"w":48,"parameter":"spare, 2"}])");
  EXPECT_NE(state.find(R"("added":[{"window":0,"gauge":11},{"window":0,"gauge":12}])"), std::string::npos) << state;
  Post("/api/edit/group", R"([{"op":"remove","window":0,"gauge":2},{"op":"remove","window":0,"gauge":3}])");
  for (int y : {25, 30, 40})
    state = Post("/api/edit/group?drag=9", R"([{"op":"box","window":0,"gauge":11,"x":600,"y":)" + std::to_string(y) +
                                                R"(},{"op":"box","window":0,"gauge":12,"x":656,"y":)" + std::to_string(y) + "}]");
  EXPECT_EQ(NumberAfter(state, "{", "undo"), 4);
  // On the panel: the pasted pair where the drag left it, beside the originals.
  const std::string pasted = Get("/api/panel");
  EXPECT_NE(pasted.find(R"("x":600,"y":40,"w":48)"), std::string::npos) << pasted;
  EXPECT_NE(pasted.find(R"("x":656,"y":40,"w":48)"), std::string::npos) << pasted;
  EXPECT_EQ(pasted.find("Prop-Feather"), std::string::npos) << pasted;

  Post("/api/edit/save", "{}");
  EXPECT_EQ(GoneAndNew(original_, Read(cfg_)),
            (std::vector<std::string>{"-gauge02=ZAF-M8V-Prop-Feather2-v1s, 186, 87", "-gauge03=ZAF-M8V-Prop-Feather-v1s, 753, 87",
                                      "-gauge07=panel_switch_a!ZAF-M8V-Panel-Switch2-v1s, 204, 372, 48",
                                      "-gauge08=panel_switch_b!ZAF-M8V-Panel-Switch-v1s, 260, 372, 48",
                                      "+gauge07=panel_switch_a!ZAF-M8V-Panel-Switch2-v1s, 214, 330, 48",
                                      "+gauge08=panel_switch_b!ZAF-M8V-Panel-Switch-v1s, 270, 330, 48",
                                      "+gauge11=panel_switch_a!ZAF-M8V-Panel-Switch2-v1s, 600, 40, 48",
                                      "+gauge12=panel_switch_b!ZAF-M8V-Panel-Switch-v1s, 656, 40, 48, , spare, 2"}));

  // Each group goes back in one undo: the drag, the removal, the paste, the move.
  for (int steps = 4; steps > 0; --steps) state = Post("/api/edit/undo", "{}");
  EXPECT_EQ(NumberAfter(state, "{", "undo"), 0);
  Post("/api/edit/save", "{}");
  EXPECT_EQ(Read(cfg_), original_);
}

// A group is all or nothing: one edit that cannot be made leaves the panel, the file and the
// history as they were; malformed, oversized and overlong groups are refused.
TEST_F(Workbench, AGroupThatCannotBeMadeWholeChangesNothing) {
  const std::string before = Get("/api/edit");
  const std::string panel = Get("/api/panel");
  // (More than 300 edits in a group: see group_edit_test.cpp.)
  std::string adds = "[";
  for (int i = 0; i < 200; ++i) adds += std::string(i ? "," : "") + R"({"op":"add","window":0,"name":"KT7-Quad","x":0,"y":0})";
  adds += "]";
  const struct {
    const char* what;
    std::string path, body;
    int status;
    const char* error;
  } cases[] = {
      {"the third edit names a removed gauge", "/api/edit/group",
       R"([{"op":"box","window":0,"gauge":7,"x":1,"y":1},{"op":"remove","window":0,"gauge":8},{"op":"box","window":0,"gauge":8,"x":1,"y":1}])",
       400, "edit 3 (box)"},
      {"a name that cannot stand on a line", "/api/edit/group", R"([{"op":"add","window":0,"name":"A // B","x":1,"y":1}])", 400,
       "edit 1 (add)"},
      {"a window filled beyond 200 gauges", "/api/edit/group", adds, 400, "no more than 200"},
      {"not a list", "/api/edit/group", R"({"op":"remove","window":0,"gauge":8})", 400, "JSON array"},
      {"a drag id that is not a number", "/api/edit/group?drag=x", R"([{"op":"remove","window":0,"gauge":8}])", 400, "drag"},
      {"a body beyond 256 KiB", "/api/edit/group", "[" + std::string(300 * 1024, ' ') + "]", 413, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string answer = Post(c.path, c.body, c.status);
    EXPECT_NE(answer.find(c.error), std::string::npos) << answer;
  }
  EXPECT_EQ(Get("/api/edit"), before);
  EXPECT_EQ(Get("/api/panel"), panel);
  EXPECT_EQ(Read(cfg_), original_);
}

// Gauge lines hold text in the file's code page: the page reads it as UTF-8, and a copy it pastes
// writes the same bytes again (a ° and a ü stay one byte each).
TEST_F(Workbench, ACopiedLineKeepsItsCodePageBytes) {
  const long long layout = Layout();
  const std::string latin1 = "gauge10=ZAF-M8V-Cowlflaps-v3s, 704, 340, 300, 117, Klappe \xB0 M\xFCller";
  WriteFile(cfg_, Replaced(original_, "gauge10=ZAF-M8V-Cowlflaps-v3s, 704, 340, 300, 117", latin1));
  PollPastLayout(layout);
  const std::string state = Get("/api/edit");
  EXPECT_NE(state.find("\"parameter\":\"Klappe \xC2\xB0 M\xC3\xBCller\""), std::string::npos) << state;
  Post("/api/edit/group", "[{\"op\":\"add\",\"window\":0,\"name\":\"ZAF-M8V-Cowlflaps-v3s\",\"x\":10,\"y\":400,\"w\":300,"
                          "\"h\":117,\"parameter\":\"Klappe \xC2\xB0 M\xC3\xBCller\"}]");
  Post("/api/edit/save", "{}");
  EXPECT_NE(Read(cfg_).find(latin1 + "\ngauge11=ZAF-M8V-Cowlflaps-v3s, 10, 400, 300, 117, Klappe \xB0 M\xFCller\n"), std::string::npos)
      << Read(cfg_);
}
// Titles, file names and gauge names come as the builder's code page wrote them: the page gets
// the characters, never a replacement character, and well-formed UTF-8 stays as it is.
TEST(JsonText, ReadsCodePageBytesAsTheBuilderWroteThem) {
  const struct {
    std::string bytes, json;
  } cases[] = {
      {"Contr\xF4le", "\"Contr\xC3\xB4le\""},               // Latin-1 letter before ASCII
      {"Tableau \xE9l\xE9ments", "\"Tableau \xC3\xA9l\xC3\xA9ments\""},
      {"\x80 \x9C \xFF", "\"\xE2\x82\xAC \xC5\x93 \xC3\xBF\""},  // code page 1252's own 0x80..0x9F
      {"Contr\xC3\xB4le", "\"Contr\xC3\xB4le\""},           // UTF-8 already
      {"end \xC3", "\"end \xC3\x83\""},                       // a cut sequence is a byte of its own
      {"q\"\\\n", "\"q\\\"\\\\\\u000a\""},
  };
  for (const auto& c : cases) EXPECT_EQ(serve::JsonString(c.bytes), c.json) << c.bytes;
}

namespace {

// A panel.cfg in the forms builders' files have: CR LF, a Latin-1 title, a `; comment` after a
// gauge line's numbers, key case as typed, a hidden pop-up, a colour-only window with no gauges,
// and a section the bench does not read.
const std::string kRealWorldPanel =
    "// Twin transport, main panel and radios\r\n"
    "[Window Titles]\r\n"
    "Window00=Main Panel\r\n"
    "window01=Contr\xF4le radio\r\n"
    "window02=Pop-up GPS\r\n"
    "\r\n"
    "[Window00]\r\n"
    "file=background.bmp\r\n"
    "size_mm=480,253\r\n"
    "position=7\r\n"
    "visible=1\r\n"
    "ident=MAIN_PANEL\r\n"
    "gauge00=ZAF-M8V-OMI-Lights2-v1s, 26, 70, 130   ; pilot's lights\r\n"
    "gauge01=ZAF-M8V-RPM2-v1s, 520, 28\r\n"
    "gauge03=KT7-Quad, 341, 322, 342, 122\r\n"
    "\r\n"
    "[Window01]\r\n"
    "size_mm=400,160\r\n"
    "background_color=40,60,80\r\n"
    "visible=1\r\n"
    "ident=RADIO\r\n"
    "\r\n"
    "[Window02]\r\n"
    "Background_color=20,20,20\r\n"
    "size_mm=300,200\r\n"
    "visible=0\r\n"
    "ident=GPS\r\n"
    "gauge00=rpm_gauge!ZAF-M8V-RPM2-v1s, 10, 10\r\n"
    "\r\n"
    "[Views]\r\n"
    "VIEW_FORWARD_DIR=10.000, 0.000, 0.000\r\n";

class WindowWorkbench : public Workbench {
 protected:
  std::string Panel() const override { return kRealWorldPanel; }
  // The lines the editor's document changes against the file as opened ("-N: text", "+N: text").
  std::string Changes() { return serve::JsonObject::Parse(Get("/api/edit/changes")).text("diff", 1 << 20); }
};

// Each edit of a window or a gauge line, from the file as opened: it changes exactly its lines,
// is one step of the history (one undo takes the file back byte for byte), and shows on the panel.
TEST_F(WindowWorkbench, EachWindowAndLineEditChangesItsOwnLinesAndIsOneStep) {
  const struct {
    const char* path;
    std::string body;
    std::string diff;
  } edits[] = {
      {"/api/edit/window", R"({"window":1,"key":"title","value":"Contr\u00f4le radio 2"})",
       "-4: window01=Contr\xC3\xB4le radio\n+4: window01=Contr\xC3\xB4le radio 2\n"},
      {"/api/edit/window", R"({"window":2,"key":"ident","value":"GPS2"})", "-27: ident=GPS\n+27: ident=GPS2\n"},
      {"/api/edit/window", R"({"window":1,"key":"size_mm","value":"400, 180"})", "-18: size_mm=400,160\n+18: size_mm=400,180\n"},
      {"/api/edit/window", R"({"window":1,"key":"position","value":"3"})", "+22: position=3\n"},
      {"/api/edit/window", R"({"window":2,"key":"visible","value":"1"})", "-26: visible=0\n+26: visible=1\n"},
      {"/api/edit/window", R"({"window":2,"key":"background_color","value":"1,2,3"})",
       "-24: Background_color=20,20,20\n+24: Background_color=1,2,3\n"},
      {"/api/edit/window", R"({"window":1,"key":"file","value":"background.bmp"})", "+22: file=background.bmp\n"},
      {"/api/edit/window", R"({"window":0,"key":"file","value":""})", "-8: file=background.bmp\n"},
      {"/api/edit/gauge", R"({"window":0,"gauge":1,"name":"rpm_gauge!ZAF-M8V-RPM2-v1s","parameter":""})",
       "-14: gauge01=ZAF-M8V-RPM2-v1s, 520, 28\n+14: gauge01=rpm_gauge!ZAF-M8V-RPM2-v1s, 520, 28\n"},
      {"/api/edit/gauge", R"({"window":0,"gauge":3,"name":"KT7-Quad","parameter":"1"})",
       "-15: gauge03=KT7-Quad, 341, 322, 342, 122\n+15: gauge03=KT7-Quad, 341, 322, 342, 122, 1\n"},
      {"/api/edit/order", R"({"window":0,"gauge":0,"target":1,"after":true})",
       "-13: gauge00=ZAF-M8V-OMI-Lights2-v1s, 26, 70, 130   ; pilot's lights\n"
       "+14: gauge00=ZAF-M8V-OMI-Lights2-v1s, 26, 70, 130   ; pilot's lights\n"},
      {"/api/edit/renumber", R"({"window":0})", "-15: gauge03=KT7-Quad, 341, 322, 342, 122\n+15: gauge02=KT7-Quad, 341, 322, 342, 122\n"},
      {"/api/edit/window/remove", R"({"window":2})",
       "-5: window02=Pop-up GPS\n-22: \n-23: [Window02]\n-24: Background_color=20,20,20\n-25: size_mm=300,200\n-26: visible=0\n"
       "-27: ident=GPS\n-28: gauge00=rpm_gauge!ZAF-M8V-RPM2-v1s, 10, 10\n"},
  };
  for (const auto& e : edits) {
    SCOPED_TRACE(std::string(e.path) + " " + e.body);
    const std::string state = Post(e.path, e.body);
    EXPECT_EQ(NumberAfter(state, "{", "undo"), 1);
    EXPECT_EQ(Changes(), e.diff);
    Post("/api/edit/undo", "{}");
    EXPECT_EQ(Changes(), "");
    Post("/api/edit/save", "{}");
    EXPECT_EQ(Read(cfg_), original_);
  }
}

// A title the page sends in UTF-8 is written in the file's code page; the panel and the edit
// state give it back as characters, never as a replacement character.
TEST_F(WindowWorkbench, TitlesAreWrittenAndShownInTheFilesCodePage) {
  EXPECT_NE(Get("/api/panel").find("\"title\":\"Contr\xC3\xB4le radio\""), std::string::npos);
  EXPECT_NE(Get("/api/edit").find("\"title\":\"Contr\xC3\xB4le radio\""), std::string::npos);
  Post("/api/edit/window", R"({"window":2,"key":"title","value":"R\u00e9glage \u20ac"})");
  Post("/api/edit/save", "{}");
  EXPECT_NE(Read(cfg_).find("window02=R\xE9glage \x80\r\n"), std::string::npos);
  EXPECT_NE(Get("/api/panel").find("\"title\":\"R\xC3\xA9glage \xE2\x82\xAC\""), std::string::npos);
  Post("/api/edit/window", R"({"window":2,"key":"title","value":"\u4e2d"})", 400);  // not in the code page
}

// What the reader refuses, the editor refuses before it reaches the file; what the reader takes
// with a warning only (a gauge outside its window) is saved, and a reload takes it.
TEST_F(WindowWorkbench, EditsStayWithinWhatTheReaderTakes) {
  for (const char* refused : {R"({"window":0,"gauge":1,"x":10,"y":10,"w":20000,"h":50})",
                              R"({"window":0,"gauge":1,"x":10,"y":10,"w":0,"h":50})",
                              R"({"window":0,"gauge":1,"x":100001,"y":10})"})
    Post("/api/edit/box", refused, 400);
  for (const char* refused : {R"({"window":1,"key":"size_mm","value":"0,10"})", R"({"window":1,"key":"position","value":"x"})",
                              R"({"window":1,"key":"background_color","value":"1,2"})", R"({"window":1,"key":"visible","value":"2"})",
                              R"({"window":1,"key":"bogus","value":"1"})", R"({"window":9,"key":"ident","value":"A"})",
                              R"({"window":1,"key":"ident","value":"A\nB"})"})
    Post("/api/edit/window", refused, 400);
  Post("/api/edit/gauge", R"({"window":0,"gauge":1,"name":"a, b","parameter":""})", 400);
  Post("/api/edit/order", R"({"window":0,"gauge":1,"target":7,"after":false})", 400);
  EXPECT_EQ(Changes(), "");

  Post("/api/edit/box", R"({"window":0,"gauge":1,"x":10,"y":10,"w":16384,"h":16384})");
  Post("/api/edit/box", R"({"window":0,"gauge":3,"x":5000,"y":5000})");  // wholly outside [Window00]
  Post("/api/edit/save", "{}");
  const std::string saved = Read(cfg_);
  // The file on disk changes again (as an editor would save it): the reload takes it, warning of
  // the outside gauge, instead of refusing it.
  const long long layout = Layout();
  WriteFile(cfg_, Replaced(saved, "ident=RADIO", "ident=RADIO2"));
  PollPastLayout(layout);
  const std::string state = Get("/api/edit");
  EXPECT_NE(state.find("\"problems\":[]"), std::string::npos) << state;
  const std::string panel = Get("/api/panel");
  EXPECT_NE(panel.find("RADIO2"), std::string::npos);
  EXPECT_NE(panel.find("lies wholly outside"), std::string::npos) << panel;
}

// A window added is colour-only, shown, titled, after the last window section; removing it takes
// it all away again.
TEST_F(WindowWorkbench, AWindowAddedCanBeLaidOutAndRemoved) {
  std::string state = Post("/api/edit/window/add", "{}");
  EXPECT_NE(state.find("\"number\":3,"), std::string::npos) << state;
  const std::string diff = Changes();
  EXPECT_NE(diff.find(": window03=New window\n"), std::string::npos) << diff;
  EXPECT_NE(diff.find("[Window03]"), std::string::npos) << diff;
  EXPECT_EQ(diff.find("\n-"), std::string::npos) << diff;  // nothing taken away
  EXPECT_NE(Get("/api/panel").find("\"number\":3"), std::string::npos);
  Post("/api/edit/add", R"({"window":3,"file":"rpm_gauge.gau","x":4,"y":4})");
  Post("/api/edit/window/remove", R"({"window":3})");
  EXPECT_EQ(Changes(), "");
}

}  // namespace

namespace {

// A window that lists gauge01 twice, in a file whose last line ends in a lone CR.
class RepeatedNumberWorkbench : public Workbench {
 protected:
  std::string Panel() const override {
    return "[Window00]\r\nfile=background.bmp\r\nsize_mm=480,253\r\n"
           "gauge00=ZAF-M8V-OMI-Lights2-v1s, 26, 70, 130\r\n"
           "gauge01=ZAF-M8V-RPM2-v1s, 520, 28\r\n"
           "gauge01=KT7-Quad, 341, 322, 342, 122\r";
  }
};

// The page names a gauge by its line: each edit of the second gauge01 (line 6) changes that
// line, alone or in a group; the state and the panel's warnings say the number is listed twice.
TEST_F(RepeatedNumberWorkbench, TheLineTheBoxShowsIsTheLineChanged) {
  const std::string second = "gauge01=KT7-Quad, ";
  const struct {
    const char* path;
    const char* body;
    std::string bytes;  // panel.cfg once saved
  } edits[] = {
      {"/api/edit/box", R"({"window":0,"gauge":1,"line":6,"x":300,"y":200})", Replaced(original_, "341, 322", "300, 200")},
      {"/api/edit/box", R"({"window":0,"gauge":1,"line":5,"x":300,"y":20})", Replaced(original_, "520, 28", "300, 20")},
      {"/api/edit/remove", R"({"window":0,"gauge":1,"line":6})", Replaced(original_, "\r\ngauge01=KT7-Quad, 341, 322, 342, 122", "")},
      {"/api/edit/gauge", R"({"window":0,"gauge":1,"line":6,"name":"KT7-Quad","parameter":"7"})", Replaced(original_, "342, 122", "342, 122, 7")},
      {"/api/edit/order", R"({"window":0,"gauge":1,"line":6,"target":0,"targetLine":4})",
       Replaced(Replaced(original_, "\r\ngauge01=KT7-Quad, 341, 322, 342, 122\r", "\r"),
                "gauge00=", "gauge01=KT7-Quad, 341, 322, 342, 122\r\ngauge00=")},
      {"/api/edit/group", R"([{"op":"remove","window":0,"gauge":1,"line":5},{"op":"box","window":0,"gauge":1,"line":6,"x":1,"y":2}])",
       Replaced(Replaced(original_, "gauge01=ZAF-M8V-RPM2-v1s, 520, 28\r\n", ""), "341, 322", "1, 2")},
  };
  for (const auto& e : edits) {
    SCOPED_TRACE(std::string(e.path) + " " + e.body);
    Post(e.path, e.body);
    Post("/api/edit/save", "{}");
    EXPECT_EQ(Read(cfg_), e.bytes);
    Post("/api/edit/undo", "{}");
    Post("/api/edit/save", "{}");
    EXPECT_EQ(Read(cfg_), original_) << "undone and saved, the file is back to its last byte";
  }
  // A line that is no longer that gauge's is refused, nothing changed.
  Post("/api/edit/box", R"({"window":0,"gauge":1,"line":4,"x":1,"y":1})", 400);
  EXPECT_NE(Get("/api/edit").find("\"dirty\":false"), std::string::npos);
  // The reader's warning names both lines.
  const std::string panel = Get("/api/panel");
  EXPECT_NE(panel.find("lines 5 and 6"), std::string::npos) << panel;
  // Renumbered, each line has a number of its own.
  Post("/api/edit/renumber", R"({"window":0})");
  Post("/api/edit/save", "{}");
  EXPECT_EQ(Read(cfg_), Replaced(original_, "gauge01=KT7", "gauge02=KT7"));
}

// An added gauge taken out again, saved each time: the file's lone CR at its end stays.
TEST_F(RepeatedNumberWorkbench, AnAddAndARemoveKeepTheFilesLastByte) {
  const std::string state = Post("/api/edit/add", R"({"window":0,"file":"rpm_gauge.gau","x":10,"y":10})");
  Post("/api/edit/save", "{}");
  const std::string added = Read(cfg_);
  ASSERT_NE(added, original_);
  EXPECT_EQ(added.back(), '\r');
  Post("/api/edit/remove", R"({"window":0,"gauge":2})");
  Post("/api/edit/save", "{}");
  EXPECT_EQ(Read(cfg_), original_);
}

}  // namespace
