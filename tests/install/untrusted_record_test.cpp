// The install record is a file in the user's folder, and uninstall takes nothing in it at its
// word: a record naming files install would not write, or lines and windows the panel had before
// the install, is refused naming its line with every file as it was; installs follow one another
// as steps, taken back newest first; a module is removed only while it holds what was copied and
// no panel.cfg under Aircraft names it; a module the install replaced is put back; the copies of
// panel.cfg may be deleted; what cannot be read stops the run with the record kept. Install, for
// its part, refuses before it changes anything what it cannot write or read, numbers its lines
// after every gauge key of the window, and never writes over a version it did not read.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "as_another_user.h"
#include "files/user_file.h"
#include "gauges.h"
#include "install/install.h"
#include "install/install_record.h"
#include "install/sha256.h"
#include "panel_cfg/document.h"
#include "scratch_sim.h"
#include "sim_fixture.h"

namespace {

using namespace sim_fixture;

// The two-window panel, then the virtual cockpit on lines 18-20.
const std::string kPanel = kTwoWindowPanel + "\r\n[VCockpit01]\r\ntexture=$main\r\ngauge00=Other!Clock, 0, 0, 100, 100\r\n";

constexpr const char* kManifold = "manifold_gauge!ZAF-M8V-Manifold-Pressure2-v1s";
constexpr const char* kRpm = "rpm_gauge!ZAF-M8V-RPM2-V1S";

// Sim/Aircraft/Twin/Panel (see ScratchSim) with Sim/Gauges holding someone else's module, an
// rpm_gauge that is not ours and the user's notes, and the user's files beside them.
class Sim {
 public:
  Sim() : scratch_(dir_.path(), kPanel) {
    gauges_ = scratch_.sim / "Gauges";
    Write(gauges_ / "Other.gau", "not ours");
    Write(gauges_ / "RPM_GAUGE.GAU", "an rpm gauge of someone else's");
    Write(gauges_ / "notes.txt", "the user's notes");
    Write(dir_.path() / "outside" / "precious.txt", "a file outside the simulator");
  }

  const fs::path& root() const { return dir_.path(); }
  const fs::path& sim() const { return scratch_.sim; }
  const fs::path& panel() const { return scratch_.panel; }
  const fs::path& cfg() const { return scratch_.cfg; }
  const fs::path& gauges() const { return gauges_; }
  const fs::path& ours() const { return scratch_.ours; }
  fs::path record() const { return scratch_.panel / "gaugebench-install.txt"; }

