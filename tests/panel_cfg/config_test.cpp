// Reading panel.cfg: sections, comments, letter case, gauge lines, and the warnings for what
// cannot be read, each with its line.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "panel_cfg/config.h"

namespace {

// Reads the text as a panel.cfg named test.cfg; that name starts every warning's text(), as the
// gauge-line checks below expect in "test.cfg:2: gauge07: ".
panel::Config Parse(const std::string& text) {
  std::istringstream in(text);
  return panel::ParseConfig(in, "test.cfg");
}

// Joins the text() of each warning, one per line, so a failed expectation prints all of them at
// once.
std::string AllWarnings(const panel::Config& c) {
  std::string s;
  for (const auto& w : c.warnings) s += w.text() + "\n";
  return s;
}

TEST(PanelConfig, SectionsCommentsCaseAndSpacing) {
  const auto c = Parse(
      "\xEF\xBB\xBF// Main panel\r\n"                      // 1
      "[Window Titles]\r\n"                                // 2
      "Window00 = Main Panel   // the big one\r\n"         // 3
      "WINDOW01=Radio Stack\r\n"                           // 4
      "\r\n"                                               // 5
      "[VIEWS]\r\n"                                        // 6
      "VIEW_FORWARD_WINDOWS=MAIN_PANEL\r\n"                // 7: the simulator's, skipped quietly
      "not even a key in someone else's section\r\n"       // 8
      "[window01]\r\n"                                     // 9
      "FILE = radio.bmp\r\n"                               // 10
      "size_mm = 200 , 100\r\n"                            // 11
      "visible=0\r\n"                                      // 12
      "[ WINDOW00 ]\r\n"                                   // 13
      "File=Main.bmp\r\n"                                  // 14
      "Size_MM=640,480\r\n"                                // 15
      "Window_Size_Ratio= 0.75\r\n"                        // 16
      "Position=7\r\n"                                     // 17
      "Ident=MAIN_PANEL\r\n"                               // 18
      "\tgauge00 = KT7-Quad , 1 , 2   // quadrant\r\n"     // 19
      "   // gauge01=commented, 5, 5\r\n"                  // 20
      "Gauge02=VOLMAR.PILOT.AP.SWITCH,3,4,25\r\n"          // 21
      "background_color=0,0,0\r\n");                       // 22: the simulator's, skipped quietly
  EXPECT_TRUE(c.warnings.empty()) << AllWarnings(c);
  ASSERT_EQ(c.windows.size(), 2u);

  const auto& main = c.windows[0];  // ordered by window number, not by appearance
  EXPECT_EQ(main.number, 0);
  EXPECT_EQ(main.line, 13);
  EXPECT_EQ(main.title, "Main Panel");
  EXPECT_EQ(main.file, "Main.bmp");
  EXPECT_EQ(main.sizeMmW, 640);
  EXPECT_EQ(main.sizeMmH, 480);
  EXPECT_DOUBLE_EQ(main.sizeRatio, 0.75);
  EXPECT_EQ(main.positionCode, 7);
  EXPECT_EQ(main.ident, "MAIN_PANEL");
  // With no visible= key a window stays visible; only radio's visible=0 turns it off.
  EXPECT_TRUE(main.visible);
  ASSERT_EQ(main.gauges.size(), 2u);
  EXPECT_EQ(main.gauges[0].name, "KT7-Quad");
  EXPECT_EQ(main.gauges[0].line, 19);
  EXPECT_EQ(main.gauges[1].name, "VOLMAR.PILOT.AP.SWITCH");
  EXPECT_EQ(main.gauges[1].line, 21);
  // The fourth field is the width; KT7-Quad has none, so its w stays empty.
  EXPECT_EQ(main.gauges[1].w, 25);

  const auto& radio = c.windows[1];
  EXPECT_EQ(radio.number, 1);
  EXPECT_EQ(radio.title, "Radio Stack");
  EXPECT_EQ(radio.file, "radio.bmp");
  EXPECT_EQ(radio.sizeMmW, 200);
  EXPECT_EQ(radio.sizeMmH, 100);
  EXPECT_FALSE(radio.visible);
  EXPECT_TRUE(radio.gauges.empty());
}

// One gauge line in a window section, as written after "gauge07=".
TEST(PanelConfig, GaugeLines) {
  // Each case is one value for gaugeNN=, with what the reader must keep of it: the parsed fields,
  // the placement's own error and the file warning.
  struct Case {
    const char* value;
    bool placed;  // kept as a placement (its position read)
    const char* name;
    int x, y;
    std::optional<int> w, h;
    const char* error;    // the placement's error, "" when usable
    const char* warning;  // a warning on line 2 containing this, "" for none
  };
  const Case cases[] = {
      {"KT7-Quad, 10, 20", true, "KT7-Quad", 10, 20, {}, {}, "", ""},
      {"KT7-Quad,10,20,100", true, "KT7-Quad", 10, 20, 100, {}, "", ""},
      {"  KT7-Quad ,\t10 , 20 , 100 , 50  ", true, "KT7-Quad", 10, 20, 100, 50, "", ""},
      {"quadrant!KT7-Quad, -5, +7", true, "quadrant!KT7-Quad", -5, 7, {}, {}, "", ""},
      {"ap_switch.VOLMAR.PILOT.AP.SWITCH, 1, 2 // on the left", true, "ap_switch.VOLMAR.PILOT.AP.SWITCH", 1, 2, {}, {}, "", ""},
      {"KT7-Quad, 10, 20, 100, 50, 3", true, "KT7-Quad", 10, 20, 100, 50, "", ""},
      {"KT7-Quad, 10, 20, 0", true, "KT7-Quad", 10, 20, {}, {}, "width \"0\"", "width \"0\""},
      {"KT7-Quad, 10, 20, 100, tall", true, "KT7-Quad", 10, 20, 100, {}, "height \"tall\"", "height \"tall\""},
      {"KT7-Quad, 10, 20, , 50", true, "KT7-Quad", 10, 20, {}, 50, "", ""},
      {"KT7-Quad, 10, 20, 200,,FO", true, "KT7-Quad", 10, 20, 200, {}, "", ""},
      {", 10, 20", true, "", 10, 20, {}, {}, "no gauge name", "no gauge name"},
      {"KT7-Quad, 10", false, "", 0, 0, {}, {}, "", "expected NAME, x, y"},
      {"KT7-Quad", false, "", 0, 0, {}, {}, "", "expected NAME, x, y"},
      {"KT7-Quad, ten, 20", false, "", 0, 0, {}, {}, "", "is not two whole numbers"},
      {"KT7-Quad, 1.5, 20", false, "", 0, 0, {}, {}, "", "is not two whole numbers"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.value);
    const auto c = Parse(std::string("[Window00]\ngauge07=") + k.value + "\n");
    ASSERT_EQ(c.windows.size(), 1u);
    if (*k.warning != '\0') {
      ASSERT_EQ(c.warnings.size(), 1u) << AllWarnings(c);
      EXPECT_EQ(c.warnings[0].line, 2);
      EXPECT_NE(c.warnings[0].message.find(k.warning), std::string::npos) << c.warnings[0].message;
      // The text is the file name, the line and then the gauge key, each followed by a colon and a
      // space.
      EXPECT_EQ(c.warnings[0].text().rfind("test.cfg:2: gauge07: ", 0), 0u) << c.warnings[0].text();
    } else {
      EXPECT_TRUE(c.warnings.empty()) << AllWarnings(c);
    }
    // Lines with fewer than three fields or coordinates that are not whole numbers (ten, 1.5) are
    // dropped; those with a bad width, height or empty name stay as placements carrying an error.
    if (!k.placed) {
      EXPECT_TRUE(c.windows[0].gauges.empty());
      continue;
    }
    ASSERT_EQ(c.windows[0].gauges.size(), 1u);
    const auto& g = c.windows[0].gauges[0];
    EXPECT_EQ(g.name, k.name);
    EXPECT_EQ(g.x, k.x);
    EXPECT_EQ(g.y, k.y);
    // An empty field, as in ", , 50", leaves w empty while h still reads, and a bad value such as
    // 0 or tall leaves only that one empty.
    EXPECT_EQ(g.w, k.w);
    EXPECT_EQ(g.h, k.h);
    EXPECT_EQ(g.line, 2);
    // A usable placement has an empty error; any other must hold the same text as its warning.
    if (*k.error == '\0') {
      EXPECT_EQ(g.error, "");
    } else {
      EXPECT_NE(g.error.find(k.error), std::string::npos) << g.error;
    }
  }
}

TEST(PanelConfig, EveryUnreadableLineWarnsWithItsLineAndTheRestIsKept) {
  const auto c = Parse(
      "stray=1\n"                  // 1
      "[Window00\n"                // 2
      "file=skipped.bmp\n"         // 3: inside the malformed section, skipped with it
      "[Window00]\n"               // 4
      "size_mm=640,x\n"            // 5
      "visible=maybe\n"            // 6
      "window_size_ratio=-1\n"     // 7
      "position=left\n"            // 8
      "just some words\n"          // 9
      "gauge=KT7-Quad, 1, 2\n"     // 10
      "gauge01=KT7-Quad, 1\n"      // 11
      "gauge02=KT7-Quad, 5, 6\n"   // 12: fine
      "[WindowX]\n"                // 13
      "gauge03=KT7-Quad, 7, 8\n"   // 14: skipped with its section
      "[Window Titles]\n"          // 15
      "window05=Nowhere\n"         // 16
      "[window00]\n"               // 17
      "file=main.bmp\n");          // 18: adds to window 0
  const std::pair<int, const char*> expected[] = {
      {1, "stray= lies outside every section"},
      {2, "malformed section header"},
      {5, "size_mm wants W or W,H"},
      {6, "visible wants 1 or 0"},
      {7, "window_size_ratio wants a positive number"},
      {8, "position wants a whole number"},
      {9, "expected KEY=VALUE, got \"just some words\""},
      {10, "\"gauge\" is not gaugeNN"},
      {11, "gauge01: expected NAME, x, y"},
      {13, "[WindowX] is not [WindowNN]"},
      {17, "[window00] appears again (first at line 4)"},
      {16, "window05 has a title but no [Window05] section"},
  };
  ASSERT_EQ(c.warnings.size(), std::size(expected)) << AllWarnings(c);
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(c.warnings[i].line, expected[i].first) << c.warnings[i].text();
    EXPECT_NE(c.warnings[i].message.find(expected[i].second), std::string::npos) << c.warnings[i].text();
    EXPECT_EQ(c.warnings[i].text().rfind("test.cfg:" + std::to_string(expected[i].first) + ": ", 0), 0u);
  }
  // [WindowX] and the title-only window05 make no windows, so window 0 is the only one left.
  ASSERT_EQ(c.windows.size(), 1u);
  EXPECT_EQ(c.windows[0].file, "main.bmp");
  // A bad value leaves the key unset or at its default: size_mm=640,x gives no width and
  // visible=maybe keeps the window visible.
  EXPECT_FALSE(c.windows[0].sizeMmW.has_value());
  EXPECT_TRUE(c.windows[0].visible);
  ASSERT_EQ(c.windows[0].gauges.size(), 1u);
  // Only gauge02 is kept: gauge= has no number, gauge01 lacks y, and gauge03 went with the skipped
  // [WindowX].
  EXPECT_EQ(c.windows[0].gauges[0].line, 12);
}

}  // namespace

