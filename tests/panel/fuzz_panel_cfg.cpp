// libFuzzer target for the panel.cfg reader and the in-place editor (bench/panel/config.cpp,
// cfg_text.cpp, document.cpp), built with clang's -fsanitize=fuzzer,address,undefined.
//
// Beyond memory safety it checks what callers rely on: the caps hold, every line number the
// reader reports is a line of the input, and each edit does what it says as the reader sees the
// result: a moved gauge reads back at its new place, a removed one is gone, an added one is there
// with the number it was given, and nothing outside the edited lines changed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "panel/config.h"
#include "panel/document.h"

namespace {

void Require(bool ok) {
  if (!ok) std::abort();
}

// Line breaks plus one: the text after the last break counts as a line even when it is empty,
// so "A\n\nG" less its unterminated last line ("A\n", whose empty second line now ends the file
// as G did) is one line fewer.
size_t CountLines(const std::string& s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')) + 1; }

// The lines of `s` as CountLines counts them, without their line ends (LF, CR LF, or a CR that
// ends the file): an edit may give the former last line an end or move the file's last end, and
// changes no line's bytes otherwise.
std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> lines(1);
  for (char c : s) {
    if (c == '\n') {
      lines.emplace_back();
    } else {
      lines.back() += c;
    }
  }
  for (std::string& line : lines)
    if (!line.empty() && line.back() == '\r') line.pop_back();
  return lines;
}

// The lines of `s` without line `number` (1-based).
std::vector<std::string> LinesWithout(const std::string& s, int number) {
  std::vector<std::string> lines = Lines(s);
  Require(number >= 1 && number <= static_cast<int>(lines.size()));
  lines.erase(lines.begin() + (number - 1));
  return lines;
}

const panel::GaugeLine* First(const panel::Config& c, int window, int gauge, size_t* count = nullptr) {
  const panel::GaugeLine* found = nullptr;
  for (const auto& w : c.windows) {
    if (w.number != window) continue;
    if (count != nullptr) *count = w.gauges.size();
    for (const auto& g : w.gauges)
      if (g.number == gauge && found == nullptr) found = &g;
  }
  return found;
}

void CheckConfig(const panel::Config& c, const std::string& bytes) {
  const int lines = static_cast<int>(CountLines(bytes));
  Require(c.windows.size() <= panel::kMaxWindows);
  size_t gauges = 0;
  for (const auto& w : c.windows) {
    Require(w.line >= 1 && w.line <= lines);
    for (const auto& g : w.gauges) Require(g.line >= 1 && g.line <= lines);
    gauges += w.gauges.size();
  }
  Require(gauges <= panel::kMaxGauges);
  for (const auto& w : c.warnings) Require(w.line >= 0 && w.line <= lines);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  // The first four bytes choose the edit and its numbers; the rest is the file.
  const uint8_t op = data[0];
  const int x = static_cast<int8_t>(data[1]) * 37, y = static_cast<int8_t>(data[2]) * 11;
  const int size3 = data[3];
  std::string bytes(reinterpret_cast<const char*>(data + 4), size - 4);
  panel::Document doc = panel::Document::FromBytes(bytes, "fuzz.cfg");
  const panel::Config before = doc.parse();
  CheckConfig(before, bytes);
  if (before.windows.empty()) return 0;
  const auto& window = before.windows[op % before.windows.size()];

  panel::GaugeBox box{x, y, {}, {}};
  if (op & 0x40) box.w = 1 + size3;
  if (op & 0x80) box.h = 1 + (size3 ^ 0x5A);
  const int linesBefore = static_cast<int>(CountLines(doc.bytes()));
  switch ((op >> 3) % 6) {
    case 0: {  // move
      if (window.gauges.empty()) return 0;
      const int number = window.gauges[(op >> 5) % window.gauges.size()].number;
      const panel::GaugeLine* g = First(before, window.number, number);
      const bool hadError = !g->error.empty();
      const std::string bytesBefore = doc.bytes();
      doc.setBox(window.number, number, box);
      const panel::Config after = doc.parse();
      CheckConfig(after, doc.bytes());
      Require(static_cast<int>(CountLines(doc.bytes())) == linesBefore);
      Require(LinesWithout(doc.bytes(), g->line) == LinesWithout(bytesBefore, g->line));
      const panel::GaugeLine* moved = First(after, window.number, number);
      Require(moved != nullptr && moved->x == x && moved->y == y && moved->line == g->line && moved->name == g->name);
      if (!hadError && moved->error.empty()) {
        if (box.w) Require(moved->w == box.w);
        if (box.h) Require(moved->h == box.h);
      }
      break;
    }
    case 1: {  // remove
      if (window.gauges.empty()) return 0;
      const int number = window.gauges[(op >> 5) % window.gauges.size()].number;
      size_t countBefore = 0, countAfter = 0;
      const int line = First(before, window.number, number, &countBefore)->line;
      const std::string bytesBefore = doc.bytes();
      doc.remove(window.number, number);
      const panel::Config after = doc.parse();
      CheckConfig(after, doc.bytes());
      First(after, window.number, number, &countAfter);
      Require(countAfter + 1 == countBefore);
      Require(static_cast<int>(CountLines(doc.bytes())) == linesBefore - 1);
      Require(Lines(doc.bytes()) == LinesWithout(bytesBefore, line));
      break;
    }
    case 2: {  // add
      int number = 0;
      const std::string bytesBefore = doc.bytes();
      try {
        number = doc.add(window.number, "KT7-Quad", box);
      } catch (const std::invalid_argument&) {
        return 0;  // the window's numbers are used up
      }
      const panel::Config after = doc.parse();
      CheckConfig(after, doc.bytes());
      Require(static_cast<int>(CountLines(doc.bytes())) == linesBefore + 1);
      size_t countBefore = 0, countAfter = 0;
      First(before, window.number, number, &countBefore);
      const panel::GaugeLine* added = First(after, window.number, number, &countAfter);
      // The cap may leave the new line unread; otherwise it reads back as written, and it is
      // the one new line.
      if (countAfter == countBefore) break;
      Require(countAfter == countBefore + 1);
      Require(added != nullptr && added->name == "KT7-Quad" && added->x == x && added->y == y && added->error.empty());
      if (box.w) Require(added->w == box.w);
      if (box.h) Require(added->h == box.h);
      Require(LinesWithout(doc.bytes(), added->line) == Lines(bytesBefore));
      break;
    }
    case 3: {  // drawing order: the same lines, one of them elsewhere
      if (window.gauges.size() < 2) return 0;
      const auto& moved = window.gauges[(op >> 5) % window.gauges.size()];
      const auto& target = window.gauges[size3 % window.gauges.size()];
      const panel::GaugeLine* g = First(before, window.number, moved.number);
      const std::string bytesBefore = doc.bytes();
      doc.moveGauge(window.number, moved.number, target.number, op & 0x40);
      const panel::Config after = doc.parse();
      CheckConfig(after, doc.bytes());
      std::vector<std::string> a = Lines(bytesBefore), b = Lines(doc.bytes());
      std::sort(a.begin(), a.end());
      std::sort(b.begin(), b.end());
      Require(a == b);
      size_t countBefore = 0, countAfter = 0;
      First(before, window.number, moved.number, &countBefore);
      const panel::GaugeLine* now = First(after, window.number, moved.number, &countAfter);
      Require(countAfter == countBefore);
      // A number the window lists twice addresses its first line, which the move may change.
      const bool unique = std::count_if(window.gauges.begin(), window.gauges.end(),
                                        [&](const panel::GaugeLine& l) { return l.number == moved.number; }) == 1;
      if (unique) Require(now != nullptr && now->name == g->name && now->x == g->x && now->y == g->y);
      break;
    }
    case 4: {  // renumbering: 0, 1, 2... in line order, every line else as it was
      const std::string bytesBefore = doc.bytes();
      const auto map = doc.renumber(window.number);
      const panel::Config after = doc.parse();
      CheckConfig(after, doc.bytes());
      Require(CountLines(doc.bytes()) == CountLines(bytesBefore));
      for (size_t i = 0; i < map.size(); ++i) Require(map[i].to == static_cast<int>(i) && (i == 0 || map[i - 1].line < map[i].line));
      for (const auto& w : after.windows) {
        if (w.number != window.number) continue;
        for (size_t i = 1; i < w.gauges.size(); ++i) Require(w.gauges[i - 1].number < w.gauges[i].number);
      }
      break;
    }
    case 5: {  // window keys and title, or the window taken away
      if (op & 0x40) {
        const size_t windowsBefore = before.windows.size();
        doc.removeWindow(window.number);
        const panel::Config after = doc.parse();
        CheckConfig(after, doc.bytes());
        for (const auto& w : after.windows) Require(w.number != window.number);
        Require(after.windows.size() < windowsBefore || windowsBefore == panel::kMaxWindows);
        break;
      }
      const int position = size3 % 1001;
      doc.setPosition(window.number, position);
      doc.setTitle(window.number, "T;1");
      doc.setVisible(window.number, op & 0x80);
      const panel::Config after = doc.parse();
      CheckConfig(after, doc.bytes());
      for (const auto& w : after.windows) {
        if (w.number != window.number) continue;
        Require(w.positionCode == position && w.title == "T;1" && w.visible == static_cast<bool>(op & 0x80));
      }
      break;
    }
  }
  return 0;
}
