// The module frame as the needle gauges carry it, and the bench's handling of module files:
// lifecycle forwarding, entry routine, relocation, structural checks, malformed files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "cli/commands.h"
#include "file_bytes.h"
#include "gauges.h"
#include "layout.h"
#include "records_check.h"

namespace {

using testing_support::GaugePath;
using testing_support::LoadGauge;

// Both needle gauges; the lifecycle and structure tests loop over them, so each check must hold
// for the manifold and the r.p.m. module alike.
const char* const kNeedleGauges[] = {"manifold_gauge", "rpm_gauge"};

// Keeps only the names of the recorded service calls, in call order, so a test can compare the
// sequence without the arguments.
std::vector<std::string> Names(const std::deque<host::ServiceCall>& calls) {
  std::vector<std::string> names;
  for (const auto& c : calls) names.emplace_back(c.name);
  return names;
}

// Each lifecycle routine must turn into exactly one host service call whose arguments are the root
// element alone, except install, which also passes the module base.
TEST(Frame, LifecycleRoutinesForwardTheRootAndNothingElse) {
  for (const char* deliverable : kNeedleGauges) {
    SCOPED_TRACE(deliverable);
    auto m = LoadGauge(deliverable);
    const uint32_t root = m->rootElement();
    // Taken before install, so the check after kill shows that every allocation made between them
    // was released.
    const size_t allocationsBefore = m->machine().liveAllocations();
    auto& calls = m->serviceCalls();

    m->install();  // a gauge without mouse areas installs its elements only
    EXPECT_EQ(Names(calls), std::vector<std::string>{"HostInstallElements"});
    // The second argument is the module's load base, so a host can resolve resources relative to
    // where the module sits.
    EXPECT_EQ(calls[0].args, (std::vector<uint32_t>{root, m->base()}));
    // Cleared so the next comparison sees only the four calls made by query, initialize, update
    // and draw.
    calls.clear();

    EXPECT_EQ(m->query(), 3) << "GaugeQuery hands back what the host answered";
    m->initialize();
    m->update();
    m->draw();
    // The order follows the calls made above; one service call per routine, with no extra calls in
    // between.
    EXPECT_EQ(Names(calls), (std::vector<std::string>{"HostQueryElements", "HostInitElements",
                                                      "HostUpdateElements", "HostDrawElements"}));
    for (const auto& c : calls) EXPECT_EQ(c.args, std::vector<uint32_t>{root});
    calls.clear();

    m->kill();  // and kills them only: no mouse service at any point
    EXPECT_EQ(Names(calls), std::vector<std::string>{"HostKillElements"});
    EXPECT_EQ(m->machine().liveAllocations(), allocationsBefore) << "kill releases what install allocated";
  }
}

// The words cover zero, one, both sides of the sign bit, all ones and a mixed pattern, so any sign
// extension, masking or swap of the word would show as a changed argument.
TEST(Frame, GaugeGeneratePassesItsWordBitForBit) {
  auto m = LoadGauge("manifold_gauge");
  m->install();
  for (uint32_t word : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0xDEADBEEFu}) {
    // Cleared on each pass so that a size of 1 means one service call for this generate alone.
    m->serviceCalls().clear();
    m->generate(word);
    ASSERT_EQ(m->serviceCalls().size(), 1u);
    EXPECT_EQ(m->serviceCalls()[0].name, "HostGenerateElements");
    EXPECT_EQ(m->serviceCalls()[0].args, (std::vector<uint32_t>{m->rootElement(), word}));
  }
}

// The entry routine takes (handle, reason, reserved) and returns 1 in eax, as a PE DLL entry does.
// The handle is the module base, and it lands in moduleInstance.
TEST(Frame, EntryRoutineStoresTheHandleOnEveryCall) {
  auto m = LoadGauge("rpm_gauge");
  const auto instance = m->symbolAddress("moduleInstance");
  ASSERT_TRUE(instance.has_value());
  EXPECT_EQ(m->machine().read32(*instance), m->base()) << "stored on process attach";
  // The entry point is the image's entry RVA added to the base it was loaded at.
  const uint32_t entry = m->base() + m->image().entryRva;
  // Zeroed once, so the first call (thread attach) must write the handle itself; the later reasons
  // then must leave it at the base.
  m->machine().write32(*instance, 0);
  for (uint32_t reason : {2u, 3u, 0u}) {  // thread attach, thread detach, process detach
    const uint32_t args[] = {m->base(), reason, 0};
    EXPECT_EQ(m->machine().call(entry, args, "entry").eax, 1u);
    EXPECT_EQ(m->machine().read32(*instance), m->base());
  }
}

