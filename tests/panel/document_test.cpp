// Editing panel.cfg in place: with no edit the bytes come back unchanged; each edit changes only
// the lines it must, in the file's own spacing, line ends and code page; saving keeps a copy.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "panel/document.h"

namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

fs::path Corpus(const std::string& name) { return fs::path(PANEL_CORPUS) / name; }

// Lines with their line ends.
std::vector<std::string> Lines(const std::string& bytes) {
  std::vector<std::string> out;
  for (size_t at = 0; at < bytes.size();) {
    const size_t lf = bytes.find('\n', at);
    const size_t next = lf == std::string::npos ? bytes.size() : lf + 1;
    out.push_back(bytes.substr(at, next - at));
    at = next;
  }
  return out;
}

// What changed between two files, as whole lines: from line `first` (from 1), `removed` lines
// of the old file became `added`.
struct Diff {
  int first = 0;
  std::vector<std::string> removed, added;
};

Diff LineDiff(const std::string& before, const std::string& after) {
  const auto a = Lines(before), b = Lines(after);
  size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;
  return {static_cast<int>(head + 1), {a.begin() + head, a.end() - tail}, {b.begin() + head, b.end() - tail}};
}

std::string Warnings(const panel::Config& c) {
  std::string s;
  for (const auto& w : c.warnings) s += w.text() + "\n";
  return s;
}

const panel::GaugeLine* Gauge(const panel::Config& c, int window, int gauge) {
  for (const auto& w : c.windows)
    if (w.number == window)
      for (const auto& g : w.gauges)
        if (g.number == gauge) return &g;
  return nullptr;
}

TEST(PanelDocument, WithoutAnEditEveryCorpusFileSavesByteForByte) {
  const fs::path dir = fs::temp_directory_path() / "panel_document_identity";
  fs::create_directories(dir);
  int files = 0;
  for (const auto& entry : fs::directory_iterator(PANEL_CORPUS)) {
    SCOPED_TRACE(entry.path().filename().string());
    const std::string original = Slurp(entry.path());
    const panel::Document doc = panel::Document::Read(entry.path().string());
    EXPECT_EQ(doc.bytes(), original);
    const fs::path copy = dir / entry.path().filename();
    doc.save(copy.string());
    EXPECT_EQ(Slurp(copy), original);
    ++files;
  }
  EXPECT_GE(files, 6);
  fs::remove_all(dir);
}