  install::InstallOptions Options(std::optional<int> window = std::nullopt, const fs::path& from = {}) const {
    install::InstallOptions o;
    o.sim = sim().string(), o.aircraft = "Twin", o.gauges = (from.empty() ? ours() : from).string(), o.sample = SAMPLE_PANEL;
    o.window = window;
    return o;
  }
  std::string Install(std::optional<int> window = std::nullopt, const fs::path& from = {}) const {
    std::ostringstream out;
    EXPECT_EQ(install::Install(Options(window, from), out), 0);
    return out.str();
  }
  std::string Uninstall() const {
    std::ostringstream out;
    try {
      EXPECT_EQ(install::Uninstall({sim().string(), "Twin", false}, out), 0);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "uninstall failed: " << e.what() << "\n" << out.str();
    }
    return out.str();
  }
  // The error of a run that must fail (empty when it did not).
  static std::string Error(const std::function<void(std::ostream&)>& run) {
    std::ostringstream out;
    try {
      run(out);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    ADD_FAILURE() << "no error:\n" << out.str();
    return "";
  }
  std::string UninstallError() const {
    return Error([&](std::ostream& out) { install::Uninstall({sim().string(), "Twin", false}, out); });
  }
  std::string InstallError(const install::InstallOptions& o) const {
    return Error([&](std::ostream& out) { install::Install(o, out); });
  }

  // Our modules made newer: the same code with bytes after it (they load as before).
  fs::path Newer() const {
    const fs::path newer = root() / "newer";
    fs::create_directories(newer);
    for (const auto& e : fs::directory_iterator(ours())) Write(newer / e.path().filename(), Read(e.path()) + std::string(64, '\x7f'));
    return newer;
  }

 private:
  TempDir dir_{"untrusted_record"};
  testing_support::ScratchSim scratch_;
  fs::path gauges_;
};

// The line number of the first line of `text` holding `marker`.
int LineOf(const std::string& text, const std::string& marker) {
  const size_t at = text.find(marker);
  EXPECT_NE(at, std::string::npos) << marker;
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
}

// `text` with the field after the first `label` (up to the next tab) replaced by `value`.
std::string WithField(const std::string& text, const std::string& label, const std::string& value) {
  const size_t at = text.find(label);
  EXPECT_NE(at, std::string::npos) << label;
  const size_t from = at + label.size(), end = text.find_first_of("\t\n", from);
  return text.substr(0, from) + value + text.substr(end);
}

// Runs `run` in a child process as a user other than the owner of the files when the test runs
// as root (the tree under `root` given to that user first, so that mode 000 keeps them from it);
// returns what the child wrote.
std::string AsUser(const fs::path& root, const std::function<std::string()>& run) {
  constexpr uid_t kUser = 4321;
  if (::geteuid() == 0) {
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
      EXPECT_EQ(::lchown(it->path().c_str(), kUser, kUser), 0);
    }
    EXPECT_EQ(::chown(root.c_str(), kUser, kUser), 0);
  }
  return AsAnotherUser(kUser, run);
}

TEST(Sha256, KnownDigests) {
  const struct {
    std::string in;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // 56 bytes: the length no longer fits the block, a second one is needed.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) EXPECT_EQ(install::Sha256(c.in), c.digest) << c.in.size() << " bytes";
}

// What install writes, ParseRecords reads back field for field: a module as large as install
// takes, a kept file, a line with tabs of its own, two steps.
TEST(UntrustedRecord, TheRecordReadsBackWhatInstallWrote) {
  install::InstallRecord first, second;
  first.when = "2026-12-12 21:58:03", second.when = "2026-12-13 08:00:00";
  first.madeGauges = true;
  first.modules.push_back({"rpm_gauge.gau", 16u << 20, install::Sha256("ours"), "rpm_gauge.gau.bak12", install::Sha256("theirs"), 0});
  first.panelBefore = install::InstallRecord::Copy{"PANEL.CFG.bak", install::Sha256("before"), 0};
  first.lines.push_back({0, 4, 17, "gauge04=rpm_gauge!A,\t10, 20, 213 // a note", 0});
  second.modules.push_back({"ap_switch.gau", 123, install::Sha256("x"), std::nullopt, "", 0});
  const std::string text = install::RecordText({first, second});
  const auto back = install::ParseRecords(text, "record");
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(install::RecordText(back), text);
  EXPECT_EQ(back[0].modules.at(0).size, 16u << 20);
  EXPECT_EQ(back[0].modules.at(0).kept, "rpm_gauge.gau.bak12");
  EXPECT_EQ(back[0].lines.at(0).text, first.lines[0].text);
  EXPECT_EQ(back[0].lines.at(0).at, 7);  // its line in the record, for naming it
}

// Each record below is a real install's with one line changed or added, as a hand edit, a stale
// copy or a hostile file would have it: uninstall refuses it naming that line, and changes nothing.
TEST(UntrustedRecord, ARecordInstallWouldNotHaveWrittenIsRefusedNamingTheLine) {
  Sim s;
  s.Install();
  const std::string real = Read(s.record());
  ASSERT_NE(real.find("old file kept as\tRPM_GAUGE.GAU.bak\t"), std::string::npos) << real;
  const std::string cfgHash = install::Sha256(Read(s.cfg()));
  const std::string notes = Read(s.gauges() / "notes.txt");
  const std::string notesLine = "module copied\tnotes.txt\t" + std::to_string(notes.size()) + " bytes\tsha256 " + install::Sha256(notes);
  const struct {
    const char* name;
    std::string record;
    std::string line;  // the offending line's text, to find its number
    const char* says;
  } cases[] = {
      {"a kept file outside Gauges", WithField(real, "old file kept as\t", "../../outside/precious.txt"), "../../outside/precious.txt",
       "is not one file name"},
      {"a module by an absolute path", WithField(real, "module copied\t", (s.root() / "outside" / "x.gau").string()), "outside/x.gau",
       "is not one file name"},
      {"a module in another folder", WithField(real, "module copied\t", "..\\Aircraft\\Twin\\x.gau"), "Twin\\x.gau", "is not one file name"},
      {"an empty name", WithField(real, "module copied\t", ""), "module copied\t\t", "is not one file name"},
      {"a kept module not named after it", WithField(real, "old file kept as\t", "notes.txt"), "kept as\tnotes.txt",
       "is not a name install keeps"},
      {"panel.cfg kept as panel.cfg", WithField(WithField(real, "panel.cfg kept as\t", "panel.cfg"), "panel.cfg kept as\tpanel.cfg\tsha256 ", cfgHash),
       "kept as\tpanel.cfg\t", "is not a name install keeps panel.cfg under"},
      {"the user's notes with their hash", real + notesLine + "\n", notesLine, "is not a module"},
      {"the user's own gauge line", real + "line added\t[Window00]\tgauge00\tline 10\tgauge00=Other!Clock, 10, 300, 120\n",
       "gauge00=Other!Clock, 10, 300, 120", "the line was already in panel.cfg before this install"},
      {"the user's main window as a pop-up", real + "window line added\t[Window00]\tline 6\t[Window00]\n", "line 6\t[Window00]",
       "[Window00] was already in panel.cfg before this install"},
      {"the user's title as a pop-up's", real + "window line added\t[Window01]\tline 4\tWindow01=Overhead\n", "Window01=Overhead",
       "[Window01] was already"},
      {"a weak hash", WithField(real, "bytes\t", "fnv64 0123456789abcdef"), "fnv64", "is not sha256"},
      {"a line outside any install", "line added\t[Window00]\tgauge05\tline 11\tgauge05=x, 1, 1\n" + real, "gauge05=x", "before any install line"},
      {"lines with no copy of panel.cfg", std::regex_replace(real, std::regex("panel.cfg kept as[^\n]*\n"), ""), "line added",
       "no copy of panel.cfg as it was before"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write(s.record(), c.record);
    const auto before = Snapshot(s.root());
    const std::string why = s.UninstallError();
    EXPECT_NE(why.find("gaugebench-install.txt:" + std::to_string(LineOf(c.record, c.line)) + ": "), std::string::npos) << why;
    EXPECT_NE(why.find(c.says), std::string::npos) << why;
    EXPECT_NE(why.find("nothing was changed"), std::string::npos) << why;
    EXPECT_TRUE(Snapshot(s.root()) == before) << Differences(before, Snapshot(s.root()));
  }
  // The real record still takes everything back.
  Write(s.record(), real);
  s.Uninstall();
  EXPECT_EQ(Read(s.cfg()), kPanel);
  EXPECT_FALSE(fs::exists(s.record()));
}

// A record left from an install already taken back (by hand): the user has since saved a
// panel.cfg.bak of their own under the name the record gives its copy, and put their rpm gauge
// back. Nothing of theirs is touched; the record, listing nothing left to do, goes.
TEST(UntrustedRecord, AStaleRecordTouchesNothingOfTheUsers) {
  Sim s;
  const auto untouched = Snapshot(s.root());
  s.Install();
  const std::string stale = Read(s.record());
  // Taken back by hand: the modules and the record deleted, panel.cfg and the rpm gauge put back.
  for (const char* m : {"manifold_gauge.gau", "ap_switch.gau"}) fs::remove(s.gauges() / m);
  fs::rename(s.gauges() / "RPM_GAUGE.GAU.bak", s.gauges() / "RPM_GAUGE.GAU");
  fs::rename(s.panel() / "panel.cfg.bak", s.cfg());
  fs::remove(s.record());
  ASSERT_TRUE(Snapshot(s.root()) == untouched) << Differences(untouched, Snapshot(s.root()));
  Write(s.panel() / "panel.cfg.bak", "the user's own save");
  Write(s.record(), stale);
  auto before = Snapshot(s.root());
  const std::string out = s.Uninstall();
  auto after = Snapshot(s.root());
  before.erase("Sim/Aircraft/Twin/Panel/gaugebench-install.txt");
  EXPECT_TRUE(after == before) << out << Differences(before, after);
}

// Sequences of installs and what a user does after them; one uninstall gives every byte back.
TEST(UntrustedRecord, InstallSequencesAreTakenBackByteForByte) {
  const struct {
    const char* name;
    std::function<void(Sim&)> prepare;   // the user's folder before any install
    std::function<void(Sim&)> installs;  // and what the user does after them
    std::vector<const char*> says;
  } cases[] = {
      {"twice, in two windows", nullptr,
       [](Sim& s) {
         s.Install();
         s.Install(1);
       },
       {"remove the backup panel.cfg.bak2", "RPM_GAUGE.GAU: put back the old one from RPM_GAUGE.GAU.bak"}},
      {"newer modules over the first install's", nullptr,
       [](Sim& s) {
         s.Install();
         s.Install(std::nullopt, s.Newer());
         const std::string record = Read(s.record());
         size_t steps = 0;
         for (size_t at = record.find("\ninstall\t"); at != std::string::npos; at = record.find("\ninstall\t", at + 1)) ++steps;
         EXPECT_EQ(steps, 2u) << record;
       },
       {"manifold_gauge.gau: put back the old one from manifold_gauge.gau.bak", "manifold_gauge.gau: remove"}},
      {"the user's older rpm gauge, listed by their panel",
       [](Sim& s) {
         fs::remove(s.gauges() / "RPM_GAUGE.GAU");
         Write(s.gauges() / "rpm_gauge.gau", Read(s.ours() / "rpm_gauge.gau") + "an older build");
         panel::Document doc = panel::Document::Read(s.cfg().string());
         doc.add(0, kRpm, {600, 560, 200, std::nullopt});
         doc.save(s.cfg().string(), false);
       },
       [](Sim& s) {
         EXPECT_NE(s.Install().find("already listed: rpm_gauge"), std::string::npos);
         s.Install(1);  // the old one kept once only, by the first
       },
       {"rpm_gauge.gau: put back the old one from rpm_gauge.gau.bak"}},
      {"every copy of panel.cfg deleted", nullptr,
       [](Sim& s) {
         s.Install();
         s.Install(1);
         fs::remove(s.panel() / "panel.cfg.bak");
         fs::remove(s.panel() / "panel.cfg.bak2");
       },
       {"remove: gauge01="}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sim s;
    if (c.prepare) c.prepare(s);
    const auto before = Snapshot(s.sim());
    c.installs(s);
    const std::string out = s.Uninstall();
    for (const char* said : c.says) EXPECT_NE(out.find(said), std::string::npos) << said << " not in:\n" << out;
    EXPECT_TRUE(Snapshot(s.sim()) == before) << out << Differences(before, Snapshot(s.sim()));
  }
}

// A module a gauge line still names, in any section of any panel.cfg under Aircraft (the
// aircraft's own virtual cockpit, another aircraft's second panel folder), stays, and the record
// with it; once no line names it, the next uninstall takes it.
TEST(UntrustedRecord, AModuleAnyPanelStillNamesIsKeptUntilNoneDoes) {
  Sim s;
  const auto before = Snapshot(s.root());
  s.Install();
  const std::string cockpit = "gauge01=" + std::string(kManifold) + ", 0, 100, 100, 100\r\n";
  Write(s.cfg(), Read(s.cfg()) + cockpit);
  Write(s.sim() / "Aircraft" / "Other" / "Panel" / "panel.cfg", "[Window00]\r\ngauge00=Other!Clock, 0, 0\r\n");
  Write(s.sim() / "Aircraft" / "Other" / "panel.ifr" / "Panel.CFG", "[Window00]\r\n// instruments\r\n  Gauge03 = AP_Switch , 5, 5\r\n");
  const std::string out = s.Uninstall();
  EXPECT_NE(out.find("manifold_gauge.gau: kept, " + s.cfg().string() + " still lists it"), std::string::npos) << out;
  EXPECT_NE(out.find("ap_switch.gau: kept, " + (s.sim() / "Aircraft" / "Other" / "panel.ifr" / "Panel.CFG").string()), std::string::npos) << out;
  EXPECT_TRUE(fs::exists(s.gauges() / "manifold_gauge.gau"));
  EXPECT_TRUE(fs::exists(s.gauges() / "ap_switch.gau"));
  EXPECT_EQ(Read(s.cfg()), kPanel + cockpit);  // our lines gone, the user's kept
  const std::string record = Read(s.record());
  EXPECT_NE(record.find("manifold_gauge.gau"), std::string::npos) << record;
  EXPECT_EQ(record.find("line added"), std::string::npos) << record;

  Write(s.cfg(), kPanel);
  fs::remove_all(s.sim() / "Aircraft" / "Other");
  s.Uninstall();
  EXPECT_TRUE(Snapshot(s.root()) == before) << Differences(before, Snapshot(s.root()));
}

// The old module an install replaced, its copy deleted since: ours goes (nothing names it) and
// uninstall says the old one cannot be put back; with panel.cfg edited since as well as its copy
// deleted, the lines cannot be told from the user's and stay, named, with the record.
TEST(UntrustedRecord, DeletedCopiesLeaveWhatCannotBeProvenAndSaySo) {
  {
    Sim s;
    auto before = Snapshot(s.root());
    s.Install();
    fs::remove(s.gauges() / "RPM_GAUGE.GAU.bak");
    const std::string out = s.Uninstall();
    EXPECT_NE(out.find("RPM_GAUGE.GAU: remove (the old one it replaced cannot be put back: RPM_GAUGE.GAU.bak was deleted)"), std::string::npos) << out;
    before.erase("Sim/Gauges/RPM_GAUGE.GAU");
    EXPECT_TRUE(Snapshot(s.root()) == before) << Differences(before, Snapshot(s.root()));
  }
  {
    Sim s;
    s.Install();
    fs::remove(s.panel() / "panel.cfg.bak");
    const std::string edited = Read(s.cfg()) + "; the user's note\r\n";
    Write(s.cfg(), edited);
    const std::string out = s.Uninstall();
    EXPECT_NE(out.find("panel.cfg.bak is gone and panel.cfg changed since"), std::string::npos) << out;
    EXPECT_EQ(Read(s.cfg()), edited);
    EXPECT_TRUE(fs::exists(s.gauges() / "manifold_gauge.gau"));  // our lines name it
    const std::string record = Read(s.record());
    EXPECT_NE(record.find("line added"), std::string::npos) << record;
    // The user takes our lines out on the page; then everything goes.
    panel::Document doc = panel::Document::Read(s.cfg().string());
    for (const int n : {3, 2, 1}) doc.remove(0, n);
    doc.save(s.cfg().string(), false);
    s.Uninstall();
    EXPECT_EQ(Read(s.cfg()), std::string(kPanel) + "; the user's note\r\n");
    EXPECT_FALSE(fs::exists(s.record()));
    EXPECT_FALSE(fs::exists(s.gauges() / "manifold_gauge.gau"));
  }
}

// A module uninstall cannot read, or the old module it would put back: an error naming it and the
// system's reason, nothing changed, the record kept; once readable, the uninstall finishes.
TEST(UntrustedRecord, AFileUninstallCannotReadStopsItWithTheRecordKept) {
  for (const char* unreadable : {"manifold_gauge.gau", "RPM_GAUGE.GAU.bak"}) {
    SCOPED_TRACE(unreadable);
    Sim s;
    const auto before = Snapshot(s.root());
    s.Install();
    ASSERT_EQ(::chmod((s.gauges() / unreadable).c_str(), 0), 0);
    const auto installed = Snapshot(s.root());
    const std::string what = AsUser(s.root(), [&] {
      std::ostringstream out;
      install::Uninstall({s.sim().string(), "Twin", false}, out);
      return "finished:\n" + out.str();
    });
    EXPECT_NE(what.find("error: " + (s.gauges() / unreadable).string()), std::string::npos) << what;
    EXPECT_NE(what.find("Permission denied"), std::string::npos) << what;
    EXPECT_NE(what.find("the record still lists it"), std::string::npos) << what;
    EXPECT_TRUE(Snapshot(s.root()) == installed) << Differences(installed, Snapshot(s.root()));
    ASSERT_EQ(::chmod((s.gauges() / unreadable).c_str(), 0644), 0);
    s.Uninstall();
    // Owners aside (the tree was given to the other user), every byte is back.
    EXPECT_TRUE(Snapshot(s.root()) == before) << Differences(before, Snapshot(s.root()));
  }
}

// An install that fails and cannot take back a module it copied keeps its record, so that
// uninstall finishes the job later.
TEST(UntrustedRecord, AFailedInstallThatCannotTakeItsModulesBackKeepsItsRecord) {
  Sim s;
  const auto before = Snapshot(s.root());
  files::SetFaultHook([](files::Step step, const std::string& path) {
    if (step == files::Step::kRename && path.ends_with("panel.cfg")) return ENOSPC;
    if (step == files::Step::kRemove && path.ends_with("ap_switch.gau")) return EACCES;
    return 0;
  });
  const std::string why = s.InstallError(s.Options());
  files::SetFaultHook({});
  EXPECT_NE(why.find("No space left on device"), std::string::npos) << why;
  EXPECT_NE(why.find("NOT taken back: copied " + (s.gauges() / "ap_switch.gau").string()), std::string::npos) << why;
  EXPECT_NE(why.find("the record is kept"), std::string::npos) << why;
  EXPECT_EQ(Read(s.cfg()), kPanel);
  ASSERT_TRUE(fs::exists(s.record()));
  s.Uninstall();
  EXPECT_TRUE(Snapshot(s.root()) == before) << Differences(before, Snapshot(s.root()));
}

// Another program writing panel.cfg while install or uninstall works: its version stays, the run
// stops saying so, and whatever the run did is taken back.
TEST(UntrustedRecord, APanelCfgWrittenMeanwhileIsNeverWrittenOver) {
  for (const bool uninstalling : {false, true}) {
    SCOPED_TRACE(uninstalling ? "uninstall" : "install");
    Sim s;
    if (uninstalling) s.Install();
    const auto before = Snapshot(s.root());
    const std::string theirs = Read(s.cfg()) + "; saved by an editor\r\n";
    const fs::path cfg = s.cfg();
    files::SetFaultHook([&](files::Step step, const std::string& path) {
      if (step == files::Step::kCreate && path.find("/.panel.cfg.gaugebench-tmp-") != std::string::npos) std::ofstream(cfg, std::ios::binary) << theirs;
      return 0;
    });
    const std::string why = uninstalling ? s.UninstallError() : s.InstallError(s.Options());
    files::SetFaultHook({});
    EXPECT_NE(why.find("changed since it was read"), std::string::npos) << why;
    auto expected = before;
    expected["Sim/Aircraft/Twin/Panel/panel.cfg"] = theirs;
    EXPECT_TRUE(Snapshot(s.root()) == expected) << why << Differences(expected, Snapshot(s.root()));
  }
}

// Install refuses, before it changes anything, what it cannot do: a read-only panel.cfg, a
// module folder it cannot read (with the system's reason).
TEST(UntrustedRecord, InstallRefusesWhatItCannotDoBeforeAnythingChanges) {
  {
    Sim s;
    ASSERT_EQ(::chmod(s.cfg().c_str(), 0444), 0);
    const auto before = Snapshot(s.root());
    const std::string why = s.InstallError(s.Options());
    EXPECT_NE(why.find("the file is read-only"), std::string::npos) << why;
    EXPECT_NE(why.find("chmod u+w"), std::string::npos) << why;
    EXPECT_TRUE(Snapshot(s.root()) == before) << Differences(before, Snapshot(s.root()));
  }
  {
    Sim s;
    ASSERT_EQ(::chmod(s.ours().c_str(), 0), 0);
    const auto before = Snapshot(s.root());
    const std::string what = AsUser(s.root(), [&] {
      std::ostringstream out;
      install::Install(s.Options(), out);
      return "installed";
    });
    EXPECT_NE(what.find("Permission denied"), std::string::npos) << what;
    EXPECT_EQ(what.find("no .gau files"), std::string::npos) << what;
    ::chmod(s.ours().c_str(), 0755);
    EXPECT_TRUE(Snapshot(s.root()) == before) << Differences(before, Snapshot(s.root()));
  }
}

// New lines are numbered after every gaugeNN key of the window, the lines the reader skips too.
TEST(UntrustedRecord, NewLinesAreNumberedAfterEveryGaugeKeyOfTheWindow) {
  Sim s;
  std::string cfg = kPanel;
  const std::string skipped = "gauge07=no position here\r\ngauge05=Other!Bad, x, y\r\n";
  cfg.insert(cfg.find("\r\n[Window01]"), skipped);
  Write(s.cfg(), cfg);
  s.Install();
  const panel::Config config = panel::Document::Read(s.cfg().string()).parse();
  std::vector<int> numbers;
  for (const panel::GaugeLine& g : config.windows.at(0).gauges) numbers.push_back(g.number);
  EXPECT_EQ(numbers, (std::vector<int>{0, 8, 9, 10}));
  s.Uninstall();
  EXPECT_EQ(Read(s.cfg()), cfg);
}

}  // namespace
