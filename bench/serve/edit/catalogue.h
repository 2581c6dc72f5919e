// The gauge modules a panel can add: every .gau file under the gauges folder (sub-folders
// included, as panel.cfg can name `folder\module!gauge`) with the gauge its header names, read
// from the file without running it.
#pragma once

#include <string>
#include <vector>

namespace serve {

struct CatalogueEntry {
  std::string file;       // relative to the gauges folder, '/' between folders: "twin/rpm_gauge.gau"
  std::string gaugeName;  // empty when the file is no readable gauge module: then `problem` says why
  std::string problem;
  // How a gauge line names it: "twin\rpm_gauge!ZAF-M8V-RPM2-v1s" (module file without .gau).
  std::string lineName() const;
};

// At most kMaxCatalogue files, down to two folders below the gauges folder, sorted by file; an absent folder lists none.
inline constexpr size_t kMaxCatalogue = 2000;
std::vector<CatalogueEntry> ListGauges(const std::string& gaugesDir);

}  // namespace serve