// One edit to a corpus file, and the lines it must change.
TEST(PanelDocument, AnEditChangesOnlyItsOwnLineInTheFilesOwnSpacingLineEndsAndBytes) {
  enum Kind { Move, Remove, Add };
  struct Case {
    const char* file;
    Kind kind;
    int window, gauge;  // for Add, the number the new line must get
    panel::GaugeBox box;
    const char* name;   // for Add
    int first;          // first line changed
    int removed;        // lines of the old file replaced
    std::vector<std::string> added;
  };
  const Case cases[] = {
      {"twin_lf.cfg", Move, 0, 1, {150, 12, {}, {}}, "", 14, 1, {"gauge01=ZAF-M8V-RPM2-v1s, 150, 12, 120\n"}},
      {"twin_lf.cfg", Move, 0, 2, {-3, 4, 40, {}}, "", 15, 1, {"gauge02=ap_switch!VOLMAR.PILOT.AP.SWITCH, -3, 4, 40\n"}},
      {"twin_lf.cfg", Move, 1, 0, {5, 5, {}, 30}, "", 20, 1, {"gauge00=KT7-Quad, 5, 5, , 30\n"}},
      {"twin_lf.cfg", Remove, 0, 0, {}, "", 13, 1, {}},
      {"twin_lf.cfg", Add, 0, 3, {1, 2, {}, {}}, "KT7-Quad", 16, 0, {"gauge03=KT7-Quad, 1, 2\n"}},
      {"twin_lf.cfg", Add, 1, 1, {7, 8, 90, 40}, "quadrant!KT7-Quad", 21, 0, {"gauge01=quadrant!KT7-Quad, 7, 8, 90, 40\n"}},
      // Tabs, aligned columns, a trailing comment and Latin-1 bytes on the line stay as they were.
      {"forms_crlf_latin1.cfg", Move, 0, 1, {1000, 7, 140, 90}, "", 21, 1,
       {"gauge01=twin\\rpm_gauge!ZAF-M8V-RPM2-v1s,  1000,  7 ,140,  90    // right tach \xA9\r\n"}},
      {"forms_crlf_latin1.cfg", Move, 0, 2, {499, 11, {}, {}}, "", 20, 1, {"gauge02\t\t= ap_switch!VOLMAR.PILOT.AP.SWITCH, \t\t499,   11\r\n"}},
      // An empty height is filled in place; the parameter after it stays.
      {"forms_crlf_latin1.cfg", Move, 0, 3, {20, 300, {}, 150}, "", 22, 1, {"gauge03=ZAF-M8V-Manifold-Pressure2-v1s, 20, 300, 200,150,FO\r\n"}},
      {"forms_crlf_latin1.cfg", Remove, 0, 4, {}, "", 23, 1, {}},
      // After the window's last gauge line (not the commented one after it), in its style.
      {"forms_crlf_latin1.cfg", Add, 0, 5, {1, 2, {}, {}}, "KT7-Quad", 24, 0, {"gauge05 = KT7-Quad ,1 ,2\r\n"}},
      {"forms_crlf_latin1.cfg", Add, 1, 1, {3, 4, 50, {}}, "VOLMAR.PILOT.AP.SWITCH", 32, 0, {"gauge01=VOLMAR.PILOT.AP.SWITCH,3,4,50\r\n"}},
      // The last line has no line end, and keeps having none.
      {"bom_noeol.cfg", Move, 0, 1, {121, 6, {}, {}}, "", 6, 1, {"    Gauge01 = panel_switch_a!ZAF-M8V-Panel-Switch2-v1s , 121 , 6"}},
      {"bom_noeol.cfg", Remove, 0, 1, {}, "", 5, 2, {"    Gauge00 = KT7-Quad , 5 , 5"}},
      {"bom_noeol.cfg", Add, 0, 2, {9, 9, {}, {}}, "KT7-Quad", 6, 1,
       {"    Gauge01 = panel_switch_a!ZAF-M8V-Panel-Switch2-v1s , 120 , 5\n", "    Gauge02 = KT7-Quad , 9 , 9"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.file << " " << (k.kind == Move ? "move" : k.kind == Remove ? "remove" : "add") << " window "
                                    << k.window << " gauge " << k.gauge);
    const std::string original = Slurp(Corpus(k.file));
    panel::Document doc = panel::Document::Read(Corpus(k.file).string());
    const size_t warningsBefore = doc.parse().warnings.size();
    switch (k.kind) {
      case Move:
        doc.setBox(k.window, k.gauge, k.box);
        break;
      case Remove:
        doc.remove(k.window, k.gauge);
        break;
      case Add:
        EXPECT_EQ(doc.add(k.window, k.name, k.box), k.gauge);
        break;
    }
    const Diff d = LineDiff(original, doc.bytes());
    EXPECT_EQ(d.first, k.first);
    EXPECT_EQ(d.removed.size(), static_cast<size_t>(k.removed));
    EXPECT_EQ(d.added, k.added);

    // The reader sees the edit and nothing new to warn about.
    const panel::Config c = doc.parse();
    EXPECT_EQ(c.warnings.size(), warningsBefore) << Warnings(c);
    const panel::GaugeLine* g = Gauge(c, k.window, k.gauge);
    if (k.kind == Remove) {
      EXPECT_EQ(g, nullptr);
      continue;
    }
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->x, k.box.x);
    EXPECT_EQ(g->y, k.box.y);
    if (k.box.w) {
      EXPECT_EQ(g->w, k.box.w);
    }
    if (k.box.h) {
      EXPECT_EQ(g->h, k.box.h);
    }
    if (k.kind == Add) {
      EXPECT_EQ(g->name, k.name);
    }
  }
}

