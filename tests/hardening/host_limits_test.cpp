// A module that misuses the host services, and files that are not what they claim: the bench
// ends the call with one clear fault or error and stays usable. The fixtures are the real
// modules with a few guest instructions planted where a hostile module would put its own.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include "gauges.h"
#include "cli/info.h"
#include "layout.h"
#include "mouse_lists.h"
#include "records_check.h"
#include "unicorn/unicorn.h"
#include "win32.h"

namespace {

using testing_support::LoadGauge;

constexpr uint32_t kCode = 0x50000000;  // a page for planted guest code

// Guest code for an update callback (stdcall, one argument, result in ST0) that first calls
// HostServiceTable slot `slot` with `args` (pushed last to first) and then returns 0.0.
void PlantCallback(host::Module& m, unsigned slot, std::vector<uint32_t> args) {
  std::vector<uint8_t> code;
  auto imm = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) code.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  for (size_t i = args.size(); i-- > 0;) code.push_back(0x68), imm(args[i]);  // push imm32
  code.push_back(0xA1), imm(m.serviceTable() + 4 * slot);                      // mov eax, [slot]
  for (uint8_t b : {0xFF, 0xD0, 0xD9, 0xEE, 0xC2, 0x04, 0x00}) code.push_back(b);  // call eax; fldz; ret 4
  m.machine().map(kCode, 0x1000, UC_PROT_READ | UC_PROT_EXEC);
  m.machine().write(kCode, code.data(), code.size());
}

// The first Needle of the tree gets the planted code as its update callback.
void UseAsNeedleCallback(host::Module& m) {
  for (const host::ElementView& e : m.elements())
    if (e.kind == layout::element::kNeedle) {
      m.machine().write32(e.address + 4 * layout::needle::updateCallback, kCode);
      return;
    }
  FAIL() << "no Needle";
}

guest::Fault UpdateFault(host::Module& m) {
  try {
    m.update();
  } catch (const guest::Fault& f) {
    return f;
  }
  ADD_FAILURE() << "the update went through";
  return guest::Fault(guest::FaultKind::BadRead, "", 0, 0, "", "");
}

TEST(HostServices, ReenteringTheUpdateFromAnUpdateCallbackEndsInOneFault) {
  auto m = LoadGauge("rpm_gauge");
  m->start();
  PlantCallback(*m, layout::service::updateElements, {m->rootElement()});
  UseAsNeedleCallback(*m);
  const guest::Fault f = UpdateFault(*m);
  EXPECT_EQ(f.kind, guest::FaultKind::HostLimit);
  const std::string message = f.what();
  EXPECT_NE(message.find("HostUpdateElements called with 8 host services already running"), std::string::npos) << message;
  EXPECT_NE(message.find("update callback"), std::string::npos) << message;
  EXPECT_EQ(message.find('\n'), std::string::npos);
  // The module is still usable once its callback behaves.
  for (const host::ElementView& e : m->elements())
    if (e.kind == layout::element::kNeedle)
      m->machine().write32(e.address + 4 * layout::needle::updateCallback, *m->symbolAddress("EngineNeedleValue"));
  m->update();
  m->draw();
}

TEST(HostServices, KillingOrInstallingWhileTheUpdateWalksTheTreeIsRefused) {
  struct Case {
    const char* name;
    unsigned slot;
    bool withHandle;
  };
  for (const Case& c : {Case{"kill", layout::service::killElements, false}, Case{"install", layout::service::installElements, true}}) {
    SCOPED_TRACE(c.name);
    auto m = LoadGauge("rpm_gauge");
    m->start();
    std::vector<uint32_t> args{m->rootElement()};
    if (c.withHandle) args.push_back(m->base());
    PlantCallback(*m, c.slot, args);
    UseAsNeedleCallback(*m);
    const guest::Fault f = UpdateFault(*m);
    EXPECT_EQ(f.kind, guest::FaultKind::HostCall);
    EXPECT_NE(std::string(f.what()).find("while HostUpdateElements walks the element tree"), std::string::npos) << f.what();
    // Every element is still installed and drawable; a later kill from the host is fine.
    EXPECT_TRUE(m->installed());
    m->draw();
    EXPECT_GT(m->frame().width, 0);
    m->kill();
    EXPECT_FALSE(m->installed());
  }
}

// Mouse area lists whose boxes leave the 32-bit range when placed at their parent's origin.
class MouseBoxes : public testing_support::MouseListTest {
 protected:
  // Every child names the handler.
  void Install(std::vector<Rec> records) {
    for (Rec& r : records) r.withHandler = r.kind == layout::mouse_area::kChild;
    testing_support::InstallMouseAreas(*m, records, handler);
  }
};

