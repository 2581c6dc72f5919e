// libFuzzer target for the panel.cfg reader and the in-place editor (bench/panel_cfg/config.cpp,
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

#include "panel_cfg/config.h"
#include "panel_cfg/document.h"

namespace {

void Require(bool ok) {
  if (!ok) std::abort();
}

// Line breaks plus one: the text after the last break counts as a line even when it is empty,
// so "A\n\nG" less its unterminated last line ("A\n", whose empty second line now ends the file
// as G did) is one line fewer.
size_t CountLines(const std::string& s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')) + 1; }

// One line of a file: its bytes, and its end (LF, CR LF, a CR that ends the file, or none). A CR
// anywhere else is the line's own byte.
struct Line {
  std::string text, end;
  friend bool operator==(const Line&, const Line&) = default;
};

// The lines of `s` as CountLines counts them.
std::vector<Line> Lines(const std::string& s) {
  std::vector<Line> lines(1);
  for (char c : s) {
    if (c == '\n') {
      Line& l = lines.back();
      if (!l.text.empty() && l.text.back() == '\r') l.text.pop_back(), l.end = "\r";
      l.end += '\n';
      lines.emplace_back();
    } else {
      lines.back().text += c;
    }
  }
  Line& last = lines.back();
  if (!last.text.empty() && last.text.back() == '\r') last.text.pop_back(), last.end = "\r";
  return lines;
}

// Lines as an edit must leave them: every byte, and every line end but those of the last two
// lines (an edit may give the former last line an end, or move the file's last end).
std::vector<Line> Kept(std::vector<Line> lines) {
  for (size_t i = lines.size() < 2 ? 0 : lines.size() - 2; i < lines.size(); ++i) lines[i].end.clear();
  return lines;
}
std::vector<Line> Kept(const std::string& s) { return Kept(Lines(s)); }

// The lines of `s` without line `number` (1-based).
std::vector<Line> KeptWithout(const std::string& s, int number) {
  std::vector<Line> lines = Lines(s);
  Require(number >= 1 && number <= static_cast<int>(lines.size()));
  lines.erase(lines.begin() + (number - 1));
  return Kept(lines);
}

// True when `now` is `was` with the digits of its gaugeNN key (and nothing else) made `to`, in
// as many digits as it had or as the number needs; unchanged only when it had that number.
bool RenumberedKey(const std::string& was, const std::string& now, int from, int to) {
  if (was == now) return from == to;
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  size_t begin = 0;
  while (begin < was.size() && begin < now.size() && was[begin] == now[begin]) ++begin;
  size_t endWas = was.size(), endNow = now.size();
  while (endWas > begin && endNow > begin && was[endWas - 1] == now[endNow - 1]) --endWas, --endNow;
  // Widen the changed part to whole runs of digits on both sides.
  while (begin > 0 && digit(was[begin - 1])) --begin;
  while (endWas < was.size() && digit(was[endWas])) ++endWas, ++endNow;
  if (begin < 5) return false;
  std::string key = now.substr(begin - 5, 5);
  for (char& c : key) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  const std::string fromDigits = was.substr(begin, endWas - begin), digits = now.substr(begin, endNow - begin);
  if (key != "gauge" || fromDigits.empty() || digits.empty() || !std::all_of(digits.begin(), digits.end(), digit)) return false;
  const std::string plain = std::to_string(to);
  const size_t width = std::max(fromDigits.size(), plain.size());
  return digits == std::string(width - plain.size(), '0') + plain;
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
      Require(KeptWithout(doc.bytes(), g->line) == KeptWithout(bytesBefore, g->line));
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
      Require(Kept(doc.bytes()) == KeptWithout(bytesBefore, line));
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
      Require(KeptWithout(doc.bytes(), added->line) == Kept(bytesBefore));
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
      std::vector<std::string> a, b;
      for (const Line& l : Lines(bytesBefore)) a.push_back(l.text);
      for (const Line& l : Lines(doc.bytes())) b.push_back(l.text);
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
      // Every gauge the reader saw is renumbered, from the number it had.
      for (const auto& g : window.gauges)
        Require(std::any_of(map.begin(), map.end(), [&](const auto& r) { return r.line == g.line && r.from == g.number; }));
      // A renumbered line changes in its key's digits only: the new number, in as many digits
      // as it had or as the number needs. Every other line keeps its bytes and its end.
      const std::vector<Line> a = Lines(bytesBefore), b = Lines(doc.bytes());
      std::vector<Line> unchangedA = a, unchangedB = b;
      for (const auto& r : map) {
        Require(r.line >= 1 && r.line <= static_cast<int>(a.size()));
        const Line& was = a[static_cast<size_t>(r.line - 1)];
        const Line& now = b[static_cast<size_t>(r.line - 1)];
        Require(now.end == was.end && RenumberedKey(was.text, now.text, r.from, r.to));
        unchangedA[static_cast<size_t>(r.line - 1)] = unchangedB[static_cast<size_t>(r.line - 1)] = Line{};
      }
      Require(unchangedA == unchangedB);
      for (const auto& w : after.windows) {
        if (w.number != window.number) continue;
        for (size_t i = 1; i < w.gauges.size(); ++i) Require(w.gauges[i - 1].number < w.gauges[i].number);
        for (const auto& g : w.gauges)
          Require(std::any_of(map.begin(), map.end(), [&](const auto& r) { return r.line == g.line && r.to == g.number; }));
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