TEST(Frame, TheHostServiceTableIsReadAfreshOnEveryCall) {
  auto m = LoadGauge("manifold_gauge");
  m->install();
  // A host that moves its table: the module must follow the new word, not a cached copy.
  const uint32_t moved = m->machine().alloc(4 * layout::service::slots);
  for (unsigned slot = 0; slot < layout::service::slots; ++slot)
    m->machine().write32(moved + 4 * slot, m->machine().read32(m->serviceTable() + 4 * slot));
  // The word at importTable()+4 points at the service table; it is repointed at the copy, while
  // the old table stays in place.
  m->machine().write32(m->importTable() + 4, moved);
  m->machine().write32(m->serviceTable() + 4 * layout::service::updateElements, 0);  // old table now broken
  m->serviceCalls().clear();
  m->update();
  // HostUpdateElements is still reached. With the old slot zeroed, this can only happen if update
  // read the word at importTable()+4 again and went through the copy.
  EXPECT_EQ(Names(m->serviceCalls()), std::vector<std::string>{"HostUpdateElements"});
}

TEST(Frame, RelocatedModuleDrawsTheSameFrame) {
  auto atHome = LoadGauge("manifold_gauge");
  host::ModuleOptions elsewhere;
  // A base other than the default one, so that every absolute address in the image must be
  // relocated.
  elsewhere.loadBase = 0x30000000;
  auto moved = LoadGauge("manifold_gauge", elsewhere);
  ASSERT_NE(atHome->base(), moved->base());
  for (auto* m : {atHome.get(), moved.get()}) {
    // 0x98 is engine 1 and 0xBB (0x98 + 0x23) is engine 2, so both needles stand off zero and both
    // are drawn through relocated records.
    m->simulator().setVariable(0x98, 20000);
    m->simulator().setVariable(0xBB, 40000);
    testing_support::Start(*m);
  }
  // The name is reached through a pointer in the header, so reading it checks one relocated
  // pointer.
  EXPECT_EQ(moved->gaugeName(), "ZAF-M8V-Manifold-Pressure2-v1s");
  ASSERT_EQ(atHome->frame().width, 302);
  ASSERT_EQ(atHome->frame().height, 302);
  // Pixel for pixel: any pointer left unrelocated would change or break the drawing.
  EXPECT_TRUE(atHome->frame().pixels == moved->frame().pixels);
}

// The r.p.m. dial's marks, in gauge pixels: the hub, and the points 0 and 1200 point at. Engine
// 1 at 8192 shows 1200 exactly (8192 x 0.146484375).
TEST(Frame, NeedlesTurnWithTheirValuesTowardTheirMarks) {
  auto m = LoadGauge("rpm_gauge");
  testing_support::Start(*m);
  // A copy of the frame taken before the change; turned below is a reference to the frame after
  // the second draw.
  const render::Image idle = m->frame();
  m->simulator().setVariable(0x88, 8192);
  m->update();
  m->draw();
  const render::Image& turned = m->frame();
  const double hubX = 145, hubY = 145;
  const double zeroX = 125 - hubX, zeroY = 258 - hubY;  // toward 0
  const double markX = 40 - hubX, markY = 159 - hubY;   // toward 1200
  // The same turn the other way: the 1200 direction mirrored about the 0 direction.
  const double zeroLength = std::hypot(zeroX, zeroY), markLength = std::hypot(markX, markY);
  // Unit vectors along the 0 and 1200 directions, so that their dot product is the cosine of the
  // angle between them.
  const double ux = zeroX / zeroLength, uy = zeroY / zeroLength, dx = markX / markLength, dy = markY / markLength;
  const double along = dx * ux + dy * uy;
  // The reflection 2(d·u)u − d gives the direction at the same angle from 0 on the other side,
  // where a needle turned the wrong way would lie.
  const double wrongX = 2 * along * ux - dx, wrongY = 2 * along * uy - dy;
  // Along the needle's body (it reaches 85 pixels from the hub) the picture changed; along the
  // mirrored direction it did not.
  for (int r = 25; r <= 75; r += 5) {
    SCOPED_TRACE("radius " + std::to_string(r));
    // The pixel at radius r along the 1200 direction, rounded to the nearest whole pixel; the
    // radii 25 to 75 stay inside the 85-pixel needle.
    const int x = static_cast<int>(std::lround(hubX + r * dx)), y = static_cast<int>(std::lround(hubY + r * dy));
    const int wx = static_cast<int>(std::lround(hubX + r * wrongX)), wy = static_cast<int>(std::lround(hubY + r * wrongY));
    EXPECT_FALSE(turned.at(x, y) == idle.at(x, y)) << "no needle at (" << x << ", " << y << ") toward 1200";
    EXPECT_TRUE(turned.at(wx, wy) == idle.at(wx, wy)) << "a needle at (" << wx << ", " << wy << "), turned the wrong way";
  }
  // Outside the dial (pure black corners) nothing is drawn.
  EXPECT_EQ(turned.at(0, 0).a, 0);
  // 301 is the last column and row of the 302-by-302 frame.
  EXPECT_EQ(turned.at(301, 301).a, 0);
  // The dial face at the hub's edge is opaque.
  EXPECT_EQ(turned.at(150, 60).a, 255);
}