TEST_F(MouseBoxes, BoxesOutsideTheThirtyTwoBitRangeAreRefused) {
  constexpr uint32_t P = layout::mouse_area::kParent, C = layout::mouse_area::kChild, E = layout::mouse_area::kEndOfParent,
                     L = layout::mouse_area::kEndOfList;
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max(), kMin = std::numeric_limits<int32_t>::min();
  const std::vector<std::vector<Rec>> lists = {
      {{P, kMax - 5, 0, 10, 10}, {C, 0, 0, 1, 1}, {E}, {L}},   // parent's own box overflows
      {{P, kMax - 5, 0, 1, 1}, {C, 10, 0, 1, 1}, {E}, {L}},    // parent x plus child x
      {{P, 0, kMin + 2, 1, 1}, {C, 0, -10, 1, 1}, {E}, {L}},   // below the range
      {{P, 0, 0, 1, 1}, {C, kMin, 0, -10, 1}, {E}, {L}},       // a negative width past the bottom
  };
  for (const auto& list : lists) {
    try {
      Install(list);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("outside the 32-bit pixel range"), std::string::npos) << e.what();
    }
  }
  // The largest box that fits is taken, and a press at its far corner finds it.
  Install({{P, kMax - 20, 0, 1, 1}, {C, 10, 0, 10, 10}, {E}, {L}});
  ASSERT_NE(m->areaAt(kMax - 1, 5), nullptr);
  EXPECT_EQ(m->areaAt(kMax - 1, 5)->x, kMax - 10);
}

// Throttle 1 at 16384 moves its knob by 16384 times the axis scale. However far that is, the
// knob is drawn nowhere, exactly as at 16384 pixels below a 68-pixel frame; a position that
// wrapped around the 32-bit range would bring it back (2^32 pixels is where it rests).
TEST(HostServices, ASliderMovedFarOffTheFrameIsClipped) {
  const auto frameWithScale = [](double scale) {
    auto m = LoadGauge("quadrant");
    m->start();
    for (const host::ElementView& e : m->elements()) {
      if (e.kind != layout::element::kSlider) continue;
      const uint32_t axis = e.address + 4 * layout::slider::yAxis;
      m->machine().writeDouble(axis + 4 * layout::slider_axis::scale, scale);
    }
    m->simulator().setVariable(0x80, 16384);
    m->update();
    m->draw();
    return m->frame();
  };
  const render::Image resting = frameWithScale(0), off = frameWithScale(1);
  ASSERT_EQ(off.width, 190);
  ASSERT_FALSE(resting.pixels == off.pixels) << "the knob shows nowhere even at rest";
  for (double scale : {262144.0, -262144.0, 524288.0, 1e12, 1e300, -1e300}) {
    SCOPED_TRACE(scale);
    EXPECT_TRUE(frameWithScale(scale).pixels == off.pixels) << "the knob is drawn " << 16384 * scale << " pixels away";
  }
  // A scale that is not a number moves nothing.
  EXPECT_TRUE(frameWithScale(std::numeric_limits<double>::infinity()).pixels == resting.pixels);
}

TEST(HostServices, InfoStopsAFailureListWithoutEndWhereCheckDoes) {
  auto m = LoadGauge("rpm_gauge");
  const uint32_t list = m->machine().alloc(8 * 200);
  for (uint32_t i = 0; i < 2 * 200; ++i) m->machine().write32(list + 4 * i, 7);
  m->machine().write32(m->rootElement() + 4 * layout::element::failures, list);
  const std::string info = cli::Describe(*m);
  size_t entries = 0;
  for (size_t at = 0; (at = info.find("(7, 7)", at)) != std::string::npos; ++at) ++entries;
  EXPECT_EQ(entries, static_cast<size_t>(host::kMaxFailureEntries));
  EXPECT_NE(info.find("no (0, 0) end within 64 entries"), std::string::npos);
  bool flagged = false;
  for (const pe::Violation& v : host::CheckRecords(*m)) flagged |= v.detail.find("FailureList is not closed") != std::string::npos;
  EXPECT_TRUE(flagged);
}

// Host memory: a module's sound buffers and decoded bitmaps count against its limit; the
// bitmaps are decoded once however many elements show them; lookups and logs stay bounded.
TEST(HostMemory, ABufferPastTheModulesLimitEndsTheCallWithAFault) {
  auto probe = LoadGauge("cowl_flaps");
  probe->start();
  const uint64_t bitmaps = probe->hostMemoryUsed();
  EXPECT_GT(bitmaps, 0u);

  host::ModuleOptions options;
  options.hostMemoryLimit = bitmaps + 64;  // the pictures, and not the click's sound buffer
  auto m = LoadGauge("cowl_flaps", options);
  m->start();
  try {
    m->gesture(10, {100});
    FAIL() << "the click went through";
  } catch (const guest::Fault& f) {
    EXPECT_EQ(f.kind, guest::FaultKind::HostLimit);
    EXPECT_NE(std::string(f.what()).find("IDirectSound::CreateSoundBuffer of"), std::string::npos) << f.what();
    EXPECT_NE(std::string(f.what()).find("mouse handler"), std::string::npos) << f.what();
  }
  EXPECT_EQ(m->hostMemoryUsed(), bitmaps);
}