TEST(PanelDocument, AddingToAWindowWithoutGaugesAndRefusedEdits) {
  panel::Document doc = panel::Document::FromBytes("[Window00]\nfile=a.bmp\n[Window01]\ngauge07=KT7-Quad, 1, 2\n", "t.cfg");
  EXPECT_EQ(doc.add(0, "KT7-Quad", {3, 4, {}, {}}), 0);
  EXPECT_EQ(doc.add(1, "KT7-Quad", {5, 6, {}, {}}), 8);  // above the highest, not the first free
  EXPECT_EQ(doc.bytes(), "[Window00]\ngauge00=KT7-Quad, 3, 4\nfile=a.bmp\n[Window01]\ngauge07=KT7-Quad, 1, 2\ngauge08=KT7-Quad, 5, 6\n");

  const std::string before = doc.bytes();
  EXPECT_THROW(doc.setBox(2, 0, {0, 0, {}, {}}), std::invalid_argument);
  EXPECT_THROW(doc.setBox(1, 3, {0, 0, {}, {}}), std::invalid_argument);
  EXPECT_THROW(doc.remove(0, 7), std::invalid_argument);
  for (const char* name : {"", "a,b", "a\nb", "a // b", ";a"}) EXPECT_THROW(doc.add(0, name, {0, 0, {}, {}}), std::invalid_argument) << name;
  EXPECT_EQ(doc.bytes(), before);

  // A window in two sections: the new line goes after its last gauge line, wherever that is.
  panel::Document split = panel::Document::FromBytes("[Window00]\r\ngauge00=A,1,1\r\n[Views]\r\n[window00]\r\ngauge01=B,2,2\r\nx=1\r\n", "t.cfg");
  EXPECT_EQ(split.add(0, "C", {3, 3, {}, {}}), 2);
  EXPECT_EQ(split.bytes(), "[Window00]\r\ngauge00=A,1,1\r\n[Views]\r\n[window00]\r\ngauge01=B,2,2\r\ngauge02=C,3,3\r\nx=1\r\n");
  // A last line ending in a lone CR has no line end: the new line gets one of its own.
  panel::Document cr = panel::Document::FromBytes("[Window00]\ngauge00=A, 1, 1\r", "t.cfg");
  EXPECT_EQ(cr.add(0, "B", {2, 2, {}, {}}), 1);
  EXPECT_EQ(cr.bytes(), "[Window00]\ngauge00=A, 1, 1\ngauge01=B, 2, 2\r");
  ASSERT_EQ(cr.parse().windows.at(0).gauges.size(), 2u);
  cr.remove(0, 1);
  EXPECT_EQ(cr.bytes(), "[Window00]\ngauge00=A, 1, 1");
  // gaugeNN twice: the first line is the one edited.
  panel::Document twice = panel::Document::FromBytes("[Window00]\ngauge01=A, 1, 1\ngauge01=B, 2, 2\n", "t.cfg");
  twice.setBox(0, 1, {9, 9, {}, {}});
  EXPECT_EQ(twice.bytes(), "[Window00]\ngauge01=A, 9, 9\ngauge01=B, 2, 2\n");
}

TEST(PanelDocument, SaveKeepsTheOldFileAsBakAndReplacesInOneStep) {
  const fs::path dir = fs::temp_directory_path() / "panel_document_save";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path cfg = dir / "panel.cfg";
  std::ofstream(cfg, std::ios::binary) << "[Window00]\r\ngauge00=A, 1, 1\r\n";
  ::chmod(cfg.c_str(), 0640);

  panel::Document doc = panel::Document::Read(cfg.string());
  doc.setBox(0, 0, {2, 3, {}, {}});
  doc.save(cfg.string());
  EXPECT_EQ(Slurp(cfg), "[Window00]\r\ngauge00=A, 2, 3\r\n");
  EXPECT_EQ(Slurp(dir / "panel.cfg.bak"), "[Window00]\r\ngauge00=A, 1, 1\r\n");
  EXPECT_EQ(fs::status(cfg).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  doc.setBox(0, 0, {4, 5, {}, {}});
  // The first backup is never written over: the file as it was just before goes to the next name.
  EXPECT_EQ(doc.save(cfg.string()), (dir / "panel.cfg.bak2").string());
  EXPECT_EQ(Slurp(dir / "panel.cfg.bak"), "[Window00]\r\ngauge00=A, 1, 1\r\n");
  EXPECT_EQ(Slurp(dir / "panel.cfg.bak2"), "[Window00]\r\ngauge00=A, 2, 3\r\n");
  EXPECT_EQ(doc.save(cfg.string(), false), std::nullopt);
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++entries;
  EXPECT_EQ(entries, 3u);  // no temporary left behind

  try {
    doc.save((dir / "no" / "such" / "panel.cfg").string());
    FAIL() << "saved into a missing folder";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("no/such/panel.cfg"), std::string::npos) << e.what();
  }
  fs::remove_all(dir);
}

TEST(PanelDocument, ReadRefusesWhatIsNotAPanelConfigurationNamingThePathOnce) {
  const fs::path dir = fs::temp_directory_path() / "panel_document_read";
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "module.gau", std::ios::binary) << std::string("MZ\x90\0\x03\0\0\0", 8) << "rest";
  std::ofstream(dir / "huge.cfg", std::ios::binary).write("", 0);
  fs::resize_file(dir / "huge.cfg", panel::Document::kMaxBytes + 1);
  ::mkfifo((dir / "fifo.cfg").c_str(), 0600);
  const std::pair<const char*, const char*> cases[] = {
      {"missing.cfg", "cannot open"},
      {"module.gau", "not a text file"},
      {"huge.cfg", "at most 4 MB"},
      {"fifo.cfg", "not a regular file"},
      {"", "not a regular file"},  // the folder itself
  };
  for (const auto& [name, why] : cases) {
    const std::string path = (dir / name).string();
    SCOPED_TRACE(path);
    try {
      panel::Document::Read(path);
      FAIL() << "read it";
    } catch (const std::runtime_error& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(why), std::string::npos) << message;
      EXPECT_EQ(message.find(path), 0u) << message;
      EXPECT_EQ(message.find(path, 1), std::string::npos) << message;  // once
      EXPECT_EQ(message.find('\n'), std::string::npos);
    }
  }
  fs::remove_all(dir);
}

}  // namespace
