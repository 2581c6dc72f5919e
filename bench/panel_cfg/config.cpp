/*
 * Parses a panel.cfg into a Config of windows and their gauge lines, collecting warnings and the
 * keys left to the simulator. Parser::run walks the cfgtext lines in order; each section header
 * sets the section and window that the following KEY=VALUE lines fill. Backgrounds and titles are
 * gathered in maps and settled by finish once every line is read, and finish then sorts the
 * windows by number. The Check functions test values an editor is about to write, so that they
 * read back as written. SectionValues reads one key from one section without building a Config.
 */
#include "panel_cfg/config.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <cstdlib>
#include <map>
#include <string_view>

#include "panel_cfg/cfg_keys.h"
#include "panel_cfg/cfg_text.h"
#include "text/text.h"

namespace panel {
namespace {

using ::text::Lower;
using ::text::Quoted;

constexpr int kMaxSize = 16384;  // of a window, in millimetres or pixels

// Trims the same six blank characters that cfgtext::IsBlank counts.
std::string Trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Only spaces and tabs go, so "[Window Titles]" compares as "windowtitles".
std::string WithoutSpaces(std::string s) {
  std::erase_if(s, [](char c) { return c == ' ' || c == '\t'; });
  return s;
}

// A whole number as panel files write them: the bench's one rule for whole numbers, with a leading
// '+' also taken, since hand-written files carry one ("+5") and the host reads it.
std::optional<int> Integer(const std::string& text, int lowest, int highest) {
  std::string_view s = text;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  // A lone "+" leaves nothing and is refused, and so is "+-5".
  if (s.empty() || (text.front() == '+' && s.front() == '-')) return std::nullopt;
  const auto v = ::text::ParseWhole(s, lowest, highest);
  if (!v.value) return std::nullopt;
  return static_cast<int>(*v.value);
}

std::optional<double> Real(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  // Leading blanks cannot reach strtod, since values are trimmed first.
  const double v = std::strtod(text.c_str(), &end);
  // The whole text must be consumed, so "1.5x" fails; v == v is false only for NaN, so "nan" is
  // refused.
  if (end != text.c_str() + text.size() || !(v == v)) return std::nullopt;
  return v;
}

// "prefixNN" -> NN, for keys such as window00 and gauge12.
std::optional<int> Numbered(const std::string& key, std::string_view prefix) {
  // The key must be longer than the prefix, so a bare "gauge" has no number; only digits may
  // follow, so "gauge-1" fails, and "gauge07" gives 7.
  if (key.size() <= prefix.size() || key.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  const std::string digits = key.substr(prefix.size());
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  return Integer(digits, 0, 9999);
}

// The background keys: file= (0 here) and file_NNN=, the bitmap drawn for screens NNN pixels
// wide, as panels made for several screen sizes write them (file_640= up to file_1600=).
std::optional<int> BackgroundKeyWidth(const std::string& key) {
  if (key == "file") return 0;
  const auto width = Numbered(key, "file_");
  // "file_0" is refused, so no numbered key can take width 0, which belongs to file=.
  return width && *width > 0 ? width : std::nullopt;
}
std::string BackgroundKeyName(int width) { return width == 0 ? "file" : "file_" + std::to_string(width); }

// Each field is trimmed, so "a,,b" gives three fields with an empty middle one; an empty value
// still gives one empty field.
std::vector<std::string> Fields(const std::string& value) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t comma = value.find(',', start);
    out.push_back(Trim(std::string_view(value).substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

std::string SizeError(const char* what, const std::string& written) {
  return std::string("the ") + what + " " + written + " is not a whole number from " + std::to_string(kGaugeLineLimits.minSize) +
         " to " + std::to_string(kGaugeLineLimits.maxSize);
}

// A single pass over one file. The current line, section and window are kept between calls, so
// lines must arrive in file order. run moves config_ out, so each Parser serves one run.
class Parser {
 public:
  Parser(const std::string& file) : file_(file) {}

  Config run(std::string_view bytes) {
    const auto lines = cfgtext::SplitLines(bytes);
    for (size_t i = 0; i < lines.size(); ++i) {
      line_ = static_cast<int>(i + 1);
      const std::string text(cfgtext::Content(bytes, lines[i], i == 0).of(bytes));
      if (text.empty()) continue;
      // Any content starting with '[' is treated as a header, even when it is malformed.
      if (text.front() == '[') {
        section(text);
      } else {
        entry(text);
      }
    }
    finish();
    return std::move(config_);
  }

 private:
  enum class Section { None, Titles, Window, Other, Skipped };

  void warn(const std::string& message, int line = -1, WarningKind kind = WarningKind::kGeneral) {
    // A line of -1 means the line being read; finish passes a title's own line instead.
    config_.warnings.push_back({file_, line < 0 ? line_ : line, message, kind});
  }
  void passOver(const std::string& what) { config_.passedOver.push_back({file_, line_, what}); }

  void section(const std::string& text) {
    if (text.back() != ']') {
      warn("malformed section header " + Quoted(text) + " (no closing ']'); its lines are skipped");
      // Setting Other, rather than keeping the previous section, stops the lines below from
      // landing in the window before.
      section_ = Section::Other;
      return;
    }
    // "[ WINDOW 07 ]" gives "window07".
    const std::string name = Lower(WithoutSpaces(text.substr(1, text.size() - 2)));
    if (name == "windowtitles") {
      section_ = Section::Titles;
      return;
    }
    // A name that starts with "window" but is not followed by digits alone is warned about, not
    // passed over as the simulator's.
    if (name.rfind("window", 0) == 0) {
      const auto number = Numbered(name, "window");
      if (!number) {
        warn("section " + text + " is not [WindowNN]; its lines are skipped");
        section_ = Section::Other;
        return;
      }
      // Lookup is by parsed number, so [Window7] and [Window07] are the same window.
      if (auto it = byNumber_.find(*number); it != byNumber_.end()) {
        section_ = Section::Window;
        current_ = it->second;
        warn(text + " appears again (first at line " + std::to_string(config_.windows[current_].line) +
             "); its keys add to that window");
        return;
      }
      // This check comes after the repeat check, so windows that already exist can still be
      // reopened once the cap is reached; windowsCapped_ keeps the warning to one.
      if (config_.windows.size() >= kMaxWindows) {
        if (!windowsCapped_) warn("more than " + std::to_string(kMaxWindows) + " windows; " + text + " and every later new window are skipped");
        windowsCapped_ = true;
        section_ = Section::Skipped;
        return;
      }
      section_ = Section::Window;
      // current_ is an index into config_.windows, and byNumber_ and backgrounds_ also hold
      // indices; they stay valid only because windows are sorted last, in finish.
      current_ = config_.windows.size();
      byNumber_[*number] = current_;
      WindowConfig w;
      w.number = *number;
      w.line = line_;
      config_.windows.push_back(std::move(w));
      return;
    }
    section_ = Section::Other;  // [Views], [Color], [VCockpitNN]...: the simulator's, not the panel's
    passOver("section " + text + " (the bench draws [WindowNN] sections)");
  }

  void entry(const std::string& text) {
    const size_t eq = text.find('=');
    // In these sections every line is dropped without a word, even one with no '='.
    if (section_ == Section::Other || section_ == Section::Skipped) return;
    if (eq == std::string::npos) {
      warn("expected KEY=VALUE, got " + Quoted(text));
      return;
    }
    const std::string key = Lower(Trim(std::string_view(text).substr(0, eq)));
    std::string value = Trim(std::string_view(text).substr(eq + 1));
    if (section_ == Section::Window) {
      // Only gauge keys and NumbersKey keys lose a `;` comment: "size_mm=100,80 ; note" becomes
      // "100,80", while an ident or file keeps its `;`.
      const size_t comment = cfgtext::NumberComment(value, key.rfind("gauge", 0) == 0);
      if (comment != std::string::npos && (key.rfind("gauge", 0) == 0 || cfgtext::NumbersKey(key))) value = Trim(std::string_view(value).substr(0, comment));
    }
    switch (section_) {
      // Reached only before the first header.
      case Section::None:
        warn(key + "= lies outside every section; skipped");
        return;
      case Section::Titles:
        if (const auto n = Numbered(key, "window")) {
          // A later line for the same number overwrites the earlier one; window7 and window07
          // share an entry.
          titles_[*n] = {value, line_};
        } else {
          passOver(key + "= in [Window Titles]");
        }
        return;
      case Section::Window:
        windowKey(config_.windows[current_], key, value);
        return;
      case Section::Other:
      case Section::Skipped:
        return;
    }
  }

  void windowKey(WindowConfig& w, const std::string& key, const std::string& value) {
    if (const auto width = BackgroundKeyWidth(key)) {
      // An empty value is skipped, so "file=" does not clear an earlier background.
      if (value.empty()) return;
      // The last line of each key counts; which key is the background is settled at the end.
      backgrounds_[current_][*width] = {value.size() >= 2 && value.front() == '"' && value.back() == '"' ? value.substr(1, value.size() - 2) : value,
                                        line_};
    } else if (key == "size_mm" || key == "pixel_size") {
      // W,H; size_mm also W alone (the height then follows the background's proportions).
      const auto f = Fields(value);
      // Only size_mm takes one field: "size_mm=300" sets the width and leaves the height empty,
      // while "pixel_size=800" is warned about.
      const bool one = f.size() == 1 && key == "size_mm";
      const auto width = f.size() == 2 || one ? Integer(f[0], 1, kMaxSize) : std::nullopt;
      const auto height = f.size() == 2 ? Integer(f[1], 1, kMaxSize) : std::nullopt;
      if (!width || (!height && !one)) {
        warn(key + (key == "size_mm" ? " wants W or W,H in whole millimetres" : " wants W,H in whole pixels") + " from 1 to " +
             std::to_string(kMaxSize) + ", got " + Quoted(value));
        return;
      }
      if (key == "size_mm") {
        // An empty height is stored as well, so a later W-only line clears an H given earlier.
        w.sizeMmW = width, w.sizeMmH = height;
      } else {
        w.pixelW = width, w.pixelH = height;
      }
    } else if (key == "background_color") {
      const auto f = Fields(value);
      std::optional<int> rgb[3];
      // With anything but three fields, rgb stays all empty and the line is warned about.
      for (size_t i = 0; i < 3 && f.size() == 3; ++i) rgb[i] = Integer(f[i], 0, 255);
      if (!rgb[0] || !rgb[1] || !rgb[2]) {
        warn("background_color wants R,G,B from 0 to 255, got " + Quoted(value));
        return;
      }
      w.backgroundColor = {static_cast<uint8_t>(*rgb[0]), static_cast<uint8_t>(*rgb[1]), static_cast<uint8_t>(*rgb[2]), 255};
    } else if (key == "window_size_ratio") {
      const auto r = Real(value);
      if (!r || *r <= 0) {
        warn("window_size_ratio wants a positive number, got " + Quoted(value));
        return;
      }
      w.sizeRatio = *r;
    } else if (key == "position") {
      const auto p = Integer(value, 0, 1000);
      if (!p) {
        warn("position wants a whole number, got " + Quoted(value));
        return;
      }
      w.positionCode = *p;
    } else if (key == "visible") {
      // Any letter case is taken; a value not in either list leaves the earlier setting as it was.
      const std::string v = Lower(value);
      if (v == "1" || v == "yes" || v == "true" || v == "on") {
        w.visible = true;
      } else if (v == "0" || v == "no" || v == "false" || v == "off") {
        w.visible = false;
      } else {
        warn("visible wants 1 or 0, got " + Quoted(value));
      }
    } else if (key == "ident") {
      w.ident = value;
    } else if (key.rfind("gauge", 0) == 0) {
      const auto number = Numbered(key, "gauge");
      if (!number) {
        warn(Quoted(key) + " is not gaugeNN; line skipped");
        return;
      }
      // gauges_ counts gauge lines across every window, not per window.
      if (gauges_ >= kMaxGauges) {
        if (!gaugesCapped_) warn("more than " + std::to_string(kMaxGauges) + " gauge lines; this and every later one are skipped");
        gaugesCapped_ = true;
        return;
      }
      gauge(w, *number, key, value);
    } else {
      passOver(key + "= in " + WindowSection(w.number));  // the simulator's
    }
  }

  void gauge(WindowConfig& w, int number, const std::string& key, const std::string& value) {
    const auto f = Fields(value);
    // Name, x and y are required; "knob,10" is refused.
    if (f.size() < 3) {
      warn(key + ": expected NAME, x, y[, w[, h]], got " + Quoted(value));
      return;
    }
    const GaugeLineLimits& limits = kGaugeLineLimits;
    const auto x = Integer(f[1], limits.minCoordinate, limits.maxCoordinate);
    const auto y = Integer(f[2], limits.minCoordinate, limits.maxCoordinate);
    // A bad position drops the line, but a bad size keeps it with g.error set, so the gauge is
    // still listed.
    if (!x || !y) {
      warn(key + ": the position " + Quoted(f[1]) + ", " + Quoted(f[2]) + " is not two whole numbers; line skipped");
      return;
    }
    GaugeLine g;
    g.name = f[0];
    g.number = number;
    g.x = *x, g.y = *y;
    g.line = line_;
    if (g.name.empty()) g.error = "no gauge name";
    // Only fields 3 and 4 are sizes, and the loop stops at the first error. In "knob,1,2,,40" the
    // width is not given and h becomes 40.
    for (size_t i = 3; i < f.size() && i < 5 && g.error.empty(); ++i) {
      if (f[i].empty()) continue;  // left empty: not given
      const char* what = i == 3 ? "width" : "height";
      const auto v = Integer(f[i], limits.minSize, limits.maxSize);
      if (!v) {
        g.error = SizeError(what, Quoted(f[i]));
      } else {
        (i == 3 ? g.w : g.h) = *v;
      }
    }
    if (!g.error.empty()) warn(key + ": " + g.error);
    if (f.size() > 5) {  // the parameter: everything after the fifth comma, commas included
      size_t at = 0;
      // With more than five fields there are at least five commas, so find always succeeds here.
      // "n,1,2,3,4,a,b" gives the parameter "a,b".
      for (int commas = 0; commas < 5; ++commas) at = value.find(',', at) + 1;
      g.parameter = Trim(std::string_view(value).substr(at));
    }
    // The key is the window number, not its index; try_emplace keeps the first line, so every
    // repeat cites it. The repeated gauge is still added.
    if (const auto [first, fresh] = gaugeLines_.try_emplace({w.number, number}, line_); !fresh)
      warn(key + " appears again in " + WindowSection(w.number) + " (first at line " +
               std::to_string(first->second) + "); the simulator may read only one of lines " + std::to_string(first->second) + " and " +
               std::to_string(line_) + ": renumber the window's gauges",
           -1, WarningKind::kRepeatedGauge);
    w.gauges.push_back(std::move(g));
    ++gauges_;
  }

  // Each window's background: file= when given, else the file_NNN= closest to 1024 (see
  // BackgroundKeyWidth); the keys not taken are listed as passed over.
  void finish() {
    for (auto& [index, keys] : backgrounds_) {
      // index is still a valid position, since the windows are sorted only at the end of finish.
      WindowConfig& w = config_.windows[index];
      const auto chosen = std::min_element(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
        // file= ranks (-1,0) and always wins. Otherwise the key closest to 1024 wins, and on a tie
        // the wider one: file_800 ranks (224,-800) and file_1248 ranks (224,-1248), so file_1248
        // is chosen.
        const auto rank = [](int width) { return width == 0 ? std::pair{-1, 0} : std::pair{std::abs(width - 1024), -width}; };
        return rank(a.first) < rank(b.first);
      });
      w.file = chosen->second.first;
      w.fileKey = BackgroundKeyName(chosen->first);
      // Each unchosen key is reported at its own last line.
      for (const auto& [width, value] : keys)
        if (width != chosen->first)
          config_.passedOver.push_back({file_, value.second, BackgroundKeyName(width) + "= in " + WindowSection(w.number) +
                                                                   " (the background is " + w.fileKey + "=)"});
    }
    for (const auto& [number, title] : titles_) {
      if (auto it = byNumber_.find(number); it != byNumber_.end()) {
        config_.windows[it->second].title = title.first;
        config_.windows[it->second].titleLine = title.second;
      } else {
        // The warning points at the title's line, not at the end of the file.
        warn("window" + TwoDigits(number) + " has a title but no " + WindowSection(number) + " section", title.second);
      }
    }
    // The entries added above come after all the others, so sorting by line puts them back in file
    // order; the stable sort keeps same-line entries in the order they were added.
    std::stable_sort(config_.passedOver.begin(), config_.passedOver.end(), [](const Warning& a, const Warning& b) { return a.line < b.line; });
    // After this, current_ and byNumber_ no longer match positions, which does no harm because
    // parsing is over.
    std::stable_sort(config_.windows.begin(), config_.windows.end(),
                     [](const WindowConfig& a, const WindowConfig& b) { return a.number < b.number; });
  }

  std::string file_;
  int line_ = 0;
  Section section_ = Section::None;
  size_t gauges_ = 0;
  bool windowsCapped_ = false, gaugesCapped_ = false;
  size_t current_ = 0;
  std::map<int, size_t> byNumber_;
  std::map<std::pair<int, int>, int> gaugeLines_;  // (window, gaugeNN) -> the first line listing it
  std::map<int, std::pair<std::string, int>> titles_;
  std::map<size_t, std::map<int, std::pair<std::string, int>>> backgrounds_;  // window index -> key's width -> (value, line)
  Config config_;
};

}  // namespace

// Applies the same limits and message wording as the parser, so an edited box is refused exactly
// where a file line would be. An empty string means the box passes.
std::string CheckGaugeBox(const GaugeBox& box) {
  const GaugeLineLimits& limits = kGaugeLineLimits;
  for (const auto& [what, v] : {std::pair{"x", box.x}, std::pair{"y", box.y}})
    if (v < limits.minCoordinate || v > limits.maxCoordinate)
      return std::string("the position ") + what + " " + std::to_string(v) + " is not a whole number from " +
             std::to_string(limits.minCoordinate) + " to " + std::to_string(limits.maxCoordinate);
  if (box.w && (*box.w < limits.minSize || *box.w > limits.maxSize)) return SizeError("width", std::to_string(*box.w));
  if (box.h && (*box.h < limits.minSize || *box.h > limits.maxSize)) return SizeError("height", std::to_string(*box.h));
  return "";
}

namespace {

// What no text on a line may hold, for a value that must read back as written.
std::string LineTextProblem(const std::string& text, const char* what) {
  // Each test guards a change the reader would make: a line end splits the line, "//" is cut off
  // by Content, and edge blanks are trimmed.
  if (text.find_first_of("\r\n") != std::string::npos) return std::string(what) + " holds a line end";
  if (text.find('\0') != std::string::npos) return std::string(what) + " holds a NUL byte";
  if (text.find("//") != std::string::npos) return std::string(what) + " holds \"//\", which starts a comment";
  if (!text.empty() && (cfgtext::IsBlank(text.front()) || cfgtext::IsBlank(text.back())))
    return std::string(what) + " begins or ends with a blank, which the reader trims";
  return "";
}

}  // namespace

std::string CheckGaugeName(const std::string& name) {
  if (name.empty()) return "a gauge name cannot be empty";
  // A comma would end the name field and shift every field after it.
  if (name.find(',') != std::string::npos) return Quoted(name) + ": a gauge name holds no comma";
  if (name.front() == ';') return Quoted(name) + ": a gauge name cannot begin with ';'";
  const std::string problem = LineTextProblem(name, "the gauge name");
  return problem.empty() ? "" : Quoted(name) + ": " + problem;
}

std::string CheckGaugeParameter(const std::string& parameter) {
  const std::string problem = LineTextProblem(parameter, "the parameter");
  return problem.empty() ? "" : Quoted(parameter) + ": " + problem;
}

Config ParseConfig(std::string_view bytes, const std::string& file) { return Parser(file).run(bytes); }

Config ParseConfig(std::istream& in, const std::string& file) {
  // istreambuf_iterator reads the raw bytes, blanks and CRs included, so the offsets match the
  // file.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return ParseConfig(std::string_view(bytes), file);
}

// Uses the same Content and header matching as Parser, but without the `;` comment stripping or
// quote removal. It returns every matching line in file order, across repeated sections too.
std::vector<std::string> SectionValues(std::string_view bytes, std::string_view section, std::string_view key) {
  const std::string wantedSection = Lower(WithoutSpaces(std::string(section))), wantedKey = Lower(std::string(key));
  std::vector<std::string> values;
  bool inside = false;
  const auto lines = cfgtext::SplitLines(bytes);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string text(cfgtext::Content(bytes, lines[i], i == 0).of(bytes));
    if (text.empty()) continue;
    if (text.front() == '[') {
      // A header without ']' also ends the wanted section.
      inside = text.back() == ']' && Lower(WithoutSpaces(text.substr(1, text.size() - 2))) == wantedSection;
      continue;
    }
    const size_t eq = text.find('=');
    if (inside && eq != std::string::npos && Lower(Trim(std::string_view(text).substr(0, eq))) == wantedKey)
      values.push_back(Trim(std::string_view(text).substr(eq + 1)));
  }
  return values;
}

}  // namespace panel
