// The release's deliverables, in the order of the one list the build reads (gauges/deliverables.txt,
// generated into release_gauges.h), and what the tests of the release take from them: a folder
// holding just their built modules, and the width the sample panel gives each of them.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "gauges.h"
#include "panel/panel.h"
#include "release_gauges.h"

namespace testing_support {

// The deliverables (module names, no .gau), in the list's order.
inline std::vector<std::string> Deliverables() {
  std::vector<std::string> names;
  for (const cli::ReleaseGauge& g : cli::kReleaseGauges) names.push_back(g.deliverable);
  return names;
}

// Copies the built modules of the deliverables, and nothing else, into `folder` (made if
// missing): the modules a release installs. Returns `folder`.
inline std::filesystem::path CopyDeliverables(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  for (const std::string& m : Deliverables()) std::filesystem::copy_file(GaugePath(m), folder / (m + ".gau"));
  return folder;
}

// The width, in the sample panel's pixels, of each module its main window shows, by module name.
inline std::map<std::string, int> SampleWidths(const std::string& samplePanel) {
  std::map<std::string, int> widths;
  const auto sample = panel::Panel::Load(samplePanel, GAUGE_DIR);
  for (const panel::Placement& p : sample->windows().at(0).gauges)
    if (p.module) widths[std::filesystem::path(p.module->path()).stem().string()] = p.w;
  return widths;
}

}  // namespace testing_support