namespace {

// A configuration far past any real panel is read up to the caps, with one warning for each.
TEST(PanelConfig, WindowsAndGaugeLinesAreCappedWithOneWarningEach) {
  // Window 0 gets 5000 gauge lines, then windows 1 to 299 each take a header and a file= line.
  std::string text = "[Window0]\n";
  for (int g = 0; g < 5000; ++g) text += "gauge" + std::to_string(g) + "=KT7-Quad, 1, 2\n";
  for (int w = 1; w < 300; ++w) text += "[Window" + std::to_string(w) + "]\nfile=a.bmp\n";
  const auto c = Parse(text);
  EXPECT_EQ(c.windows.size(), panel::kMaxWindows);
  ASSERT_EQ(c.warnings.size(), 2u) << AllWarnings(c);
  EXPECT_EQ(c.warnings[0].line, 1 + 4096 + 1);
  EXPECT_NE(c.warnings[0].message.find("more than 4096 gauge lines"), std::string::npos) << c.warnings[0].text();
  EXPECT_EQ(c.warnings[1].line, 5001 + 2 * 255 + 1);
  EXPECT_NE(c.warnings[1].message.find("more than 256 windows; [Window256]"), std::string::npos) << c.warnings[1].text();
  EXPECT_EQ(c.windows[0].gauges.size(), panel::kMaxGauges);
}

// Panels made for several screen sizes give the background per screen width; the one rule picks
// file= first, else the width closest to 1024 (the wider on a tie), and lists the others.
TEST(PanelConfig, TheBackgroundIsFileElseTheScreenWidthClosestTo1024) {
  // file is the background expected, key the key it must come from, and passedOverLines the lines
  // of the other file keys, in file order.
  const struct {
    const char* keys;
    const char* file;
    const char* key;
    std::vector<int> passedOverLines;
  } cases[] = {
      {"file_1024=main_1024.bmp\n", "main_1024.bmp", "file_1024", {}},
      {"FILE_1024 = \"Main 1024.BMP\"\n", "Main 1024.BMP", "file_1024", {}},
      {"file_640=a.bmp\nfile_800=b.bmp\nfile_1600=c.bmp\n", "b.bmp", "file_800", {2, 4}},
      {"file_640=a.bmp\nfile_1280=b.bmp\nfile_1024=c.bmp\n", "c.bmp", "file_1024", {2, 3}},
      {"file_896=a.bmp\nfile_1152=b.bmp\n", "b.bmp", "file_1152", {2}},  // 128 either side: the wider
      {"file_1024=a.bmp\nfile=b.bmp\nfile_800=c.bmp\n", "b.bmp", "file", {2, 4}},
      {"file_1024=a.bmp\nfile_1024=b.bmp\n", "b.bmp", "file_1024", {}},  // the last line of a key
      {"file=\nfile_1024=a.bmp\n", "a.bmp", "file_1024", {}},            // an empty value is no background
      {"size_mm=100,50\n", "", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    const auto config = Parse(std::string("[Window00]\n") + c.keys + "gauge00=KT7-Quad, 1, 2\n");
    EXPECT_TRUE(config.warnings.empty()) << AllWarnings(config);
    ASSERT_EQ(config.windows.size(), 1u);
    EXPECT_EQ(config.windows[0].file, c.file);
    EXPECT_EQ(config.windows[0].fileKey, c.key);
    EXPECT_EQ(config.windows[0].gauges.size(), 1u);
    std::vector<int> lines;
    for (const auto& p : config.passedOver) {
      lines.push_back(p.line);
      EXPECT_NE(p.message.find("(the background is " + std::string(c.key) + "=)"), std::string::npos) << p.text();
    }
    // A key given twice is not noted against itself: the earlier file_1024 line just gives way to
    // the later one.
    EXPECT_EQ(lines, c.passedOverLines);
  }
}

}  // namespace

namespace {

// The simulator's own sections, read by the same rules as the panel's: section and key names in
// any letter case and spacing, comments, a byte order mark; every line of the key, in file order.
TEST(PanelConfig, SectionValuesOfTheSimulatorsSections) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> values;  // of alias= in [fltsim]
  };
  const std::vector<Case> cases = {
      {"one", "[fltsim]\r\nalias=Twin Hauler\\panel\r\n", {"Twin Hauler\\panel"}},
      {"names in any case and spacing", "\xEF\xBB\xBF[ FltSim ]\nALIAS  =  Twin Hauler \n", {"Twin Hauler"}},
      {"every line, the empty ones too", "[fltsim]\nalias=A\nalias=\n[fltsim]\nalias=B\n", {"A", "", "B"}},
      {"comments are not values", "[fltsim]\n; alias=A\n// alias=B\nalias=C // the cargo one\n", {"C"}},
      {"a ; in the value is text", "[fltsim]\nalias=A;B\n", {"A;B"}},
      {"only in that section", "alias=A\n[Window00]\nalias=B\n[fltsim2]\nalias=C\n[fltsim\nalias=D\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // SectionValues scans the whole text for the named section and key; in the last case none of a
    // key before any section, one in [Window00], one in [fltsim2] or one behind the malformed
    // "[fltsim" counts.
    EXPECT_EQ(panel::SectionValues(c.text, "fltsim", "alias"), c.values);
  }
}

}  // namespace
