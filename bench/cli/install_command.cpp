// `gaugebench install` and `gaugebench uninstall`: the command lines of bench/install.
#include "cli/install_command.h"

#include <filesystem>

#include "cli/commands.h"
#include "cli/help.h"
#include "install/folders.h"
#include "install/install.h"
#include "cli/numbers.h"

#ifndef GAUGEBENCH_GAUGE_DIR
// Used as the modules folder when --gauges is not given; a build may define its own.
#define GAUGEBENCH_GAUGE_DIR "gau"
#endif
#ifndef GAUGEBENCH_SAMPLE_PANEL
// The fallback sample panel, returned by SampleFor when --gauges was not given or no
// Panel/panel.cfg lies beside the given folder.
#define GAUGEBENCH_SAMPLE_PANEL "panels/twin_main/panel.cfg"
#endif

namespace cli {
namespace {

namespace fs = std::filesystem;

// The sample panel for a modules folder: the package's Panel/panel.cfg beside its Gauges folder,
// else the one this bench was built with.
std::string SampleFor(const std::string& gauges, bool gaugesGiven) {
  // Only a folder named with --gauges is looked around; the built-in modules folder always takes
  // the built-in sample.
  if (gaugesGiven) {
    // Normalizing first folds dot steps into a plain parent, e.g. "pkg/x/../Gauges" becomes
    // "pkg/Gauges" and is searched in "pkg"; a bare "Gauges" has an empty parent, searched as ".".
    const fs::path parent = fs::path(gauges).lexically_normal().parent_path();
    // Both lookups must find something, or the built-in sample is used instead.
    if (const auto panelDir = install::FindChild(parent.empty() ? fs::path(".") : parent, "Panel"))
      if (const auto cfg = install::FindChild(*panelDir, "panel.cfg")) return cfg->string();
  }
  return GAUGEBENCH_SAMPLE_PANEL;
}

}  // namespace

// Parses the options both commands share, refuses what the chosen one does not take, then hands
// off to install::Uninstall or install::Install.
int RunInstall(const std::vector<std::string>& args, std::ostream& out, bool uninstall) {
  const std::string form = std::string("usage: gaugebench ") + UsageOf(uninstall ? "uninstall" : "install");
  const std::string command = uninstall ? "uninstall" : "install";
  install::InstallOptions o;
  o.gauges = GAUGEBENCH_GAUGE_DIR;
  bool gaugesGiven = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw UsageError(a + " needs a value");
      return args[++i];
    };
    if (a == "--sim") {
      o.sim = value();
    } else if (a == "--aircraft") {
      o.aircraft = value();
    } else if (a == "--dry-run") {
      o.dryRun = true;
    } else if (uninstall) {
      throw UsageError(command + " does not take " + (a.rfind("-", 0) == 0 ? a : "the argument \"" + a + "\"") + "; " + form);
    } else if (a == "--gauges") {
      o.gauges = value();
      gaugesGiven = true;
    } else if (a == "--sample") {
      o.sample = value();
    } else if (a == "--window") {
      const std::string& text = value();
      const auto n = ParseInteger(text);
      if (!n || *n < 0 || *n > 999) throw UsageError("--window \"" + text + "\" is not a window number (0 to 999)");
      o.window = static_cast<int>(*n);
    } else if (a == "--scale") {
      const std::string& text = value();
      const auto n = ParseInteger(text);
      // A whole percentage only: "150" is accepted, while "150.5" or "5" is refused.
      if (!n || *n < 10 || *n > 400) throw UsageError("--scale \"" + text + "\" is not a percentage from 10 to 400");
      o.scalePercent = static_cast<int>(*n);
    } else if (a == "--at") {
      const std::string& text = value();
      // Without a comma both halves count as missing, so "12" is refused; "12,40" gives (12, 40),
      // and each half must stay within 100000 in size.
      const size_t comma = text.find(',');
      const auto x = comma == std::string::npos ? std::nullopt : ParseInteger(text.substr(0, comma));
      const auto y = comma == std::string::npos ? std::nullopt : ParseInteger(text.substr(comma + 1));
      if (!x || !y || std::abs(*x) > 100000 || std::abs(*y) > 100000) throw UsageError("--at \"" + text + "\" is not X,Y in pixels");
      o.at = {static_cast<int>(*x), static_cast<int>(*y)};
    } else if (a.rfind("-", 0) == 0) {
      throw UsageError(command + " does not take " + a + "; " + form);
    } else {
      throw UsageError(command + " does not take the argument \"" + a + "\"; " + form);
    }
  }
  // Either command needs both --sim and --aircraft; missing either gives the full usage line.
  if (o.sim.empty() || o.aircraft.empty()) throw UsageError(form);
  // Uninstall is passed only the folder, the aircraft and the dry-run flag.
  if (uninstall) return install::Uninstall({o.sim, o.aircraft, o.dryRun}, out);
  // An explicit --sample wins; otherwise the panel is looked for beside --gauges.
  if (o.sample.empty()) o.sample = SampleFor(o.gauges, gaugesGiven);
  return install::Install(o, out);
}

}  // namespace cli