TEST(HostMemory, RepeatedClicksKeepMemoryHandlesAndLogsFlat) {
  auto m = LoadGauge("cowl_flaps");
  m->start();
  m->gesture(10, {100});
  const uint64_t used = m->hostMemoryUsed();
  const size_t handles = m->win32().resources.size();
  for (int i = 0; i < 3000; ++i) {
    m->gesture(i % 2 ? 10 : 100, {100});
    m->update();
  }
  EXPECT_EQ(m->hostMemoryUsed(), used);
  EXPECT_EQ(m->win32().resources.size(), handles);
  EXPECT_LE(m->win32().apiLog.size(), host::kCallLogEntries);
  EXPECT_EQ(m->serviceCalls().size(), host::kCallLogEntries) << "the latest calls, no more";
  EXPECT_EQ(m->serviceCalls().back().name, "HostUpdateElements");
}

TEST(HostMemory, ABitmapIsDecodedOncePerModule) {
  auto m = LoadGauge("rpm_gauge");
  m->start();
  const uint64_t used = m->hostMemoryUsed();
  const uint32_t id = m->elements()[0].resourceId;
  EXPECT_EQ(m->sharedBitmap(id).get(), m->sharedBitmap(id).get());
  m->kill();
  m->install();
  EXPECT_EQ(m->hostMemoryUsed(), used) << "installing again decodes nothing again";
}

TEST(HostMemory, LoggedSoundsKeepTheirSamplesUpToTheLimit) {
  host::Simulator s;
  const size_t chunk = host::Simulator::kMaxLoggedSampleBytes / 4 + 1;
  for (int i = 0; i < 6; ++i) {
    host::Event e;
    e.samples.assign(chunk, static_cast<uint8_t>(i));
    s.sound(std::move(e));
  }
  ASSERT_EQ(s.events().size(), 6u);
  size_t held = 0;
  for (const host::Event& e : s.events()) held += e.samples.size();
  EXPECT_LE(held, host::Simulator::kMaxLoggedSampleBytes);
  EXPECT_TRUE(s.events()[0].samples.empty()) << "the oldest give up their samples";
  EXPECT_EQ(s.events().back().samples.size(), chunk);
}

// Files that are not modules.
TEST(Files, AFifoGivenAsAModuleIsRefusedWithoutWaiting) {
  const auto fifo = std::filesystem::temp_directory_path() / ("gaugebench_fifo_" + std::to_string(getpid()) + ".gau");
  std::filesystem::remove(fifo);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  try {
    host::Module::Load(fifo.string());
    ADD_FAILURE() << "loaded";
  } catch (const host::LoadError& e) {
    EXPECT_NE(std::string(e.what()).find("not a regular file"), std::string::npos) << e.what();
  }
  std::filesystem::remove(fifo);
}

TEST(Files, LoadErrorsNameThePathOnce) {
  const auto dir = std::filesystem::temp_directory_path() / "gaugebench_load_errors";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "short.gau") << "MZ";
  for (const std::string& path : {(dir / "missing.gau").string(), (dir / "short.gau").string(), dir.string()}) {
    try {
      host::Module::Load(path);
      ADD_FAILURE() << path;
    } catch (const host::LoadError& e) {
      const std::string message = e.what();
      const size_t first = message.find(path);
      ASSERT_NE(first, std::string::npos) << message;
      EXPECT_EQ(message.find(path, first + 1), std::string::npos) << message;
    }
  }
}

#if defined(__SANITIZE_ADDRESS__)
#define GAUGEBENCH_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GAUGEBENCH_ASAN 1
#endif
#endif

// Unicorn maps a 1 GB translation buffer for each machine and exits the process when it cannot.
// Under an address-space limit, loading is a LoadError and the process lives on. (AddressSanitizer
// reserves terabytes of address space up front, so the limit cannot be set under it.)
TEST(Files, NoRoomForTheEmulatorIsALoadError) {
#ifdef GAUGEBENCH_ASAN
  GTEST_SKIP() << "an address-space limit cannot be set under AddressSanitizer";
#else
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::ifstream status("/proc/self/status");
    uint64_t vmKb = 0;
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmSize:", 0) == 0) vmKb = std::stoull(line.substr(7));
    const rlim_t limit = (vmKb << 10) + (uint64_t{256} << 20);
    const rlimit r{limit, limit};
    setrlimit(RLIMIT_AS, &r);
    try {
      host::Module::Load(testing_support::GaugePath("rpm_gauge"));
    } catch (const host::LoadError& e) {
      _exit(std::string(e.what()).find("translation buffer") != std::string::npos ? 0 : 3);
    } catch (...) {
      _exit(4);
    }
    _exit(5);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: another message, 4: another exception, 5: loaded, 1: Unicorn exited";
#endif
}

}  // namespace