// pe::checkModule applies its rules to the file, and host::CheckRecords to the loaded records;
// each violation becomes its own failure, so all of them are listed together.
TEST(Structure, BothModulesPassEveryRule) {
  for (const char* deliverable : kNeedleGauges) {
    SCOPED_TRACE(deliverable);
    const pe::Image image = pe::load(GaugePath(deliverable));
    for (const auto& v : pe::checkModule(image)) ADD_FAILURE() << v.rule << ": " << v.detail;
    auto m = LoadGauge(deliverable);
    for (const auto& v : host::CheckRecords(*m)) ADD_FAILURE() << v.rule << ": " << v.detail;
    EXPECT_TRUE(image.imports.empty()) << "needle gauges import nothing";
    // Two exports and no imports: the module reaches the host only through the service table.
    ASSERT_EQ(image.exports.size(), 2u);
  }
}

TEST(Structure, RecordsAsTheHostReadsThem) {
  struct Expected {
    const char* deliverable;
    const char* name;
    int32_t pivot2[2], pivot1[2];
    uint32_t variable1, word30_2, word30_1, rows;
  };
  const Expected cases[] = {
      {"manifold_gauge", "ZAF-M8V-Manifold-Pressure2-v1s", {30, 10}, {30, 10}, 0x98, 360, 1080, 4},
      {"rpm_gauge", "ZAF-M8V-RPM2-v1s", {45, 15}, {45, 10}, 0x88, 360, 360, 3},
  };
  for (const Expected& c : cases) {
    SCOPED_TRACE(c.deliverable);
    auto m = LoadGauge(c.deliverable);
    guest::Machine& g = m->machine();
    EXPECT_EQ(m->gaugeName(), c.name);
    // The header's version word and word11 hold these values in both gauges.
    EXPECT_EQ(m->headerWord(layout::gauge_header::version), 610u);
    EXPECT_EQ(m->headerWord(layout::gauge_header::word11), 100u);
    // The linkage record starts with 0x13; the next two words are routine pointers.
    EXPECT_EQ(g.read32(m->linkage()), 0x13u);
    EXPECT_EQ(g.read32(m->linkage() + 4), g.read32(m->linkage() + 8)) << "one empty module routine";
    const auto e = m->elements();
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].kind, layout::element::kStaticImage);
    EXPECT_EQ(e[0].resourceId, 4096u);
    EXPECT_EQ(e[0].drawFlags, 1u);
    // Index 0 is needle 2 (element 1) and index 1 is needle 1 (element 2). Hence the variable ids
    // run engine 2 (variable1 + 0x23) first.
    const int32_t* pivots[] = {c.pivot2, c.pivot1};
    const uint32_t ids[] = {c.variable1 + 0x23, c.variable1};
    const uint32_t bitmaps[] = {12288, 8192};
    const uint32_t words30[] = {c.word30_2, c.word30_1};
    for (int i = 0; i < 2; ++i) {
      const host::ElementView& n = e[1 + i];
      // Depth 1 and 2: each needle is a child of the element before it.
      EXPECT_EQ(n.depth, 1 + i) << "a chain: dial, needle 2, needle 1";
      EXPECT_EQ(n.kind, layout::element::kNeedle);
      EXPECT_EQ(n.resourceId, bitmaps[i]);
      EXPECT_EQ(n.x, 145);
      EXPECT_EQ(n.y, 145);
      EXPECT_EQ(n.pivotX, pivots[i][0]);
      EXPECT_EQ(n.pivotY, pivots[i][1]);
      EXPECT_EQ(n.drawFlags, 3u);
      EXPECT_EQ(g.read32(n.address + 4 * layout::needle::variable), ids[i]);
      EXPECT_EQ(g.read32(n.address + 4 * layout::needle::word30), words30[i]);
      EXPECT_EQ(g.read32(n.address + 4 * layout::needle::calibrationRows), c.rows);
    }
    // Each needle owns its rows, equal in value.
    const uint32_t rows2 = g.read32(e[1].address + 4 * layout::needle::calibration);
    const uint32_t rows1 = g.read32(e[2].address + 4 * layout::needle::calibration);
    EXPECT_NE(rows1, rows2);
    EXPECT_EQ(g.readBytes(rows1, 24 * c.rows), g.readBytes(rows2, 24 * c.rows));
  }
}

