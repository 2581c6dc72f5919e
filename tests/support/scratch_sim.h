// A scratch simulator folder for tests of install and what follows it: Sim/Aircraft/Twin/Panel
// with the panel.cfg given, a main background (a black windshield band over grey panel) and an
// overhead one, and three of our built modules in a folder of their own, "ours".
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "bmp_file.h"
#include "gauges.h"

namespace testing_support {

// The main window's background: 1024 x 768, its top 200 rows black.
inline void WriteMainBackground(const std::filesystem::path& path) {
  WriteBmp(path, 1024, 768, [](int, int y) { return y < 200 ? BmpColour{0, 0, 0} : BmpColour{70, 70, 70}; });
}

struct ScratchSim {
  // Made under `root`, an empty folder the test owns.
  ScratchSim(const std::filesystem::path& root, const std::string& panelCfg)
      : sim(root / "Sim"), panel(sim / "Aircraft" / "Twin" / "Panel"), cfg(panel / "panel.cfg"), ours(root / "ours") {
    std::filesystem::create_directories(panel);
    std::ofstream(cfg, std::ios::binary) << panelCfg;
    WriteMainBackground(panel / "main.bmp");
    WriteBmp(panel / "overhead.bmp", 800, 500, BmpColour{90, 90, 90});
    std::filesystem::create_directories(ours);
    for (const char* m : {"rpm_gauge", "manifold_gauge", "ap_switch"})
      std::filesystem::copy_file(GaugePath(m), ours / (std::string(m) + ".gau"));
  }

  std::filesystem::path sim, panel, cfg, ours;
};

}  // namespace testing_support
