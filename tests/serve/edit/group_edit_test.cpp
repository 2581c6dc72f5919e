// The page's group edits on a panel.cfg written by hand for years (CR LF, Latin-1, tabs, comments,
// keys in odd case): reading the request, and the bytes each group leaves, byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "serve/edit/group_edit.h"
#include "panel_cfg/document.h"
#include "test_files.h"

namespace {

using serve::GroupEdit;

using testing_support::Replaced;

// Both tests read this one fixture; each case rebuilds a Document from its bytes, so no edit
// carries over to the next.
const std::string kForms = std::string(PANEL_CORPUS) + "/forms_crlf_latin1.cfg";

// Each group as the page sends it, and the file it must leave: only the lines it touches change,
// in the file's own spacing and line ends.
TEST(GroupEdit, EachGroupChangesOnlyItsLinesByteForByte) {
  const std::string original = testing_support::Read(kForms);
  // An empty read would make every expected string empty too, so the test stops here rather than
  // compare nothing.
  ASSERT_FALSE(original.empty());
  // The lines are applied to the original in order to build the expected file, so a later pair can
  // match text left by an earlier one.
  struct Case {
    const char* what;
    std::string request;
    std::vector<std::pair<std::string, std::string>> lines;  // line before -> after ("" gone; before "" with
                                                             // an anchor: inserted after it)
    std::vector<std::pair<int, int>> added;
  };
  // In the last case the copy lands right after gauge04 and takes the next free number, 5;
  // removing gauge 4 afterwards does not renumber it, so the result reports {0, 5}.
  const std::vector<Case> cases = {
      {"two moved, keeping their spacing and the size as written",
       R"([{"op":"box","window":0,"gauge":2,"x":510,"y":20},{"op":"box","window":0,"gauge":1,"x":1000,"y":380}])",
       {{"gauge02\t\t= ap_switch!VOLMAR.PILOT.AP.SWITCH, \t\t500,   10\r\n", "gauge02\t\t= ap_switch!VOLMAR.PILOT.AP.SWITCH, \t\t510,   20\r\n"},
        {"gauge01=twin\\rpm_gauge!ZAF-M8V-RPM2-v1s,  1032,  380 ,136    // right tach \xA9\r\n",
         "gauge01=twin\\rpm_gauge!ZAF-M8V-RPM2-v1s,  1000,  380 ,136    // right tach \xA9\r\n"}},
       {}},
      {"two removed at once",
       R"([{"op":"remove","window":0,"gauge":3},{"op":"remove","window":0,"gauge":4}])",
       {{"gauge03=ZAF-M8V-Manifold-Pressure2-v1s, 20, 300, 200,,FO\r\n", ""},
        {"gauge04 = Twin/Cowl_Flaps!ZAF-M8V-Cowlflaps-v3s ,700 ,400\r\n", ""}},
       {}},
      {"pasted into another window, in its style, with a parameter and a Latin-1 name",
       "[{\"op\":\"add\",\"window\":1,\"name\":\"ZAF-M8V-Manifold-Pressure2-v1s\",\"x\":5,\"y\":6,\"w\":200,\"parameter\":\"FO\"},"
       "{\"op\":\"add\",\"window\":1,\"name\":\"M\xC3\xBCller!Uhr\",\"x\":40,\"y\":6}]",
       {{"gauge00=KT7-Quad,0,0\r\n", "gauge00=KT7-Quad,0,0\r\ngauge01=ZAF-M8V-Manifold-Pressure2-v1s,5,6,200,,FO\r\n"
                                     "gauge02=M\xFCller!Uhr,40,6\r\n"}},
       {{1, 1}, {1, 2}}},
      {"moved, then duplicated beside itself (in the style of the last line), then the original removed",
       R"([{"op":"box","window":0,"gauge":4,"x":710,"y":400},{"op":"add","window":0,"name":"Twin/Cowl_Flaps!ZAF-M8V-Cowlflaps-v3s","x":720,"y":410},{"op":"remove","window":0,"gauge":4}])",
       {{"gauge04 = Twin/Cowl_Flaps!ZAF-M8V-Cowlflaps-v3s ,700 ,400\r\n", "gauge05 = Twin/Cowl_Flaps!ZAF-M8V-Cowlflaps-v3s ,720 ,410\r\n"}},
       {{0, 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    panel::Document doc = panel::Document::FromBytes(original, "panel.cfg");
    // The third argument caps how many gauges the group may add to one window; 200 is far above
    // any case here.
    const auto added = serve::ApplyGroup(doc, serve::ParseGroup(c.request), 200);
    std::string want = original;
    // An insertion is written as the anchor line replaced by itself plus the new lines, which
    // keeps the expected file in the original's CR LF and Latin-1 bytes.
    for (const auto& [before, after] : c.lines) want = Replaced(want, before, after);
    EXPECT_EQ(doc.bytes(), want);
    // The added list is compared in order, one entry per add op.
    EXPECT_EQ(added, c.added);
  }
}

// A group that cannot be made whole is refused, naming the edit; malformed and oversized requests
// are refused before anything is applied.
TEST(GroupEdit, RefusesWhatCannotBeMadeNamingTheEdit) {
  const std::string original = testing_support::Read(kForms);
  std::string many = "[";
  // The loop runs from 0 through kMaxGroupEdits inclusive, so the list holds one edit more than
  // the limit.
  for (size_t i = 0; i <= serve::kMaxGroupEdits; ++i) many += std::string(i ? "," : "") + R"({"op":"remove","window":0,"gauge":1})";
  many += "]";
  std::string fill = "[";
  // Twelve adds to window 1 exceed the limit of 10 passed to ApplyGroup below.
  for (int i = 0; i < 12; ++i) fill += std::string(i ? "," : "") + R"({"op":"add","window":1,"name":"KT7-Quad","x":0,"y":0})";
  fill += "]";
  // Each error is matched as a substring, so the parse and range cases need only the fixed part of
  // the message, and the ApplyGroup cases check the "edit N (op):" prefix that names the failing
  // edit.
  const struct {
    const char* what;
    std::string request;
    std::string error;  // a part of the message
  } cases[] = {
      {"no list", R"({"op":"remove","window":0,"gauge":1})", "JSON array"},
      {"an empty list", "[]", "no edits"},
      {"nested values", R"([{"op":"box","window":0,"gauge":1,"x":{"a":1},"y":0}])", "unexpected character"},
      {"more edits than a group takes", many, "more than 300"},
      {"a body beyond the limit", "[" + std::string(serve::kMaxGroupRequest, ' ') + "]", "bytes"},
      {"an unknown op", R"([{"op":"rotate","window":0,"gauge":1}])", "edit 1: op is"},
      {"a box without y", R"([{"op":"remove","window":0,"gauge":1},{"op":"box","window":0,"gauge":2,"x":1}])", "edit 2: missing y"},
      {"a size of 0", R"([{"op":"box","window":0,"gauge":2,"x":1,"y":1,"w":0}])", "edit 1: w is not"},
      {"a name outside the code page", "[{\"op\":\"add\",\"window\":0,\"name\":\"\xE2\x98\x83\",\"x\":1,\"y\":1}]", "edit 1:"},
      {"the third of three names a gauge already removed",
       R"([{"op":"box","window":0,"gauge":2,"x":1,"y":1},{"op":"remove","window":0,"gauge":3},{"op":"box","window":0,"gauge":3,"x":1,"y":1}])",
       "edit 3 (box):"},
      {"a name that cannot stand on a gauge line", R"([{"op":"add","window":1,"name":"A, B","x":1,"y":1}])", "edit 1 (add):"},
      {"a window that is not there", R"([{"op":"remove","window":7,"gauge":0}])", "edit 1 (remove):"},
      {"a window filled beyond the limit", fill, "the page adds no more than 10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    panel::Document doc = panel::Document::FromBytes(original, "panel.cfg");
    try {
      // ParseGroup runs inside the try too, so refusals from parsing and from applying are caught
      // by the same handler.
      serve::ApplyGroup(doc, serve::ParseGroup(c.request), 10);
      // Reached only if nothing threw; any exception other than std::invalid_argument escapes the
      // catch and fails the test.
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      // On a mismatch the full message is printed next to the failure.
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
}

}  // namespace