// Writes a variant of a built module, changed by `edit`, to a temporary file.
std::string Variant(const std::string& deliverable, const std::string& tag, const std::function<void(std::string&)>& edit) {
  // The copy goes under a name built from the tag, so each variant has its own file.
  return testing_support::PatchedCopy(GaugePath(deliverable), "gaugebench_" + tag + ".gau", edit);
}

void Replace(std::string& bytes, const std::string& from, const std::string& to) {
  // At least one replacement is required, so a variant that changed nothing fails here instead of
  // loading as an unchanged module.
  EXPECT_GT(testing_support::ReplaceEvery(bytes, from, to), 0) << "the module holds no " << from;
}

TEST(BadInput, EveryMalformedFileGetsAOneLineErrorAndNonZeroExit) {
  // The built command-line binary, run as a child process so its exit status and stderr can be
  // checked.
  const std::string bench = GAUGEBENCH;
  // The PE header offset, read from offset 0x3C of the DOS header; a file shorter than 0x40 bytes
  // gives 0.
  const uint32_t peOffset = [] {
    const std::string bytes = testing_support::ReadFileBytes(GaugePath("rpm_gauge"));
    uint32_t v = 0;
    if (bytes.size() >= 0x40) std::memcpy(&v, bytes.data() + 0x3C, 4);
    return v;
  }();
  struct Case {
    std::string name;
    std::string file;
    std::string expected;  // part of the message
  };
  // pe32plus writes 0x20B at the optional header's magic. That field sits 24 bytes past the PE
  // signature: 4 bytes of signature, then the 20-byte file header.
  const std::vector<Case> cases = {
      {"missing", "/nonexistent/gauge.gau", "cannot open"},
      {"text", Variant("rpm_gauge", "text", [](auto& b) { b.assign({'h', 'e', 'l', 'l', 'o'}); }), "not a PE"},
      {"truncated", Variant("rpm_gauge", "truncated", [](auto& b) { b.resize(b.size() / 3); }), "truncated"},
      {"pe32plus", Variant("rpm_gauge", "pe32plus", [&](auto& b) { b[peOffset + 24] = 0x0B; b[peOffset + 25] = 0x02; }), "PE32+"},
      {"no Linkage", Variant("rpm_gauge", "nolinkage", [](auto& b) { Replace(b, std::string("Linkage\0", 8), std::string("Linkagx\0", 8)); }), "Linkage"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string err = (std::filesystem::temp_directory_path() / "gaugebench_err.txt").string();
    // stderr goes to a file so the test can count its lines; stdout output is discarded through -o
    // /dev/null.
    const int status = std::system((bench + " render " + c.file + " -o /dev/null 2>" + err).c_str());
    EXPECT_NE(status, 0);
    std::ifstream in(err);
    std::string first, second;
    std::getline(in, first);
    // A second getline must fail: the message is exactly one line.
    EXPECT_FALSE(std::getline(in, second)) << "one line: " << first << " / " << second;
    EXPECT_NE(first.find(c.expected), std::string::npos) << first;
  }
}

TEST(BadInput, AnImportTheBenchDoesNotProvideIsNamed) {
  // Both strings are 20 bytes including the NUL, so the names in the file keep their length and
  // offsets.
  const std::string variant = Variant("cowl_flaps", "unknown_import", [](auto& b) {
    Replace(b, std::string("GetForegroundWindow\0", 20), std::string("GetForegroundWindoX\0", 20));
  });
  try {
    host::Module::Load(variant);
    FAIL() << "loaded";
  } catch (const host::LoadError& e) {
    // The error names the DLL and the function the bench cannot supply.
    EXPECT_NE(std::string(e.what()).find("imports USER32.dll!GetForegroundWindoX"), std::string::npos) << e.what();
  }
}

TEST(BadInput, MissingBitmapAndBadSetAreNamed) {
  // The dial's resource id changed to one the module does not carry.
  auto m = LoadGauge("manifold_gauge");
  // The dial carries bitmap 4096, so id 4097 has no resource behind it, and install must throw
  // with that id in its message.
  m->machine().write32(m->rootElement() + 4 * layout::element::resourceId, 4097);
  try {
    m->install();
    FAIL() << "installed without its bitmap";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("4097"), std::string::npos) << e.what();
  }
  std::ostringstream out;
  // None of these has both a numeric variable and a numeric value around one '='; each must end in
  // UsageError and never reach rendering.
  for (const char* bad : {"0x98", "0x98=", "x=1", "0x98=fast", "=5"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(cli::Run("render", {GaugePath("manifold_gauge"), "--set", bad, "-o", "/dev/null"}, out), cli::UsageError);
  }
}

}  // namespace
