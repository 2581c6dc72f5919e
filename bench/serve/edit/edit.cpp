// The page's edits of the document as steps of a history: each edit on a copy of the document,
// undo and redo, and showing the result on the live panel (in place when only boxes or one gauge
// changed). Reading and writing panel.cfg are in editor_files.cpp.
#include "serve/edit/edit.h"

#include <algorithm>
#include <vector>

#include "serve/edit/catalogue.h"
#include "serve/edit/edit_work.h"
#include "serve/edit/edit_json.h"
#include "serve/edit/panel_patch.h"
#include "panel_cfg/config.h"
#include "panel_cfg/document.h"
#include "panel/panel.h"
#include "serve/session/session.h"
#include "text/text.h"

namespace serve {
namespace {

// Runs a document edit, turning its refusal into the editor's.
template <class F>
void Refusing(F edit) {
  try {
    edit();
  } catch (const std::invalid_argument& e) {
    throw EditRefused(e.what());
  }
}

// Numbers written "A" or "A,B,..." (blanks around them taken), each from min to max; refused
// with `what` named when the text is not that many of them.
std::vector<int> Numbers(const std::string& value, size_t fewest, size_t most, int min, int max, const std::string& what) {
  std::vector<int> out;
  size_t start = 0;
  for (;;) {
    const size_t comma = value.find(',', start);
    std::string field = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const size_t a = field.find_first_not_of(" \t"), b = field.find_last_not_of(" \t");
    field = a == std::string::npos ? "" : field.substr(a, b - a + 1);
    const text::WholeNumber n = text::ParseWhole(field, min, max);
    if (!n.value || out.size() == most) break;
    out.push_back(static_cast<int>(*n.value));
    if (comma == std::string::npos) {
      if (out.size() >= fewest) return out;
      break;
    }
    start = comma + 1;
  }
  throw EditRefused(what + " wants " + (fewest == most ? std::to_string(fewest) : std::to_string(fewest) + " or " + std::to_string(most)) +
                    " whole number" + (most > 1 ? "s" : "") + " from " + std::to_string(min) + " to " + std::to_string(max) +
                    ", got " + text::Quoted(value));
}


}  // namespace

// The edit state as JSON (see edit.h); on the panel thread.
std::string Editor::stateJson() const {
  const Work& w = *work_;
  EditorState s;
  s.file = cfgPath_;
  s.dirty = w.dirty();
  s.undo = w.undo.size(), s.redo = w.redo.size();
  s.conflict = w.conflict;
  try {
    s.diskChanged = panel::Document::Read(cfgPath_).bytes() != w.base;
  } catch (const std::exception&) {
    s.diskChanged = true;  // gone or unreadable: saving puts it back
  }
  s.needsOverwrite = w.needsOverwrite;
  s.problems = w.problems;
  s.notice = w.notice;
  s.selectNew = w.selectNew;
  return EditorJson(s, w.doc->parse());
}

std::string Editor::state() {
  return session_.withPanel([this](panel::Panel&) { return stateJson(); });
}

void Editor::selectNew(std::vector<std::pair<int, int>> gauges) {
  session_.withPanel([&](panel::Panel&) { work_->selectNew = std::move(gauges); });
}

// The session's way of loading panels, on the simulator of the panel shown now (so variables,
// rules and the event log carry over).
panel::LoadOptions Editor::loadOptions(const panel::Panel& p) const {
  panel::LoadOptions options = session_.loadOptions();
  options.simulator = p.sharedSimulator();
  return options;
}

// Shows the document's bytes on the panel: boxes changed in place, or one gauge loaded or dropped,
// when that is all that changed, else the panel built anew from the document on the same simulator.
void Editor::show(panel::Panel& p, const std::string& before) {
  const panel::Config old = panel::Document::FromBytes(before, cfgPath_).parse();
  const panel::Config now = work_->doc->parse();
  if (PatchBoxes(p, old, now) || PatchOneGauge(p, old, now)) {
    session_.layoutChanged();
    return;
  }
  session_.replacePanel(panel::Panel::Load(*work_->doc, cfgPath_, gaugesDir_, loadOptions(p)));
}

// Runs `change` on the document as one step of the history and shows the result.
template <class F>
std::string Editor::edit(F change, uint64_t drag) {
  return session_.withPanel(
      [&](panel::Panel& p) {
        Work& w = *work_;
        const std::string before = w.doc->bytes();
        panel::Document next = *w.doc;
        change(next);  // throws before anything changed
        const bool sameStep = drag != 0 && drag == w.lastDrag && !w.undo.empty();
        if (!sameStep) {
          w.undo.push_back(before);
          // The oldest steps go first beyond the step and byte limits.
          size_t bytes = 0;
          for (const std::string& step : w.undo) bytes += step.size();
          while (w.undo.size() > 1 && (w.undo.size() > settings_.historyLimit || bytes > settings_.historyBytes)) {
            bytes -= w.undo.front().size();
            w.undo.erase(w.undo.begin());
          }
        }
        w.redo.clear();
        w.lastDrag = drag;
        w.needsOverwrite = false;
        w.notice.clear();
        w.doc = std::move(next);
        show(p, before);
        return stateJson();
      },
      true);
}

std::string Editor::setBox(int window, int gauge, int x, int y, std::optional<int> w, std::optional<int> h, uint64_t drag, int line) {
  return edit(
      [&](panel::Document& d) {
        try {
          d.setBox(window, gauge, panel::GaugeBox{x, y, w, h}, line);
        } catch (const std::invalid_argument& e) {
          throw EditRefused(e.what());
        }
      },
      drag);
}

std::string Editor::add(int window, const std::string& file, int x, int y) {
  // The module list is read here, off the panel thread.
  std::optional<CatalogueEntry> module;
  for (CatalogueEntry& e : ListGauges(gaugesDir_))
    if (e.file == file) module = std::move(e);
  if (!module) throw EditRefused("no module " + file + " in " + gaugesDir_);
  if (module->gaugeName.empty()) throw EditRefused(file + ": " + module->problem);
  return edit(
      [&](panel::Document& d) {
        for (const panel::WindowConfig& wc : d.parse().windows)
          if (wc.number == window && wc.gauges.size() >= kMaxWindowGauges)
            throw EditRefused("the window has " + std::to_string(wc.gauges.size()) + " gauges; the page adds no more");
        try {
          d.add(window, module->lineName(), panel::GaugeBox{x, y, std::nullopt, std::nullopt});
        } catch (const std::invalid_argument& e) {
          throw EditRefused(e.what());
        }
      },
      0);
}

std::string Editor::remove(int window, int gauge, int line) {
  return edit(
      [&](panel::Document& d) {
        try {
          d.remove(window, gauge, line);
        } catch (const std::invalid_argument& e) {
          throw EditRefused(e.what());
        }
      },
      0);
}

std::string Editor::change(const std::function<void(panel::Document&)>& change, uint64_t drag) {
  return edit([&](panel::Document& d) { Refusing([&] { change(d); }); }, drag);
}

std::string Editor::setGaugeLine(int window, int gauge, const std::string& name, const std::string& parameter, int line) {
  return edit(
      [&](panel::Document& d) {
        Refusing([&] {
          const panel::GaugeLine now = d.gauge(window, gauge, line);
          const std::string newName = panel::Utf8ToCodePage(name), newParameter = panel::Utf8ToCodePage(parameter);
          if (newName != now.name) d.setGaugeName(window, gauge, newName, now.line);
          if (newParameter != now.parameter) d.setParameter(window, gauge, newParameter, now.line);
        });
      },
      0);
}

std::string Editor::moveGauge(int window, int gauge, int target, bool after, int line, int targetLine) {
  return edit([&](panel::Document& d) { Refusing([&] { d.moveGauge(window, gauge, target, after, line, targetLine); }); }, 0);
}

std::string Editor::renumber(int window) {
  return edit([&](panel::Document& d) { Refusing([&] { d.renumber(window); }); }, 0);
}

std::string Editor::setWindowKey(int window, const std::string& key, const std::string& value) {
  return edit(
      [&](panel::Document& d) {
        Refusing([&] {
          const std::string bytes = panel::Utf8ToCodePage(value);
          if (key == "title") return d.setTitle(window, bytes);
          if (key == "visible") return d.setVisible(window, Numbers(value, 1, 1, 0, 1, "visible")[0] == 1);
          if (key != "ident" && key != "file" && key != "size_mm" && key != "position" && key != "background_color")
            throw EditRefused("no window key " + text::Quoted(key));
          if (value.empty()) return d.removeWindowKey(window, key);
          if (key == "ident") return d.setIdent(window, bytes);
          if (key == "file") return d.setFile(window, bytes);
          if (key == "position") return d.setPosition(window, Numbers(value, 1, 1, 0, 1000, "position")[0]);
          if (key == "size_mm") {
            const std::vector<int> wh = Numbers(value, 1, 2, panel::kGaugeLineLimits.minSize, panel::kGaugeLineLimits.maxSize, "size_mm");
            return d.setSizeMm(window, wh[0], wh.size() > 1 ? std::optional<int>(wh[1]) : std::nullopt);
          }
          const std::vector<int> rgb = Numbers(value, 3, 3, 0, 255, "background_color");
          d.setBackgroundColor(window, render::Rgba{static_cast<uint8_t>(rgb[0]), static_cast<uint8_t>(rgb[1]), static_cast<uint8_t>(rgb[2]), 255});
        });
      },
      0);
}

std::string Editor::addWindow() {
  return edit(
      [&](panel::Document& d) {
        if (d.parse().windows.size() >= panel::kMaxWindows) throw EditRefused("the panel has as many windows as the reader takes");
        panel::Document::NewWindow w;
        w.title = "New window";
        w.sizeMmW = 320, w.sizeMmH = 240;
        w.backgroundColor = render::Rgba{32, 36, 42, 255};
        w.visible = true;
        Refusing([&] { d.addWindow(w); });
      },
      0);
}

std::string Editor::removeWindow(int window) {
  return edit([&](panel::Document& d) { Refusing([&] { d.removeWindow(window); }); }, 0);
}

std::string Editor::step(bool back) {
  return session_.withPanel(
      [&](panel::Panel& p) {
        Work& w = *work_;
        std::vector<std::string>& from = back ? w.undo : w.redo;
        std::vector<std::string>& to = back ? w.redo : w.undo;
        if (from.empty()) throw EditRefused(back ? "nothing to undo" : "nothing to redo");
        const std::string before = w.doc->bytes();
        to.push_back(before);
        w.doc = panel::Document::FromBytes(std::move(from.back()), cfgPath_);
        from.pop_back();
        w.lastDrag = 0;
        w.needsOverwrite = false;
        w.notice.clear();
        show(p, before);
        return stateJson();
      },
      true);
}

std::string Editor::undo() { return step(true); }
std::string Editor::redo() { return step(false); }

std::string Editor::revert() {
  return edit(
      [&](panel::Document& d) {
        if (d.bytes() == work_->opened) throw EditRefused("the panel is the file as opened");
        d = panel::Document::FromBytes(work_->opened, cfgPath_);
      },
      0);
}

}  // namespace serve
