// The seven click-gauge modules side by side: the bench's structural rules, the records as the
// host reads them, handler results, and clicks that go on working when the sound cannot play.
#include <filesystem>
#include <fstream>

#include "click_support.h"
#include "file_bytes.h"
#include "pe/pe.h"
#include "records_check.h"

namespace {

using namespace click_gauges;
using testing_support::GaugePath;
using testing_support::LoadGauge;

// The deliverables that each loop in this suite runs over, in the same order as the cases below.
const char* const kDeliverables[] = {"cowl_flaps",      "prop_feather_a",  "prop_feather_b", "marker_lights_a",
                                     "marker_lights_b", "panel_switch_a",  "panel_switch_b"};

// Two layers of checks run: `pe::checkModule` on the file image, then `host::CheckRecords` on the
// loaded module. Any violation is reported with its rule, and each module must export exactly two
// symbols.
TEST(ClickModules, EveryModulePassesTheBenchsChecks) {
  for (const char* deliverable : kDeliverables) {
    SCOPED_TRACE(deliverable);
    const pe::Image image = pe::load(GaugePath(deliverable));
    for (const auto& v : pe::checkModule(image)) ADD_FAILURE() << v.rule << ": " << v.detail;
    auto m = LoadGauge(deliverable);
    for (const auto& v : host::CheckRecords(*m)) ADD_FAILURE() << v.rule << ": " << v.detail;
    EXPECT_EQ(image.exports.size(), 2u);
  }
}

// One expected element record in tree order. The trailing fields have defaults, so rows for static
// images give only the first six values.
struct ElementRow {
  int depth;
  uint32_t kind, resourceId;
  int32_t x, y;
  uint32_t drawFlags;
  // Icons only:
  uint32_t variableId = 0;
  const char* callback = nullptr;
  uint32_t pictureCount = 0;
  std::vector<uint32_t> failures = {};  // the FailureList's words, closing pair included
};

// One expected mouse-area record. A null handler means the record's handler word must be 0.
struct AreaRow {
  uint32_t kind;
  int32_t x, y, width, height, cursor;
  uint32_t helpId, mouseFlags;
  const char* handler;
};

// One module's expected name, element list and area list. Builds A and B share the same tables.
struct Records {
  const char* deliverable;
  const char* name;
  std::vector<ElementRow> elements;
  std::vector<AreaRow> areas;
};

// Short aliases keep each expected row on a single line.
constexpr uint32_t S = layout::element::kStaticImage, I = layout::element::kIcon;
constexpr uint32_t P = layout::mouse_area::kParent, C = layout::mouse_area::kChild,
                   E = layout::mouse_area::kEndOfParent, L = layout::mouse_area::kEndOfList;
// The mouse flags word carried by every child area in these tables.
constexpr uint32_t kClickFlags = 0x20000000;

// The cowl flaps have a static background at depth 0 and two depth-1 icons, each with three
// pictures and no variable or update callback.
const std::vector<ElementRow> kCowlFlapElements = {
    {0, S, 1000, 0, 0, 0x1},
    {1, I, 3000, 0, -5, 0x3, 0, nullptr, 3},
    {1, I, 4000, 185, -5, 0x3, 0, nullptr, 3},
};
// Every area list below has the same shape: a parent, its children, an end-of-parent record and an
// end-of-list record. The framing records have cursor -1 and no handler.
const std::vector<AreaRow> kCowlFlapAreas = {
    {P, 0, 0, 0, 0, -1, 0, 0, nullptr},
    {C, 90, 90, 25, 25, 4, 0, kClickFlags, "OnLeftOpenClick"},
    {C, 0, 90, 25, 25, 5, 0, kClickFlags, "OnLeftCloseClick"},
    {C, 45, 90, 25, 25, 3, 0, kClickFlags, "OnLeftTrailClick"},
    {C, 270, 90, 25, 25, 4, 0, kClickFlags, "OnRightOpenClick"},
    {C, 180, 90, 25, 25, 5, 0, kClickFlags, "OnRightCloseClick"},
    {C, 225, 90, 25, 25, 3, 0, kClickFlags, "OnRightTrailClick"},
    {E, 0, 0, 0, 0, -1, 0, 0, nullptr},
    {L, 0, 0, 0, 0, -1, 0, 0, nullptr},
};
const std::vector<ElementRow> kFeatherElements = {
    {0, S, 4096, 0, 0, 0x1},
    {1, I, 8192, 0, 0, 0x3, 0, nullptr, 2},
};
const std::vector<AreaRow> kFeatherAreas = {
    {P, 0, 0, 0, 0, -1, 0, 0, nullptr},
    {C, 0, 0, 50, 25, 3, 0, kClickFlags, "OnButtonOutClick"},
    {C, 0, 25, 50, 25, 4, 0, kClickFlags, "OnButtonInClick"},
    {E, 0, 0, 0, 0, -1, 0, 0, nullptr},
    {L, 0, 0, 0, 0, -1, 0, 0, nullptr},
};
// Only the marker gauge's first icon has a variable, an update callback and a failure list. The
// list {1, 3, 0, 0} is one pair followed by the closing zero pair.
const std::vector<ElementRow> kMarkerElements = {
    {0, S, 4096, 0, 0, 0x1},
    {1, I, 8192, 0, 28, 0x7, 0x162, "MarkerLampPicture", 4, {1, 3, 0, 0}},
    {1, I, 12288, 71, 138, 0x3, 0, nullptr, 2},
};
const std::vector<AreaRow> kMarkerAreas = {
    {P, 0, 0, 0, 0, -1, 0xA41C, 0, nullptr},
    {C, 115, 150, 40, 40, 4, 0, kClickFlags, "OnLoClick"},
    {C, 65, 150, 40, 40, 3, 0, kClickFlags, "OnHiClick"},
    {E, 0, 0, 0, 0, -1, 0, 0, nullptr},
    {L, 0, 0, 0, 0, -1, 0, 0, nullptr},
};
// The panel switch has no icons: both elements are static images, so no icon fields are compared.
const std::vector<ElementRow> kPanelSwitchElements = {
    {0, S, 1000, 0, 0, 0x1},
    {1, S, 1003, 14, 14, 0x40000007},
};
const std::vector<AreaRow> kPanelSwitchAreas = {
    {P, 0, 0, 0, 0, -1, 0, 0, nullptr},
    {C, -10, 0, 40, 20, 5, 0, kClickFlags, "OnPanelSwitchClick"},
    {E, 0, 0, 0, 0, -1, 0, 0, nullptr},
    {L, 0, 0, 0, 0, -1, 0, 0, nullptr},
};

TEST(ClickModules, RecordsAsTheHostReadsThem) {
  const Records cases[] = {
      {"cowl_flaps", "ZAF-M8V-Cowlflaps-v3s", kCowlFlapElements, kCowlFlapAreas},
      {"prop_feather_a", "ZAF-M8V-Prop-Feather2-v1s", kFeatherElements, kFeatherAreas},
      {"prop_feather_b", "ZAF-M8V-Prop-Feather-v1s", kFeatherElements, kFeatherAreas},
      {"marker_lights_a", "ZAF-M8V-OMI-Lights2-v1s", kMarkerElements, kMarkerAreas},
      {"marker_lights_b", "ZAF-M8V-OMI-Lights-v1s", kMarkerElements, kMarkerAreas},
      {"panel_switch_a", "ZAF-M8V-Panel-Switch2-v1s", kPanelSwitchElements, kPanelSwitchAreas},
      {"panel_switch_b", "ZAF-M8V-Panel-Switch-v1s", kPanelSwitchElements, kPanelSwitchAreas},
  };
  for (const Records& c : cases) {
    SCOPED_TRACE(c.deliverable);
    auto m = LoadGauge(c.deliverable);
    guest::Machine& g = m->machine();
    EXPECT_EQ(m->gaugeName(), c.name);
    // Header word 11 is 40 for all seven modules.
    EXPECT_EQ(m->headerWord(layout::gauge_header::word11), 40u);
    EXPECT_EQ(g.read32(m->linkage() + 4), g.read32(m->linkage() + 8)) << "one empty module routine";
    // The word at the module's "moduleInstance" symbol must equal the load base.
    EXPECT_EQ(g.read32(*m->symbolAddress("moduleInstance")), m->base()) << "the sound player needs the handle";

    const auto elements = m->elements();
    ASSERT_EQ(elements.size(), c.elements.size());
    for (size_t i = 0; i < elements.size(); ++i) {
      SCOPED_TRACE("element " + std::to_string(i));
      const host::ElementView& e = elements[i];
      const ElementRow& want = c.elements[i];
      EXPECT_EQ(e.depth, want.depth);
      EXPECT_EQ(e.kind, want.kind);
      EXPECT_EQ(e.resourceId, want.resourceId);
      EXPECT_EQ(e.x, want.x);
      EXPECT_EQ(e.y, want.y);
      EXPECT_EQ(e.drawFlags, want.drawFlags);
      EXPECT_EQ(e.gaugeHeader, m->gaugeHeader());
      std::vector<uint32_t> failures;
      // Words are read in pairs until a pair starts with 0, capped at 16 words so a list without a
      // terminator cannot loop forever. A null pointer gives an empty list. For {1, 3, 0, 0}, the
      // second word ends pair (1, 3); the fourth word completes a pair starting with 0, and the
      // loop stops.
      for (uint32_t a = e.failures; a != 0 && failures.size() < 16; a += 4) {
        failures.push_back(g.read32(a));
        if (failures.size() % 2 == 0 && failures[failures.size() - 2] == 0) break;
      }
      EXPECT_EQ(failures, want.failures);
      // Only icons carry a variable, a picture count and an update callback, so the remaining
      // checks stop at static images.
      if (e.kind != I) continue;
      EXPECT_EQ(g.read32(e.address + 4 * layout::icon::variable), want.variableId);
      EXPECT_EQ(g.read32(e.address + 4 * layout::icon::pictureCount), want.pictureCount);
      const uint32_t callback = g.read32(e.address + 4 * layout::icon::updateCallback);
      if (want.callback == nullptr) {
        EXPECT_EQ(callback, 0u);
      } else {
        // `routineName` returns "NAME at …", so a prefix match on the name followed by " at "
        // identifies the routine without depending on its address.
        EXPECT_EQ(m->routineName(callback).rfind(want.callback + std::string(" at "), 0), 0u) << m->routineName(callback);
      }
    }

    // `install` runs before the mouse areas are read, as in the other tests in this suite.
    m->install();
    const auto& areas = m->mouseAreas();
    ASSERT_EQ(areas.size(), c.areas.size());
    for (size_t i = 0; i < areas.size(); ++i) {
      // Areas are numbered from 1 in the trace.
      SCOPED_TRACE("mouse area " + std::to_string(i + 1));
      const host::MouseAreaView& a = areas[i];
      const AreaRow& want = c.areas[i];
      EXPECT_EQ(a.kind, want.kind);
      EXPECT_EQ((std::array{a.x, a.y, a.width, a.height}), (std::array{want.x, want.y, want.width, want.height}));
      EXPECT_EQ(a.cursor, want.cursor);
      EXPECT_EQ(a.helpId, want.helpId);
      EXPECT_EQ(a.mouseFlags, want.mouseFlags);
      if (want.handler == nullptr) {
        EXPECT_EQ(a.handler, 0u);
      } else {
        EXPECT_EQ(m->routineName(a.handler).rfind(want.handler + std::string(" at "), 0), 0u) << m->routineName(a.handler);
      }
    }
  }
}

TEST(ClickModules, EveryHandlerReturnsZeroWhetherOrNotItChangedAnything) {
  for (const char* deliverable : kDeliverables) {
    SCOPED_TRACE(deliverable);
    auto m = LoadGauge(deliverable);
    testing_support::Start(*m);
    for (const host::MouseAreaView& a : m->mouseAreas()) {
      if (a.kind != layout::mouse_area::kChild) continue;
      SCOPED_TRACE(m->routineName(a.handler));
      // Each child handler is called twice at its area's own x and y with flags 0xFFFFFFFF. The
      // second call checks that a repeated click, which may change nothing, still returns 0.
      for (int call = 0; call < 2; ++call) EXPECT_EQ(m->callMouseHandler(a.handler, a.x, a.y, 0xFFFFFFFF), 0u);
    }
  }
}

// The module with its WAVE resources renamed to another type: the sound player finds nothing
// to play.
std::string WithoutWaveResources(const std::string& deliverable) {
  return testing_support::PatchedCopy(GaugePath(deliverable), "click_gauges_silent/" + deliverable + ".gau", [](std::string& bytes) {
    // The resource type name is stored as UTF-16LE, so "WAVE" is matched with its zero bytes and
    // renamed to "WAVX" at the same length. At least one occurrence must exist, or the copy would
    // not be silent.
    EXPECT_GT(testing_support::ReplaceEvery(bytes, std::string("W\0A\0V\0E\0", 8), std::string("W\0A\0V\0X\0", 8)), 0)
        << "no resource type named WAVE";
  });
}

TEST(ClickModules, ClicksStillActWhenTheSoundCannotPlay) {
  // `log` is the events the click must send. `stateWord` names a module variable expected to hold
  // `state` afterwards; nullptr skips that check.
  struct Case {
    const char* deliverable;
    int32_t x, y;
    Log log;
    const char* stateWord;
    int32_t state;
  };
  const Case cases[] = {
      {"cowl_flaps", 100, 100, {Key(0x10210)}, "cowlFlapPosition", 0},
      {"prop_feather_a", 25, 40, {Key(0x101DC)}, "featherButtonPosition", 2},
      {"prop_feather_b", 25, 40, {Key(0x101D7)}, "featherButtonPosition", 2},
      {"marker_lights_a", 135, 170, {}, "hiLoPosition", 2},
      {"marker_lights_b", 135, 170, {}, "hiLoPosition", 2},
      {"panel_switch_a", 15, 10, {Key(0x10173), Key(0x10176)}, nullptr, 0},
      {"panel_switch_b", 15, 10, {Key(0x10176), Key(0x10173)}, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deliverable);
    // The module is loaded from the patched copy rather than through `LoadGauge`, so the sound
    // player finds nothing to play.
    auto m = host::Module::Load(WithoutWaveResources(c.deliverable));
    testing_support::Start(*m);
    EXPECT_TRUE(Click(*m, c.x, c.y));
    // The marker-light cases send no events; their click shows only in `hiLoPosition`.
    EXPECT_EQ(TakeLog(*m), c.log);
    if (c.stateWord != nullptr) {
      EXPECT_EQ(ModuleWord(*m, c.stateWord), c.state);
    }
  }
}

// Build B of the feather button and of the panel switch is build A mirrored left to right: the
// pictures that show the button mirrored, the others the same.
TEST(ClickModules, BuildBIsBuildAMirrored) {
  // `mirrored` lists the picture ids that must differ between builds as mirror images, and `same`
  // lists those that must be byte-identical. Width and height are build A's sizes for the mirrored
  // pictures.
  struct Pair {
    const char *a, *b;
    std::vector<uint32_t> mirrored, same;
    int width, height;  // of the mirrored pictures
  };
  const Pair pairs[] = {
      {"prop_feather_a", "prop_feather_b", {8192, 8195}, {4096}, 53, 59},
      {"panel_switch_a", "panel_switch_b", {1000}, {1003}, 32, 28},
  };
  for (const Pair& p : pairs) {
    SCOPED_TRACE(p.b);
    auto a = LoadGauge(p.a);
    auto b = LoadGauge(p.b);
    for (uint32_t id : p.mirrored) {
      SCOPED_TRACE(id);
      EXPECT_EQ(a->bitmap(id).width, p.width);
      EXPECT_EQ(a->bitmap(id).height, p.height);
      EXPECT_TRUE(IsMirrorImage(a->bitmap(id), b->bitmap(id)));
      // A left-right symmetric picture would pass the mirror check while being unchanged, so the
      // pixels must also differ.
      EXPECT_FALSE(a->bitmap(id).pixels == b->bitmap(id).pixels) << "build B's picture is build A's unmirrored";
    }
    // Within build A, the first mirrored picture must differ from the rest, so the button's
    // positions are distinguishable.
    for (size_t i = 1; i < p.mirrored.size(); ++i)
      EXPECT_FALSE(a->bitmap(p.mirrored[0]).pixels == a->bitmap(p.mirrored[i]).pixels) << "the button's positions look alike";
    // Pictures outside the button are byte-identical between the two builds.
    for (uint32_t id : p.same) EXPECT_TRUE(a->bitmap(id).pixels == b->bitmap(id).pixels) << id;
  }
}

}  // namespace
