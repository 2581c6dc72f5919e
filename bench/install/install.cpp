// Install in its three steps (plan, check, apply: install_plan.h, install_check.h,
// install_apply.h); Uninstall is in take_back.cpp.
#include "install/install.h"

#include <algorithm>
#include <stdexcept>

#include "install/install_apply.h"
#include "install/install_check.h"
#include "install/install_plan.h"
#include "install/install_steps.h"
#include "panel_cfg/config.h"
#include "text/text.h"

namespace install {

int Install(const InstallOptions& o, std::ostream& out) {
  Plan p = MakePlan(o, out);
  const std::vector<Copy> copies = CheckPlan(o, p, out);
  if (copies.empty() && p.record.lines.empty()) {
    out << "nothing to do: every gauge is there and listed\n";
    return 0;
  }
  const std::string opening = Opening(o, p);
  if (o.dryRun) {
    out << opening << "dry run: nothing was changed\n";
    return 0;
  }
  ApplyPlan(p, copies, out);
  out << opening;
  out << "to arrange them on the page: gaugebench serve \"" << p.cfgPath << "\" --gauges \"" << p.folders.gauges.string()
      << "\" --select-new\n";
  out << "to take them out again: gaugebench uninstall --sim \"" << o.sim << "\" --aircraft \"" << o.aircraft << "\"\n";
  return 0;
}

namespace {

// The gauge a gauge line names: its text from `=` to the first comma, trimmed, in lower case.
std::string NamedGauge(const std::string& text) {
  const size_t eq = text.find('=');
  if (eq == std::string::npos) return {};
  const size_t comma = text.find(',', eq + 1);
  std::string name = text.substr(eq + 1, comma == std::string::npos ? std::string::npos : comma - eq - 1);
  const size_t first = name.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  name = name.substr(first, name.find_last_not_of(" \t") - first + 1);
  return text::Lower(name);
}

}  // namespace

std::vector<AddedGauge> LastInstalled(const std::string& cfgPath) {
  const fs::path record = fs::path(cfgPath).parent_path() / kRecordName;
  const std::string recordPath = record.string();
  std::string text;
  try {
    if (!files::Exists(recordPath)) throw std::runtime_error("no such file");
    text = files::ReadAll(recordPath, kMaxRecordBytes, false);
  } catch (const std::exception& e) {
    throw std::runtime_error(recordPath + ": no install record to take the new gauges from (" + e.what() +
                             "); run gaugebench install for this aircraft first");
  }
  const std::vector<InstallRecord> records = ParseRecords(text, recordPath);
  if (records.empty()) throw std::runtime_error(recordPath + ": the install record lists no install");
  const panel::Document doc = panel::Document::Read(cfgPath);
  const panel::Config config = doc.parse();
  std::vector<AddedGauge> found;
  for (const InstallRecord::Line& l : records.back().lines) {
    const std::string wanted = NamedGauge(l.text);
    bool present = false;
    for (const panel::WindowConfig& w : config.windows)
      if (w.number == l.window)
        for (const panel::GaugeLine& g : w.gauges)
          if (g.number == l.number && !wanted.empty() && NamedGauge(LineText(doc.bytes(), g.line)) == wanted) present = true;
    const bool listed = std::any_of(found.begin(), found.end(), [&](const AddedGauge& a) { return a.window == l.window && a.number == l.number; });
    if (present && !listed) found.push_back({l.window, l.number});
  }
  if (found.empty())
    throw std::runtime_error(recordPath + ": the last install (" + records.back().when + ") added no gauge line that " + cfgPath +
                             " still holds");
  return found;
}

}  // namespace install
