/*
 * Decides whether a change to panel.cfg can be carried into the already-loaded panel::Panel
 * without loading it again, and carries it when so. Both functions compare the parsed config
 * before and after with the panel and return false as soon as anything else differs. They touch
 * the panel only after every check passes, so a false return leaves it as it was. PatchBoxes
 * handles moved or resized gauges; PatchOneGauge handles one gauge line added to or removed from
 * one window.
 */
#include "serve/edit/panel_patch.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace serve {
namespace {

// Everything about a window but its gauges, for telling a box edit from any other.
bool SameWindow(const panel::WindowConfig& a, const panel::WindowConfig& b) {
  return a.number == b.number && a.title == b.title && a.ident == b.ident && a.file == b.file && a.sizeMmW == b.sizeMmW &&
         a.sizeMmH == b.sizeMmH && a.sizeRatio == b.sizeRatio && a.positionCode == b.positionCode &&
         a.visible == b.visible && a.gauges.size() == b.gauges.size();
}

// Requiring equal lines here lets PatchBoxes find each placement by the line in the new config.
bool SameGaugeButBox(const panel::GaugeLine& a, const panel::GaugeLine& b) {
  return a.number == b.number && a.name == b.name && a.parameter == b.parameter && a.line == b.line && a.error == b.error;
}

// Two gauge lines alike but for where they stand in the file.
bool SameGaugeLine(const panel::GaugeLine& a, const panel::GaugeLine& b) {
  return a.number == b.number && a.name == b.name && a.parameter == b.parameter && a.error == b.error && a.x == b.x &&
         a.y == b.y && a.w == b.w && a.h == b.h;
}

}  // namespace

bool PatchBoxes(panel::Panel& p, const panel::Config& before, const panel::Config& after) {
  if (before.windows.size() != after.windows.size() || p.windows().size() != after.windows.size()) return false;
  struct Change {
    panel::Placement* placement;
    int x, y, w, h;
  };
  std::vector<Change> changes;
  for (size_t i = 0; i < after.windows.size(); ++i) {
    const panel::WindowConfig &a = before.windows[i], &b = after.windows[i];
    panel::Window& window = p.windows()[i];
    if (!SameWindow(a, b) || window.number != b.number) return false;
    for (size_t k = 0; k < b.gauges.size(); ++k) {
      const panel::GaugeLine &ga = a.gauges[k], &gb = b.gauges[k];
      if (!SameGaugeButBox(ga, gb)) return false;
      if (ga.x == gb.x && ga.y == gb.y && ga.w == gb.w && ga.h == gb.h) continue;
      auto at = std::find_if(window.gauges.begin(), window.gauges.end(),
                             [&](const panel::Placement& pl) { return pl.line == gb.line; });
      if (at == window.gauges.end()) return false;
      // Width and height start as the placement's own, and are kept when the line gives neither.
      Change c{&*at, gb.x, gb.y, at->w, at->h};
      if (gb.w) {
        // As the loader sizes a gauge whose line gives the width.
        c.w = *gb.w;
        if (gb.h) {
          c.h = *gb.h;
        } else if (at->module && at->module->frame().width > 0) {
          // A width of 100 over a module frame of 200 by 50 gives round(100*50/200) = 25, and
          // never less than 1.
          c.h = std::max(1, static_cast<int>(std::lround(static_cast<double>(c.w) * at->module->frame().height /
                                                         at->module->frame().width)));
        } else {
          c.h = c.w;
        }
      } else if (ga.w || ga.h != gb.h) {
        return false;  // the size goes back to the module's own: the loader works that out
      }
      changes.push_back(c);
    }
  }
  for (const Change& c : changes) {
    c.placement->x = c.x, c.placement->y = c.y, c.placement->w = c.w, c.placement->h = c.h;
  }
  return true;
}

bool PatchOneGauge(panel::Panel& p, const panel::Config& before, const panel::Config& after) {
  if (before.windows.size() != after.windows.size() || p.windows().size() != after.windows.size()) return false;
  std::optional<size_t> changed;  // the window whose gauge count differs
  for (size_t i = 0; i < after.windows.size(); ++i) {
    // These are copies, because b.gauges is overwritten below to compare the rest of the window.
    panel::WindowConfig a = before.windows[i], b = after.windows[i];
    if (a.gauges.size() == b.gauges.size()) {
      if (!SameWindow(a, b)) return false;
      for (size_t k = 0; k < a.gauges.size(); ++k)
        if (!SameGaugeLine(a.gauges[k], b.gauges[k])) return false;
      continue;
    }
    const size_t more = std::max(a.gauges.size(), b.gauges.size()), fewer = std::min(a.gauges.size(), b.gauges.size());
    // A second window with a changed count, a difference of more than one gauge, or a panel window
    // out of step with the old config all fall back.
    if (changed || more != fewer + 1 || p.windows()[i].gauges.size() != a.gauges.size()) return false;
    b.gauges = a.gauges;  // the rest of the window alike
    if (!SameWindow(a, b)) return false;
    changed = i;
  }
  if (!changed) return false;
  const panel::WindowConfig &a = before.windows[*changed], &b = after.windows[*changed];
  const bool adding = b.gauges.size() > a.gauges.size();
  const auto& longer = adding ? b.gauges : a.gauges;
  const auto& shorter = adding ? a.gauges : b.gauges;
  size_t at = 0;
  while (at < shorter.size() && SameGaugeLine(shorter[at], longer[at])) ++at;
  for (size_t k = at; k < shorter.size(); ++k)
    if (!SameGaugeLine(shorter[k], longer[k + 1])) return false;
  // The document gained or lost exactly that line: every later line moved by one.
  const int line = longer[at].line;
  const auto moved = [&](int old) { return adding ? (old >= line ? old + 1 : old) : (old > line ? old - 1 : old); };
  for (size_t i = 0; i < after.windows.size(); ++i) {
    const auto &ga = before.windows[i].gauges, &gb = after.windows[i].gauges;
    if (moved(before.windows[i].line) != after.windows[i].line) return false;
    for (size_t k = 0, j = 0; k < ga.size(); ++k) {
      // k walks the old gauges and j the new ones, stepping over the removed or inserted gauge.
      if (i == *changed && !adding && k == at) continue;
      if (i == *changed && adding && j == at) ++j;
      if (j >= gb.size() || moved(ga[k].line) != gb[j++].line) return false;
    }
  }
  const int window = static_cast<int>(*changed);
  if (adding) {
    // The shifts mirror moved: lines from line onward move down before the new gauge goes in
    // there; on removal the gauge goes first and only the lines after it move up.
    p.shiftLines(line, 1);
    p.insertGauge(window, at, longer[at]);
  } else {
    p.removeGauge(window, at);
    p.shiftLines(line + 1, -1);
  }
  return true;
}

}  // namespace serve
