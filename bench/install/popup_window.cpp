#include "install/popup_window.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "panel_cfg/cfg_keys.h"
#include "panel_cfg/cfg_text.h"
#include "text/text.h"

namespace install {
namespace {

// The text of each line of `bytes`, without its line end, as the reader splits them.
std::vector<std::string> Lines(std::string_view bytes) {
  std::vector<std::string> out;
  for (const panel::cfgtext::Line& l : panel::cfgtext::SplitLines(bytes)) out.emplace_back(bytes.substr(l.begin, l.end - l.begin));
  return out;
}

const panel::WindowConfig* FindWindow(const panel::Config& config, int number) {
  for (const panel::WindowConfig& w : config.windows)
    if (w.number == number) return &w;
  return nullptr;
}

}  // namespace

PopupLayout LayPopup(const std::vector<Group>& groups) {
  PopupLayout layout;
  layout.boxes = PlaceAt(kGap, kGap, kPopupRowWidth, groups);
  for (const std::vector<Box>& group : layout.boxes)
    for (const Box& b : group) {
      layout.w = std::max(layout.w, b.x + b.w + kGap);
      layout.h = std::max(layout.h, b.y + b.h + kGap);
    }
  return layout;
}

AddedPopup AddPopup(panel::Document& doc, const PopupLayout& layout, const std::vector<std::string>& names) {
  const std::string before = doc.bytes();
  const panel::Config config = doc.parse();
  std::set<std::string> titles, idents;
  for (const panel::WindowConfig& w : config.windows) {
    titles.insert(text::Lower(w.title));
    idents.insert(text::Lower(w.ident));
  }
  AddedPopup added;
  added.title = kPopupTitle;
  for (int n = 2; titles.count(text::Lower(added.title)); ++n) added.title = std::string(kPopupTitle) + " " + std::to_string(n);
  for (int id = 10000; added.ident.empty(); ++id)
    if (!idents.count(std::to_string(id))) added.ident = std::to_string(id);

  panel::Document::NewWindow header;
  header.title = added.title;
  added.number = doc.addWindow(header);
  // The gauge lines first: each goes after the header (or the gauge line before it); then each key
  // goes after the header (or the key before it), so that the keys stand above the gauges.
  size_t i = 0;
  for (const std::vector<Box>& group : layout.boxes)
    for (const Box& b : group) doc.add(added.number, names.at(i++), {b.x, b.y, b.w, std::nullopt});
  doc.setBackgroundColor(added.number, kPopupColour);
  doc.setSizeMm(added.number, layout.w, layout.h);
  doc.setPosition(added.number, kPopupPosition);
  doc.setVisible(added.number, false);
  doc.setIdent(added.number, added.ident);

  // The lines written: the window's section (a blank line, the header, five keys) above its
  // gauge lines, and its title entry (with the [Window Titles] header and a blank line after it
  // when the section was made for it). Taking them all away must give back the file as it was.
  const panel::Config now = doc.parse();
  const panel::WindowConfig* w = FindWindow(now, added.number);
  if (w == nullptr || w->gauges.size() != i || w->titleLine == 0) throw std::logic_error("the pop-up window does not read back as written");
  const std::vector<std::string> lines = Lines(doc.bytes());
  const auto text = [&](int line) { return line >= 1 && static_cast<size_t>(line) <= lines.size() ? lines[static_cast<size_t>(line - 1)] : ""; };
  std::vector<int> gaugeLines, windowLines;
  for (const panel::GaugeLine& g : w->gauges) {
    added.gaugeLines.push_back({added.number, g.number, g.line, text(g.line)});
    gaugeLines.push_back(g.line);
  }
  for (int line = w->line - 1; line <= w->line + 5; ++line) windowLines.push_back(line);
  const int t = w->titleLine;
  for (const std::vector<int>& title : {std::vector<int>{t}, std::vector<int>{t - 1, t, t + 1}}) {
    std::vector<int> all = gaugeLines;
    all.insert(all.end(), windowLines.begin(), windowLines.end());
    all.insert(all.end(), title.begin(), title.end());
    panel::Document without = doc;
    try {
      without.removeLines(all);
    } catch (const std::invalid_argument&) {
      continue;
    }
    if (without.bytes() != before) continue;
    std::vector<int> mine = windowLines;
    mine.insert(mine.end(), title.begin(), title.end());
    std::sort(mine.begin(), mine.end());
    for (const int line : mine) added.windowLines.push_back({added.number, 0, line, text(line)});
    return added;
  }
  throw std::logic_error("the pop-up window's lines cannot be told from the file's own");
}

std::string RemovePopup(panel::Document& doc, int window, const std::vector<InstallRecord::Line>& recorded) {
  const panel::Config config = doc.parse();
  const panel::WindowConfig* w = FindWindow(config, window);
  if (w == nullptr) return "it is gone already";
  if (!w->gauges.empty())
    return "it lists " + std::to_string(w->gauges.size()) + " gauge line" + (w->gauges.size() == 1 ? "" : "s") +
           " the install did not add, or changed since";

  // The runs of lines inserted together, each found once in the file as it is.
  std::vector<std::vector<std::string>> blocks;
  for (size_t i = 0; i < recorded.size(); ++i) {
    if (i == 0 || recorded[i].line != recorded[i - 1].line + 1) blocks.emplace_back();
    blocks.back().push_back(recorded[i].text);
  }
  const std::string_view bytes = doc.bytes();
  const auto split = panel::cfgtext::SplitLines(bytes);
  const std::vector<std::string> lines = Lines(bytes);
  std::vector<int> remove;
  bool holdsHeader = false;
  for (const std::vector<std::string>& block : blocks) {
    std::vector<size_t> found;
    for (size_t p = 0; p + block.size() <= lines.size(); ++p)
      if (std::equal(block.begin(), block.end(), lines.begin() + static_cast<std::ptrdiff_t>(p))) found.push_back(p);
    if (found.size() != 1) return "the lines it was written with are not all there as written (\"" + block.front() + "\"...)";
    const size_t first = found.front(), end = first + block.size();
    for (size_t k = first; k < end; ++k) remove.push_back(static_cast<int>(k + 1));
    if (static_cast<size_t>(w->line) <= first || static_cast<size_t>(w->line) > end) continue;
    holdsHeader = true;
    // Nothing but blank and comment lines may follow the keys in its section.
    for (size_t k = end; k < lines.size(); ++k) {
      const panel::cfgtext::Span content = panel::cfgtext::Content(bytes, split[k], k == 0);
      if (content.empty()) continue;
      if (bytes[content.begin] == '[') break;
      return "line " + std::to_string(k + 1) + " was added to its section since";
    }
  }
  if (!holdsHeader) return "its " + panel::WindowSection(window) + " header is not the one the install wrote";
  panel::Document without = doc;
  without.removeLines(remove);
  if (FindWindow(without.parse(), window) != nullptr) return "the panel has another " + panel::WindowSection(window) + " section";
  doc = without;
  return "";
}

std::vector<int> PopupWindows(const InstallRecord& record) {
  std::vector<int> windows;
  for (const InstallRecord::Line& l : record.windowLines)
    if (std::find(windows.begin(), windows.end(), l.window) == windows.end()) windows.push_back(l.window);
  return windows;
}

}  // namespace install
