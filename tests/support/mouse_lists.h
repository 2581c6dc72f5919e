// Mouse area lists written by hand into guest memory and handed to the host's install service
// the way a gauge's GaugeInstall does: for tests of how the host reads such lists.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "gauges.h"
#include "layout.h"
#include "module.h"

namespace testing_support {

// One record: kind, box, and whether it names `handler` (children only; a cursor of 1 for
// children, none for the rest).
struct MouseRecord {
  uint32_t kind;
  int32_t x = 0, y = 0, w = 0, h = 0;
  bool withHandler = false;
};

inline void InstallMouseAreas(host::Module& m, const std::vector<MouseRecord>& records, uint32_t handler) {
  guest::Machine& g = m.machine();
  const uint32_t list = g.alloc(4 * layout::mouse_area::words * static_cast<uint32_t>(records.size()));
  for (size_t i = 0; i < records.size(); ++i) {
    const uint32_t r = list + 4 * layout::mouse_area::words * static_cast<uint32_t>(i);
    const MouseRecord& c = records[i];
    g.write32(r, c.kind);
    for (unsigned k = 0; k < 4; ++k) g.write32(r + 4 * (1 + k), static_cast<uint32_t>((&c.x)[k]));
    g.write32(r + 4 * layout::mouse_area::cursor, c.kind == layout::mouse_area::kChild ? 1 : 0xFFFFFFFF);
    g.write32(r + 4 * layout::mouse_area::handler, c.withHandler ? handler : 0);
  }
  const uint32_t slot = g.read32(m.serviceTable() + 4 * layout::service::installMouseAreas);
  const uint32_t args[] = {list, m.gaugeHeader(), 0};
  g.call(slot, args, "GaugeInstall");
}

// Tests that hand lists to the ap_switch module, installed: `handler` is the one its own lists name.
class MouseListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m = LoadGauge("ap_switch");
    m->install();
    handler = m->mouseAreas()[2].handler;
  }
  using Rec = MouseRecord;
  std::unique_ptr<host::Module> m;
  uint32_t handler = 0;
};

}  // namespace testing_support
