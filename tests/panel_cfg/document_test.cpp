// Editing panel.cfg in place: with no edit the bytes come back unchanged; each edit changes only
// the lines it must, in the file's own spacing, line ends and code page; saving keeps a copy.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "panel_cfg/document.h"

namespace {

namespace fs = std::filesystem;

// Reads in binary, so CR bytes, a byte order mark and Latin-1 bytes come back exactly as they are
// on disk.
std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// PANEL_CORPUS is the corpus directory, given when the tests are built.
fs::path Corpus(const std::string& name) { return fs::path(PANEL_CORPUS) / name; }

// Lines with their line ends.
std::vector<std::string> Lines(const std::string& bytes) {
  // Each piece ends just after a LF, so a CR LF stays whole and a lone CR stays inside its line;
  // text after the last LF is a last line without an end, and empty input gives no lines.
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

// Strips the longest run of equal lines from the front, then from the back of what remains; the
// middle is the change. Example: a,b,c against a,x,c gives head 1 and tail 1, so first 2, removed
// {b} and added {x}.
Diff LineDiff(const std::string& before, const std::string& after) {
  const auto a = Lines(before), b = Lines(after);
  size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;
  // head + 1 counts the first changed line from 1; bounding tail by size minus head keeps the two
  // trims from overlapping when one file is the other plus lines.
  return {static_cast<int>(head + 1), {a.begin() + head, a.end() - tail}, {b.begin() + head, b.end() - tail}};
}

std::string Warnings(const panel::Config& c) {
  std::string s;
  for (const auto& w : c.warnings) s += w.text() + "\n";
  return s;
}

// Returns the first line of that number in that window, or nullptr; the pointer is good only while
// the Config passed in lives.
const panel::GaugeLine* Gauge(const panel::Config& c, int window, int gauge) {
  for (const auto& w : c.windows)
    if (w.number == window)
      for (const auto& g : w.gauges)
        if (g.number == gauge) return &g;
  return nullptr;
}

TEST(PanelDocument, WithoutAnEditEveryCorpusFileSavesByteForByte) {
  // The saved copies go in a directory of their own, removed at the end.
  const fs::path dir = fs::temp_directory_path() / "panel_document_identity";
  fs::create_directories(dir);
  int files = 0;
  for (const auto& entry : fs::directory_iterator(PANEL_CORPUS)) {
    SCOPED_TRACE(entry.path().filename().string());
    const std::string original = Slurp(entry.path());
    const panel::Document doc = panel::Document::Read(entry.path().string());
    // Reading alone must keep every byte, and save must write them back unchanged.
    EXPECT_EQ(doc.bytes(), original);
    const fs::path copy = dir / entry.path().filename();
    doc.save(copy.string());
    EXPECT_EQ(Slurp(copy), original);
    ++files;
  }
  // At least six files must be read, so a corpus that shrinks or empties cannot pass without
  // checking anything.
  EXPECT_GE(files, 6);
  fs::remove_all(dir);
}

// One edit to a corpus file, and the lines it must change.
TEST(PanelDocument, AnEditChangesOnlyItsOwnLineInTheFilesOwnSpacingLineEndsAndBytes) {
  // Move sets a box, Remove deletes a gauge line, Add writes a new one; each case gives the one
  // block of lines that may change.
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
  // An unset width or height in the box keeps the line's own, as the first case keeps 120; in
  // bom_noeol, removing or adding at the last line moves the missing line end so the file still
  // ends without one.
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
    // The warnings before the edit are the baseline the edited file must match.
    const size_t warningsBefore = doc.parse().warnings.size();
    switch (k.kind) {
      case Move:
        doc.setBox(k.window, k.gauge, k.box);
        break;
      case Remove:
        doc.remove(k.window, k.gauge);
        break;
      case Add:
        // add returns the number it gave the new line.
        EXPECT_EQ(doc.add(k.window, k.name, k.box), k.gauge);
        break;
    }
    // The diff must be exactly the expected block: where it starts, how many old lines went, and
    // the new lines with their line ends.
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
    // An unset width or height leaves the line's value, so each is checked only when the box sets
    // it.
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
  // A window with no gauge lines gets gauge00, written right after its header and before file=.
  EXPECT_EQ(doc.add(0, "KT7-Quad", {3, 4, {}, {}}), 0);
  // The new number is one above the highest, 8 after gauge07, not the first unused.
  EXPECT_EQ(doc.add(1, "KT7-Quad", {5, 6, {}, {}}), 8);  // above the highest, not the first free
  EXPECT_EQ(doc.bytes(), "[Window00]\ngauge00=KT7-Quad, 3, 4\nfile=a.bmp\n[Window01]\ngauge07=KT7-Quad, 1, 2\ngauge08=KT7-Quad, 5, 6\n");

  const std::string before = doc.bytes();
  // Refused with std::invalid_argument: window 2 does not exist, window 1 has no gauge03, and
  // gauge07 is window 1's, not window 0's.
  EXPECT_THROW(doc.setBox(2, 0, {0, 0, {}, {}}), std::invalid_argument);
  EXPECT_THROW(doc.setBox(1, 3, {0, 0, {}, {}}), std::invalid_argument);
  EXPECT_THROW(doc.remove(0, 7), std::invalid_argument);
  // Names that are empty, hold a comma, a line end or a // comment, or start with ; are refused.
  for (const char* name : {"", "a,b", "a\nb", "a // b", ";a"}) EXPECT_THROW(doc.add(0, name, {0, 0, {}, {}}), std::invalid_argument) << name;
  // None of the refused edits may have changed a byte.
  EXPECT_EQ(doc.bytes(), before);

  // A window in two sections: the new line goes after its last gauge line, wherever that is.
  panel::Document split = panel::Document::FromBytes("[Window00]\r\ngauge00=A,1,1\r\n[Views]\r\n[window00]\r\ngauge01=B,2,2\r\nx=1\r\n", "t.cfg");
  // Window 0's last gauge line is in its second section, so gauge02 goes there, before x=1, with
  // the CR LF those lines use.
  EXPECT_EQ(split.add(0, "C", {3, 3, {}, {}}), 2);
  EXPECT_EQ(split.bytes(), "[Window00]\r\ngauge00=A,1,1\r\n[Views]\r\n[window00]\r\ngauge01=B,2,2\r\ngauge02=C,3,3\r\nx=1\r\n");
  // A last line ending in a lone CR has no line end: the new line gets one of its own.
  panel::Document cr = panel::Document::FromBytes("[Window00]\ngauge00=A, 1, 1\r", "t.cfg");
  // The new line takes the LF of the line before it, and the lone CR stays the file's last byte.
  EXPECT_EQ(cr.add(0, "B", {2, 2, {}, {}}), 1);
  EXPECT_EQ(cr.bytes(), "[Window00]\ngauge00=A, 1, 1\ngauge01=B, 2, 2\r");
  ASSERT_EQ(cr.parse().windows.at(0).gauges.size(), 2u);
  // Removing the added line leaves the lone CR at the end again.
  cr.remove(0, 1);
  EXPECT_EQ(cr.bytes(), "[Window00]\ngauge00=A, 1, 1\r") << "the file ends as it did";
  // gaugeNN twice: without a line, the first line is the one edited.
  panel::Document twice = panel::Document::FromBytes("[Window00]\ngauge01=A, 1, 1\ngauge01=B, 2, 2\n", "t.cfg");
  // With no line given, setBox changes only the first of the two gauge01 lines.
  twice.setBox(0, 1, {9, 9, {}, {}});
  EXPECT_EQ(twice.bytes(), "[Window00]\ngauge01=A, 9, 9\ngauge01=B, 2, 2\n");
}

// Whatever follows a file's last line (a lone CR, CR LF, LF or nothing) is still its end after a
// gauge is added and taken out again, by the line's number or by removing the lines.
TEST(PanelDocument, AnAddTakenOutAgainGivesTheFileBackToItsLastByte) {
  // "\r\r" is two CRs with no LF; each ending is tried after LF lines and after a byte order mark
  // with CR LF lines.
  for (const std::string end : {"\r", "\r\n", "\n", "", "\r\r"}) {
    for (const std::string start : {"[Window00]\ngauge00=A, 1, 1", "\xEF\xBB\xBF[Window00]\r\ngauge00=A, 1, 1"}) {
      const std::string bytes = start + end;
      panel::Document byNumber = panel::Document::FromBytes(bytes, "t.cfg");
      const int added = byNumber.add(0, "B", {2, 2, {}, {}});
      ASSERT_EQ(byNumber.parse().windows.at(0).gauges.size(), 2u) << testing::PrintToString(bytes);
      // A copy taken after the add, so the add can be undone the second way too.
      panel::Document byLines = byNumber;
      byNumber.remove(0, added);
      EXPECT_EQ(byNumber.bytes(), bytes);
      // removeLines takes line numbers; the added line's number comes from gauge().
      byLines.removeLines({byLines.gauge(0, added).line});
      EXPECT_EQ(byLines.bytes(), bytes);
    }
  }
  // The file's only line taken out: what followed it stays.
  panel::Document alone = panel::Document::FromBytes("gauge00=A, 1, 1\r", "t.cfg");
  alone.removeLines({1});
  EXPECT_EQ(alone.bytes(), "\r");
}

// A window that lists a gauge number twice: the line given is the one each edit changes; a line
// that is not that gauge's is refused with nothing changed; the reader warns naming both lines.
TEST(PanelDocument, AGaugeNumberListedTwiceIsEditedByItsLine) {
  const std::string twice = "[Window00]\ngauge01=A, 1, 1\ngauge01=B, 2, 2\ngauge02=C, 3, 3\n";
  using Edit = std::function<void(panel::Document&)>;
  // The trailing numbers pick lines: setBox, remove, setGaugeName and setParameter take the
  // gauge's line; moveGauge takes the moved line, then the target's line it goes before, or after
  // when true.
  const struct {
    const char* what;
    Edit edit;
    std::string bytes;  // "" when refused
  } cases[] = {
      {"move the second", [](auto& d) { d.setBox(0, 1, {9, 8, {}, {}}, 3); }, "[Window00]\ngauge01=A, 1, 1\ngauge01=B, 9, 8\ngauge02=C, 3, 3\n"},
      {"move the first", [](auto& d) { d.setBox(0, 1, {9, 8, {}, {}}, 2); }, "[Window00]\ngauge01=A, 9, 8\ngauge01=B, 2, 2\ngauge02=C, 3, 3\n"},
      {"remove the second", [](auto& d) { d.remove(0, 1, 3); }, "[Window00]\ngauge01=A, 1, 1\ngauge02=C, 3, 3\n"},
      {"rename the second", [](auto& d) { d.setGaugeName(0, 1, "D", 3); }, "[Window00]\ngauge01=A, 1, 1\ngauge01=D, 2, 2\ngauge02=C, 3, 3\n"},
      {"a parameter on the second", [](auto& d) { d.setParameter(0, 1, "p", 3); },
       "[Window00]\ngauge01=A, 1, 1\ngauge01=B, 2, 2, , , p\ngauge02=C, 3, 3\n"},
      {"the second drawn first", [](auto& d) { d.moveGauge(0, 1, 1, false, 3, 2); }, "[Window00]\ngauge01=B, 2, 2\ngauge01=A, 1, 1\ngauge02=C, 3, 3\n"},
      {"after the second", [](auto& d) { d.moveGauge(0, 2, 1, true, 4, 3); }, "[Window00]\ngauge01=A, 1, 1\ngauge01=B, 2, 2\ngauge02=C, 3, 3\n"},
      {"the first after the second", [](auto& d) { d.moveGauge(0, 1, 1, true, 2, 3); }, "[Window00]\ngauge01=B, 2, 2\ngauge01=A, 1, 1\ngauge02=C, 3, 3\n"},
      {"a line of another number", [](auto& d) { d.setBox(0, 1, {9, 9, {}, {}}, 4); }, ""},
      {"the header's line", [](auto& d) { d.remove(0, 1, 1); }, ""},
      {"a line past the file", [](auto& d) { d.remove(0, 1, 40); }, ""},
  };
  // Each case starts from the unedited bytes, so no edit sees another's result.
  for (const auto& c : cases) {
    panel::Document d = panel::Document::FromBytes(twice, "t.cfg");
    // An empty expected string marks a refused edit: it must throw std::invalid_argument and leave
    // the bytes as they were.
    if (c.bytes.empty()) {
      EXPECT_THROW(c.edit(d), std::invalid_argument) << c.what;
      EXPECT_EQ(d.bytes(), twice) << c.what;
    } else {
      c.edit(d);
      EXPECT_EQ(d.bytes(), c.bytes) << c.what;
    }
  }
  const panel::Config config = panel::Document::FromBytes(twice, "t.cfg").parse();
  // Both gauge01 lines still load as gauges; the repeat only warns.
  ASSERT_EQ(config.windows.at(0).gauges.size(), 3u) << "both lines load";
  int repeated = 0;
  for (const panel::Warning& w : config.warnings) {
    if (w.kind != panel::WarningKind::kRepeatedGauge) continue;
    ++repeated;
    // The single kRepeatedGauge warning is on the second line, 3, and names both lines.
    EXPECT_EQ(w.line, 3);
    EXPECT_NE(w.message.find("lines 2 and 3"), std::string::npos) << w.message;
  }
  EXPECT_EQ(repeated, 1);
  // Renumbered, no number is listed twice and the warning is gone.
  panel::Document renumbered = panel::Document::FromBytes(twice, "t.cfg");
  renumbered.renumber(0);
  EXPECT_EQ(renumbered.bytes(), "[Window00]\ngauge00=A, 1, 1\ngauge01=B, 2, 2\ngauge02=C, 3, 3\n");
  for (const panel::Warning& w : renumbered.parse().warnings) EXPECT_NE(w.kind, panel::WarningKind::kRepeatedGauge) << w.text();
}

// Each edit of a window, a title or a line's place, number or text, on bytes in the forms real
// files take, and the bytes it must give: nothing else may change.
TEST(PanelDocument, WindowAndLineEditsGiveExactlyTheseBytes) {
  using Edit = std::function<void(panel::Document&)>;
  struct Case {
    const char* what;
    std::string before;
    Edit edit;
    std::string after;
  };
  // Only the fields set here are written: the first addWindow case gives the new section
  // Background_color, size_mm and visible=0, but no file, position or ident.
  panel::Document::NewWindow radio;
  radio.title = "Radio";
  radio.sizeMmW = 200, radio.sizeMmH = 100;
  radio.backgroundColor = render::Rgba{0, 0, 0, 255};
  radio.visible = false;
  // overhead sets only a title and a file; its title's byte is written into the file as given.
  panel::Document::NewWindow overhead;
  overhead.title = "Overhead \xE9";
  overhead.file = "o.bmp";
  const Case cases[] = {
      // Window keys present: rewritten in place, the key's case, spacing and comment kept.
      {"size_mm in place", "[Window00]\nFile = a.bmp // main\nSize_MM = 600 , 250 ; design\ngauge00=A, 1, 2\n",
       [](auto& d) { d.setSizeMm(0, 640, 480); }, "[Window00]\nFile = a.bmp // main\nSize_MM = 640,480 ; design\ngauge00=A, 1, 2\n"},
      {"size_mm width alone", "[Window00]\r\nsize_mm=600,250\r\n", [](auto& d) { d.setSizeMm(0, 300, std::nullopt); },
       "[Window00]\r\nsize_mm=300\r\n"},
      {"file in place", "[Window00]\nFile = a.bmp // main\n", [](auto& d) { d.setFile(0, "Panel\\b.BMP"); },
       "[Window00]\nFile = Panel\\b.BMP // main\n"},
      {"colour in place", "[Window00]\nbackground_color=0,0,0 ; black\n", [](auto& d) { d.setBackgroundColor(0, {16, 24, 32, 255}); },
       "[Window00]\nbackground_color=16,24,32 ; black\n"},
      {"the last of a key twice", "[Window00]\nposition=1\n[Views]\n[window00]\nposition=2\n", [](auto& d) { d.setPosition(0, 7); },
       "[Window00]\nposition=1\n[Views]\n[window00]\nposition=7\n"},
      // Absent: after the last key line, before the gauge lines, written like that line.
      {"visible added, CR LF", "[Window00]\r\nfile=a.bmp\r\ngauge00=A,1,2\r\n", [](auto& d) { d.setVisible(0, false); },
       "[Window00]\r\nfile=a.bmp\r\nvisible=0\r\ngauge00=A,1,2\r\n"},
      {"position added in the key case and spacing there",
       "[Window01]\r\nBackground_color=40,40,48\r\n  Size_mm = 300,100\r\n\r\n[Views]\r\n", [](auto& d) { d.setPosition(1, 7); },
       "[Window01]\r\nBackground_color=40,40,48\r\n  Size_mm = 300,100\r\n  Position = 7\r\n\r\n[Views]\r\n"},
      {"ident added after the header, no final line end", "[Window00]\ngauge00=A, 1, 2", [](auto& d) { d.setIdent(0, "MAIN"); },
       "[Window00]\nident=MAIN\ngauge00=A, 1, 2"},
      {"key added to the first section of a window in two", "[Window00]\nfile=a.bmp\n[Views]\n[Window00]\ngauge00=A,1,2\n",
       [](auto& d) { d.setIdent(0, "X"); }, "[Window00]\nfile=a.bmp\nident=X\n[Views]\n[Window00]\ngauge00=A,1,2\n"},
      {"file= taken away, last line without line end", "[Window00]\nsize_mm=10\nFILE=a.bmp", [](auto& d) { d.removeWindowKey(0, "file"); },
       "[Window00]\nsize_mm=10"},
      // Titles: bytes of the file's code page, in place or added.
      {"Latin-1 title in place", "[Window Titles]\r\nWindow00\t=\tHaupt\xADpanel \xB0 \r\n\r\n[Window00]\r\n",
       [](auto& d) { d.setTitle(0, "Radio \xE9"); }, "[Window Titles]\r\nWindow00\t=\tRadio \xE9 \r\n\r\n[Window00]\r\n"},
      {"title entry added, a ; kept as text", "[Window Titles]\nwindow00=Main\n\n[Window00]\n[Window01]\n",
       [](auto& d) { d.setTitle(1, "Radio; Nav"); }, "[Window Titles]\nwindow00=Main\nwindow01=Radio; Nav\n\n[Window00]\n[Window01]\n"},
      {"title entry added after the section's other keys, written like its windowNN= entries",
       "[Window Titles]\nwindow00 = Main\nfont=Arial\n\n[Window00]\n[Window01]\n", [](auto& d) { d.setTitle(1, "R"); },
       "[Window Titles]\nwindow00 = Main\nfont=Arial\nwindow01 = R\n\n[Window00]\n[Window01]\n"},
      {"no [Window Titles]: made before the first section", "; my panel\n\n[Window00]\nfile=a.bmp\n", [](auto& d) { d.setTitle(0, "Main"); },
       "; my panel\n\n[Window Titles]\nWindow00=Main\n\n[Window00]\nfile=a.bmp\n"},
      // A UTF-8 byte order mark stays the file's first bytes when a line comes before line 1 or
      // line 1 goes.
      {"no [Window Titles] before a first line with a byte order mark", "\xEF\xBB\xBF[Window00]\nfile=a.bmp\n",
       [](auto& d) { d.setTitle(0, "Main"); }, "\xEF\xBB\xBF[Window Titles]\nWindow00=Main\n\n[Window00]\nfile=a.bmp\n"},
      {"the window of the first line, after a byte order mark, removed", "\xEF\xBB\xBF[Window00]\nx=1\n[Window01]\ny=1\n",
       [](auto& d) { d.removeWindow(0); }, "\xEF\xBB\xBF[Window01]\ny=1\n"},
      // Windows added and removed.
      {"window added after the last window section, before the next section's comment",
       "[Window Titles]\nWindow00=Main\n\n[Window00]\nfile=a.bmp\ngauge00=A, 1, 2\n\n// views\n[Views]\nx=1\n",
       [&](auto& d) { EXPECT_EQ(d.addWindow(radio), 1); },
       "[Window Titles]\nWindow00=Main\nWindow01=Radio\n\n[Window00]\nfile=a.bmp\ngauge00=A, 1, 2\n\n[Window01]\nBackground_color=0,0,0\n"
       "size_mm=200,100\nvisible=0\n\n// views\n[Views]\nx=1\n"},
      {"window added to a CR LF file without titles or final line end", "[Window00]\r\nfile=a.bmp",
       [&](auto& d) { EXPECT_EQ(d.addWindow(overhead), 1); },
       "[Window Titles]\r\nWindow01=Overhead \xE9\r\n\r\n[Window00]\r\nfile=a.bmp\r\n\r\n[Window01]\r\nfile=o.bmp"},
      {"window removed with its comment and title; the next section's comment stays",
       "[Window Titles]\nWindow00=Main\nWindow01=Radio\n\n[Window00]\ngauge00=A,1,2\n\n// the radio stack\n[Window01]\nfile=r.bmp\n"
       "//gauge01=old,0,0\n\n// views\n[Views]\nx=1\n",
       [](auto& d) { d.removeWindow(1); }, "[Window Titles]\nWindow00=Main\n\n[Window00]\ngauge00=A,1,2\n\n// views\n[Views]\nx=1\n"},
      {"last window removed, no final line end", "[Window00]\r\na=1\r\n\r\n[Window01]\r\nb=2", [](auto& d) { d.removeWindow(1); },
       "[Window00]\r\na=1"},
      {"window in two sections removed", "[Window00]\nx=1\n[window01]\ny=1\n[Window00]\nz=1\n", [](auto& d) { d.removeWindow(0); },
       "[window01]\ny=1\n"},
      {"window in two sections that meet at a blank line removed", "[Window01]\na=1\n\n[Window00]\nx=1\n\n[window00]\ny=1",
       [](auto& d) { d.removeWindow(0); }, "[Window01]\na=1\n"},
      // Drawing order, numbers, a line's gauge and parameter.
      {"line moved to the front, no final line end", "[Window00]\r\ngauge00=A, 1, 2 // a\r\ngauge01=B,3,4\r\ngauge02=C, 5, 6",
       [](auto& d) { d.moveGauge(0, 2, 0, false); }, "[Window00]\r\ngauge02=C, 5, 6\r\ngauge00=A, 1, 2 // a\r\ngauge01=B,3,4"},
      {"line moved after the last", "[Window00]\n\tgauge00 = A,1,2\ngauge01=B,3,4\ngauge02=C,5,6\n[Views]\n",
       [](auto& d) { d.moveGauge(0, 0, 2, true); }, "[Window00]\ngauge01=B,3,4\ngauge02=C,5,6\n\tgauge00 = A,1,2\n[Views]\n"},
      {"renumbered in line order across sections, digit counts kept",
       "[Window00]\ngauge03=A,1,1\ngauge07=B,2,2\n[Window01]\ngauge5=C,3,3\n[window00]\nGAUGE12=D,4,4\ngauge0100=E,5,5\n",
       [](auto& d) {
         // Only window 0 is renumbered, across both its sections, leaving [Window01]'s gauge5;
         // renumber returns one entry per renumbered line, with its line and its numbers before
         // and after.
         const auto map = d.renumber(0);
         ASSERT_EQ(map.size(), 4u);
         EXPECT_EQ((std::vector<int>{map[0].line, map[0].from, map[0].to, map[3].line, map[3].from, map[3].to}),
                   (std::vector<int>{2, 3, 0, 8, 100, 3}));
       },
       "[Window00]\ngauge00=A,1,1\ngauge01=B,2,2\n[Window01]\ngauge5=C,3,3\n[window00]\nGAUGE02=D,4,4\ngauge0003=E,5,5\n"},
      {"gauge name set", "[Window00]\ngauge00 = Old , 1 , 2 // x\n", [](auto& d) { d.setGaugeName(0, 0, "Other!Clock"); },
       "[Window00]\ngauge00 = Other!Clock , 1 , 2 // x\n"},
      {"parameter added after a ; comment", "[Window00]\r\ngauge00=A, 26, 70, 130 ; pilot side\r\n",
       [](auto& d) { d.setParameter(0, 0, "FO"); }, "[Window00]\r\ngauge00=A, 26, 70, 130, , FO // pilot side\r\n"},
      {"parameter replaced, with ; and commas", "[Window00]\r\ngauge03=M, 20, 300, 200,,FO   // x\r\n",
       [](auto& d) { d.setParameter(0, 3, "L; R, 2"); }, "[Window00]\r\ngauge03=M, 20, 300, 200,,L; R, 2   // x\r\n"},
      {"parameter taken away", "[Window00]\ngauge03=M, 20, 300, 200,,FO, 2 // x\n", [](auto& d) { d.setParameter(0, 3, ""); },
       "[Window00]\ngauge03=M, 20, 300, 200, // x\n"},
      {"resize keeps a ; comment", "[Window00]\ngauge00=ZAF, 26, 70, 130 ; pilot side\n",
       [](auto& d) { d.setBox(0, 0, {26, 70, 140, 90}); }, "[Window00]\ngauge00=ZAF, 26, 70, 140, 90 ; pilot side\n"},
      {"a copy added with its parameter", "[Window00]\ngauge00=A, 1, 2, , 30, FO\n",
       [](auto& d) {
         // gauge() returns the parsed line and box() its x, y and optional w and h, so the copy
         // keeps the empty width field and the parameter.
         const panel::GaugeLine g = d.gauge(0, 0);
         EXPECT_EQ(d.add(0, g.name, g.box(), g.parameter), 1);
       },
       "[Window00]\ngauge00=A, 1, 2, , 30, FO\ngauge01=A, 1, 2, , 30, FO\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    panel::Document doc = panel::Document::FromBytes(k.before, "t.cfg");
    // The warnings before the edit are the baseline for the check after it.
    const size_t warningsBefore = doc.parse().warnings.size();
    k.edit(doc);
    EXPECT_EQ(doc.bytes(), k.after);
    // Warnings may fall, as when a window is removed, but never rise.
    EXPECT_LE(doc.parse().warnings.size(), warningsBefore) << Warnings(doc.parse());  // nothing new to warn about
  }
}

// What the edits read back as, through the reader.
TEST(PanelDocument, EditedWindowsReadBackAsSet) {
  panel::Document doc = panel::Document::FromBytes("[Window00]\r\nfile=a.bmp\r\ngauge00=A, 1, 2\r\n", "t.cfg");
  panel::Document::NewWindow n;
  n.title = "Radio; Nav";
  n.ident = "RADIO";
  n.sizeMmW = 200;
  n.position = 3;
  n.visible = false;
  n.backgroundColor = render::Rgba{1, 2, 3, 255};
  // addWindow returns the next window number, 1.
  ASSERT_EQ(doc.addWindow(n), 1);
  // Window 0 had no title; setTitle adds its entry to the [Window Titles] that addWindow made.
  doc.setTitle(0, "Main");
  const panel::Config c = doc.parse();
  ASSERT_EQ(c.windows.size(), 2u);
  const panel::WindowConfig& w = c.windows[1];
  // The ; in the title reads back as text.
  EXPECT_EQ(w.title, "Radio; Nav");
  EXPECT_EQ(w.ident, "RADIO");
  EXPECT_EQ(w.sizeMmW, 200);
  // Only the width was set, so size_mm holds W alone and the height reads back unset.
  EXPECT_EQ(w.sizeMmH, std::nullopt);
  EXPECT_EQ(w.positionCode, 3);
  EXPECT_FALSE(w.visible);
  EXPECT_EQ(w.backgroundColor, (render::Rgba{1, 2, 3, 255}));
  EXPECT_EQ(c.windows[0].title, "Main");
  // titleLine is positive once the title is read from a line of the file.
  EXPECT_GT(c.windows[0].titleLine, 0);
  EXPECT_TRUE(c.warnings.empty()) << Warnings(c);
}

TEST(PanelDocument, RefusedEditsSayWhyAndChangeNothing) {
  const std::string original = "[Window00]\ngauge00=A, 1, 2\ngauge01=B, 3, 4\n[Window01]\ngauge00=C, 5, 6\n";
  using Edit = std::function<void(panel::Document&)>;
  // Each edit comes with a piece of the message it must throw; by these messages sizes run from 1
  // to 16384, coordinates from -100000 to 100000 and position from 0 to 1000.
  const std::pair<Edit, const char*> cases[] = {
      {[](auto& d) { d.setBox(0, 0, {1, 2, 20000, {}}); }, "the width 20000 is not a whole number from 1 to 16384"},
      {[](auto& d) { d.setBox(0, 0, {1, 2, {}, 0}); }, "the height 0 is not a whole number from 1 to 16384"},
      {[](auto& d) { d.setBox(0, 0, {100001, 2, {}, {}}); }, "from -100000 to 100000"},
      {[](auto& d) { d.add(0, "A", {1, 2, 20000, {}}); }, "from 1 to 16384"},
      {[](auto& d) { d.add(0, " A", {1, 2, {}, {}}); }, "blank"},
      {[](auto& d) { d.add(0, "A", {1, 2, {}, {}}, "p // q"); }, "comment"},
      {[](auto& d) { d.setGaugeName(0, 0, ""); }, "empty"},
      {[](auto& d) { d.setGaugeName(0, 0, "a,b"); }, "comma"},
      {[](auto& d) { d.setParameter(0, 0, "a\nb"); }, "line end"},
      {[](auto& d) { d.moveGauge(0, 0, 7, false); }, "no gauge07"},
      {[](auto& d) { d.moveGauge(1, 0, 1, false); }, "window 1 has no gauge01"},  // lines of another window
      {[](auto& d) { d.renumber(5); }, "no [Window05]"},
      {[](auto& d) { d.setSizeMm(0, 0, {}); }, "from 1 to 16384"},
      {[](auto& d) { d.setPosition(0, 1001); }, "from 0 to 1000"},
      {[](auto& d) { d.setTitle(0, "a // b"); }, "comment"},
      {[](auto& d) { d.setTitle(0, "a\r\nb"); }, "line end"},
      {[](auto& d) { d.setTitle(3, "x"); }, "no [Window03]"},
      {[](auto& d) { d.setIdent(0, "X "); }, "blank"},
      {[](auto& d) { d.setFile(0, ""); }, "empty"},
      {[](auto& d) { d.removeWindow(2); }, "no [Window02]"},
      {[](auto& d) { d.removeWindowKey(4, "file"); }, "no [Window04]"},
      {[](auto& d) { d.gauge(0, 9); }, "no gauge09"},
  };
  for (const auto& [edit, why] : cases) {
    SCOPED_TRACE(why);
    panel::Document doc = panel::Document::FromBytes(original, "t.cfg");
    try {
      edit(doc);
      // ADD_FAILURE, unlike FAIL, does not return, so the bytes are still checked and the
      // remaining cases still run.
      ADD_FAILURE() << "done";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(why), std::string::npos) << e.what();
    }
    // Even a refused edit, or the refused read through gauge(), must leave every byte as it was.
    EXPECT_EQ(doc.bytes(), original);
  }
}

// One rule for a gauge line's numbers: what CheckGaugeBox lets through, the reader takes.
TEST(PanelDocument, TheEditorAndTheReaderKeepOneRuleForABox) {
  // The limits both sides share: a minimum and maximum for coordinates and for sizes.
  const panel::GaugeLineLimits& l = panel::kGaugeLineLimits;
  // Each box comes with whether it must pass; the second sits on every bound at once, the others
  // step past a bound.
  const std::pair<panel::GaugeBox, bool> cases[] = {
      {{0, 0, {}, {}}, true},
      {{l.minCoordinate, l.maxCoordinate, l.minSize, l.maxSize}, true},
      {{l.minCoordinate - 1, 0, {}, {}}, false},
      {{0, l.maxCoordinate + 1, {}, {}}, false},
      {{0, 0, l.maxSize + 1, {}}, false},
      {{0, 0, {}, l.minSize - 1}, false},
      {{0, 0, 20000, 20000}, false},
  };
  for (const auto& [box, ok] : cases) {
    // An absent width or height becomes an empty field, so the line always has five fields, such
    // as "A, 0, 0, , ".
    const std::string line = "[Window00]\ngauge00=A, " + std::to_string(box.x) + ", " + std::to_string(box.y) + ", " +
                             (box.w ? std::to_string(*box.w) : "") + ", " + (box.h ? std::to_string(*box.h) : "") + "\n";
    SCOPED_TRACE(line);
    // CheckGaugeBox returns an empty string for a usable box and the reason otherwise, printed on
    // failure.
    EXPECT_EQ(panel::CheckGaugeBox(box).empty(), ok) << panel::CheckGaugeBox(box);
    const panel::Config c = panel::Document::FromBytes(line, "t.cfg").parse();
    // The reader must warn exactly when CheckGaugeBox objects.
    EXPECT_EQ(c.warnings.empty(), ok) << Warnings(c);
  }
}

// `;` after a value: a comment after numbers, text in text.
TEST(PanelDocument, ASemicolonIsACommentAfterNumbersAndTextInText) {
  const panel::Config c = panel::Document::FromBytes(
                              "[Window Titles]\nwindow00=Radio; Nav\n[Window00]\nsize_mm=600,250 ; x\nident=A;B\nfile=a;1.bmp\n"
                              "position=3;c\nvisible=0 ; hidden\nbackground_color=1,2,3;grey\n"
                              "gauge00=A, 26, 70, 130 ; pilot side\ngauge01=B, 1, 2, 3, 4, p;q ; r\ngauge02=C;D, 1, 2\n",
                              "t.cfg")
                              .parse();
  EXPECT_TRUE(c.warnings.empty()) << Warnings(c);
  ASSERT_EQ(c.windows.size(), 1u);
  const panel::WindowConfig& w = c.windows[0];
  EXPECT_EQ(w.title, "Radio; Nav");
  // The " ; x" after 250 is a comment, as it is after visible=0 and the gauge width 130.
  EXPECT_EQ(w.sizeMmH, 250);
  EXPECT_EQ(w.ident, "A;B");
  EXPECT_EQ(w.file, "a;1.bmp");
  // A ; right after a number starts a comment even with no space: 3;c reads 3 and 1,2,3;grey reads
  // 1,2,3.
  EXPECT_EQ(w.positionCode, 3);
  EXPECT_FALSE(w.visible);
  EXPECT_EQ(w.backgroundColor, (render::Rgba{1, 2, 3, 255}));
  ASSERT_EQ(w.gauges.size(), 3u);
  EXPECT_EQ(w.gauges[0].w, 130);
  // The parameter is text, so it keeps everything after its comma, both semicolons included.
  EXPECT_EQ(w.gauges[1].parameter, "p;q ; r");
  // In text values (gauge name, title, ident, file) a ; is kept as text.
  EXPECT_EQ(w.gauges[2].name, "C;D");
}

TEST(PanelDocument, TextConvertsBetweenUtf8AndTheFilesCodePage) {
  const std::pair<std::string, std::string> both[] = {
      {"Main", "Main"},
      {"Haupt\xC2\xAD" "panel \xC2\xB0", "Haupt\xAD" "panel \xB0"},
      {"\xE2\x82\xAC 5 \xE2\x80\x94 \xC5\xB8", "\x80 5 \x97 \x9F"},  // euro, dash, Y diaeresis
      {"\xC2\x81\xC2\x9D", "\x81\x9D"},                            // the unassigned bytes come back
  };
  // Each pair must convert both ways, so these strings survive a round trip.
  for (const auto& [utf8, bytes] : both) {
    EXPECT_EQ(panel::Utf8ToCodePage(utf8), bytes);
    EXPECT_EQ(panel::CodePageToUtf8(bytes), utf8);
  }
  // Refused: a character outside the code page, a four-byte sequence, a cut-off lead byte, an
  // overlong encoding, an encoded surrogate, and U+0080, whose byte 0x80 already reads as the euro
  // sign.
  for (const char* refused : {"\xE2\x86\x92", "\xF0\x9F\x9B\xA9", "\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xC2\x80"})
    EXPECT_THROW(panel::Utf8ToCodePage(refused), std::invalid_argument) << testing::PrintToString(std::string(refused));
}

TEST(PanelDocument, SaveKeepsTheOldFileAsBakAndReplacesInOneStep) {
  // Removed first, so backups left from an earlier run cannot change the backup names chosen.
  const fs::path dir = fs::temp_directory_path() / "panel_document_save";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path cfg = dir / "panel.cfg";
  std::ofstream(cfg, std::ios::binary) << "[Window00]\r\ngauge00=A, 1, 1\r\n";
  ::chmod(cfg.c_str(), 0640);

  panel::Document doc = panel::Document::Read(cfg.string());
  doc.setBox(0, 0, {2, 3, {}, {}});
  // The first save keeps the file as read under panel.cfg.bak.
  doc.save(cfg.string());
  EXPECT_EQ(Slurp(cfg), "[Window00]\r\ngauge00=A, 2, 3\r\n");
  EXPECT_EQ(Slurp(dir / "panel.cfg.bak"), "[Window00]\r\ngauge00=A, 1, 1\r\n");
  // The 0640 mode set by chmod must survive the replace.
  EXPECT_EQ(fs::status(cfg).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  doc.setBox(0, 0, {4, 5, {}, {}});
  // The first backup is never written over: the file as it was just before goes to the next name.
  EXPECT_EQ(doc.save(cfg.string()), (dir / "panel.cfg.bak2").string());
  EXPECT_EQ(Slurp(dir / "panel.cfg.bak"), "[Window00]\r\ngauge00=A, 1, 1\r\n");
  EXPECT_EQ(Slurp(dir / "panel.cfg.bak2"), "[Window00]\r\ngauge00=A, 2, 3\r\n");
  // With false no backup is made and save returns nullopt.
  EXPECT_EQ(doc.save(cfg.string(), false), std::nullopt);
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++entries;
  // Only panel.cfg, panel.cfg.bak and panel.cfg.bak2 may remain.
  EXPECT_EQ(entries, 3u);  // no temporary left behind

  try {
    // Saving into a folder that does not exist throws std::runtime_error naming the path.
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
  // The content begins with binary bytes, a NUL among them, so it must be refused as not text.
  std::ofstream(dir / "module.gau", std::ios::binary) << std::string("MZ\x90\0\x03\0\0\0", 8) << "rest";
  std::ofstream(dir / "huge.cfg", std::ios::binary).write("", 0);
  // resize_file makes the file one byte past kMaxBytes without writing its content.
  fs::resize_file(dir / "huge.cfg", panel::Document::kMaxBytes + 1);
  ::mkfifo((dir / "fifo.cfg").c_str(), 0600);
  const std::pair<const char*, const char*> cases[] = {
      {"missing.cfg", "cannot read: No such file or directory"},
      {"module.gau", "not a text file"},
      {"huge.cfg", "at most 4 MB"},
      {"fifo.cfg", "not a regular file"},
      {"", "not a regular file"},  // the folder itself
  };
  for (const auto& [name, why] : cases) {
    // The empty name makes the path the directory itself.
    const std::string path = (dir / name).string();
    SCOPED_TRACE(path);
    try {
      panel::Document::Read(path);
      FAIL() << "read it";
    } catch (const std::runtime_error& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(why), std::string::npos) << message;
      // Each message starts with the path, holds it only once and stays on one line.
      EXPECT_EQ(message.find(path), 0u) << message;
      EXPECT_EQ(message.find(path, 1), std::string::npos) << message;  // once
      EXPECT_EQ(message.find('\n'), std::string::npos);
    }
  }
  fs::remove_all(dir);
}

}  // namespace
