/*
 * Runs the panel command: loads the cfg and its gauges under the given memory limits, applies an
 * optional rules file and variable settings, updates once, then writes each visible window as a
 * PNG and prints the warnings. The exit status tells whether any gauge loaded at all.
 */
#include "panel/command.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "panel_cfg/cfg_keys.h"
#include "panel_cfg/document.h"
#include "panel/panel.h"

namespace panel {

std::string WindowOutputPath(const std::string& output, int n) {
  // An n of 1 or less keeps the name as given; "out/panel.png" with n=3 gives "out/panel-3.png".
  if (n <= 1) return output;
  const std::filesystem::path p(output);
  std::filesystem::path named = p;
  named.replace_filename(p.stem().string() + "-" + std::to_string(n) + p.extension().string());
  return named.string();
}

int RunCommand(const CommandOptions& o, std::ostream& out) {
  LoadOptions options;
  options.memoryBudget = o.memoryBudget;
  options.hostMemoryLimit = o.moduleMemory;
  auto panel = Panel::Load(Document::Read(o.cfg), o.cfg, o.gauges, options);
  if (!o.rules.empty()) {
    std::ifstream in(o.rules);
    if (!in) throw std::runtime_error("cannot open rules file " + o.rules);
    panel->simulator().loadRules(in, o.rules);
  }
  for (const auto& [id, value] : o.sets) panel->simulator().setVariable(id, value);
  panel->update();
  size_t printed = 0;
  // `printed` carries over between calls, so the second call prints only the warnings added while
  // drawing.
  const auto printWarnings = [&] {
    for (; printed < panel->warnings().size(); ++printed) out << panel->warnings()[printed].text() << "\n";
  };
  printWarnings();
  if (o.verbose)
    for (const Warning& w : panel->passedOver()) out << w.file << ":" << w.line << ": passed over: " << w.message << "\n";
  int written = 0;
  for (size_t i = 0; i < panel->windows().size(); ++i) {
    const Window& w = panel->windows()[i];
    if (!w.visible) continue;
    const render::Image image = panel->draw(static_cast<int>(i));
    // Counted over visible windows only, so a hidden window leaves no gap in the file numbers.
    const std::string path = WindowOutputPath(o.output, ++written);
    render::writePng(image, path);
    int shown = 0;
    for (const Placement& p : w.gauges) shown += p.module ? 1 : 0;
    out << "wrote " << path << " (" << image.width << " x " << image.height << "): " << WindowSection(w.number) << " " << (w.title.empty() ? "(untitled)" : w.title) << ", " << shown << " of " << w.gauges.size()
        << " gauges\n";
  }
  printWarnings();  // a gauge that faulted while drawing
  if (written == 0) throw std::runtime_error(o.cfg + ": no visible window to render");
  size_t lines = 0, loaded = 0;
  for (const Window& w : panel->windows())
    for (const Placement& p : w.gauges) ++lines, loaded += p.module ? 1 : 0;
  // A panel with no gauge lines at all still returns 0.
  if (lines > 0 && loaded == 0) {
    out << "no gauge loaded: all " << lines << " failed (see the warnings above)\n";
    return 1;
  }
  return 0;
}

}  // namespace panel
