/*
 * Edits a panel.cfg's bytes in place and changes as little of the file as each edit needs. Every
 * edit first re-parses the current bytes with ParseConfig to find the window and the gauge line by
 * the line numbers the reader recorded. It then rewrites only the spans or whole lines concerned:
 * Scan gives a per-line view of sections and keys, and LineList moves, inserts or drops lines
 * while keeping line ends, the byte order mark and a missing final line end. Line numbers a caller
 * holds are good only until the next edit; when one is passed, FindGauge refuses an edit whose
 * line no longer matches. CodePageToUtf8 and Utf8ToCodePage convert text between the file's
 * single-byte code page and UTF-8.
 */
#include "panel_cfg/document.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <stdexcept>

#include "panel_cfg/cfg_keys.h"
#include "panel_cfg/cfg_text.h"
#include "files/user_file.h"
#include "text/text.h"

namespace panel {
namespace {

// Returns the first window carrying that number; the throw is the error every edit gives when the
// window is not in the current bytes.
const WindowConfig& FindWindow(const Config& config, int window) {
  for (const WindowConfig& w : config.windows)
    if (w.number == window) return w;
  throw std::invalid_argument("the panel has no " + WindowSection(window));
}

// The window's gauge line gaugeNN: the one at line `line` (from 1) when given, which must be a
// gaugeNN line of the window; else the first line carrying that number.
const GaugeLine& FindGauge(const WindowConfig& w, int gauge, int line = 0) {
  // With a line given, gauges on other lines are skipped, so only the gauge at that line is
  // checked: a different number there means the file changed, and the edit is refused rather than
  // touching another gauge.
  for (const GaugeLine& g : w.gauges) {
    if (line > 0 && g.line != line) continue;
    if (g.number == gauge) return g;
    if (line > 0)
      throw std::invalid_argument("line " + std::to_string(line) + " is no longer " + GaugeKey(gauge) + " of window " + std::to_string(w.number) +
                                  " (the file changed); nothing was changed");
  }
  // Nothing parsed as a gauge at the given line, for example because lines shifted after an edit.
  if (line > 0)
    throw std::invalid_argument("window " + std::to_string(w.number) + " has no gauge line at line " + std::to_string(line) +
                                " (the file changed); nothing was changed");
  throw std::invalid_argument("window " + std::to_string(w.number) + " has no " + GaugeKey(gauge));
}

std::string Number(int v) { return std::to_string(v); }

// Only A to Z change; bytes from 0x80 up stay as they are, so code page letters keep their case.
std::string LowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The line end the file uses.
std::string Eol(std::string_view bytes) { return bytes.find("\r\n") != std::string_view::npos ? "\r\n" : "\n"; }

// The value of the gaugeNN= line `number` (from 1): after its `=`, before a comment.
cfgtext::Span GaugeValue(std::string_view bytes, int number) {
  // `number` is a line number, and lines.at throws std::out_of_range past the file's end; the last
  // argument marks the first line, the one that may start with a byte order mark.
  const auto lines = cfgtext::SplitLines(bytes);
  const cfgtext::Span content = cfgtext::Content(bytes, lines.at(static_cast<size_t>(number - 1)), number == 1);
  // The caller knows this line parsed as gaugeNN=, so the first `=` after the content's start is
  // the key's.
  const size_t eq = bytes.find('=', content.begin);
  cfgtext::Span value{eq + 1, content.end};
  // Read with gauge-line rules, so a `;` after the numeric fields is cut and Fields sees only the
  // value.
  const size_t comment = cfgtext::NumberComment(value.of(bytes), true);
  if (comment != std::string_view::npos) value.end = value.begin + comment;
  return value;
}

// Every line as the editor sees it: which section it is in, and for a KEY=VALUE line the key and
// its value's bytes (trimmed, without a `;` comment where the value is numbers).
struct Scanned {
  // kNone before any header, kTitles for [Window Titles], kWindow for [WindowNN], kOther for any
  // other section and for a header without its closing bracket.
  enum Section { kNone, kTitles, kWindow, kOther };
  int line = 0;  // from 1
  Section section = kNone;
  int window = -1;      // for kWindow (the header line included)
  bool header = false;  // a section header
  // A line with bytes but no content: only a comment.
  bool comment = false; // nothing but a comment
  bool blank = false;
  std::string key;  // lower case; "" when not a KEY=VALUE line
  // Offsets into the bytes that were scanned; any edit makes them stale, so each edit scans again.
  cfgtext::Span keySpan, value;
  bool isGauge() const;
};

// "prefixNN" -> NN (up to 9999, any count of leading zeros), as the reader takes window00 and gauge12.
std::optional<int> NumberAfter(std::string_view name, std::string_view prefix) {
  // The name must be longer than the prefix, so a bare "gauge" has no number.
  if (name.size() <= prefix.size() || !name.starts_with(prefix)) return std::nullopt;
  int v = 0;
  for (size_t i = prefix.size(); i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
    v = v * 10 + (name[i] - '0');
    // Stopping past maxNumber keeps v from overflowing on long digit runs; leading zeros leave v
    // at 0, so "gauge0007" gives 7 and "gauge10000" gives nothing.
    if (v > kGaugeLineLimits.maxNumber) return std::nullopt;
  }
  return v;
}

// `key` is lower case, so "Gauge03" and "GAUGE03" both count.
bool Scanned::isGauge() const { return NumberAfter(key, "gauge").has_value(); }

// Carries the current section and window from line to line; a header line gets the section it
// opens, every other line the section it lies in.
std::vector<Scanned> Scan(std::string_view bytes) {
  const auto lines = cfgtext::SplitLines(bytes);
  std::vector<Scanned> out;
  Scanned::Section section = Scanned::kNone;
  int window = -1;
  for (size_t i = 0; i < lines.size(); ++i) {
    Scanned l;
    l.line = static_cast<int>(i + 1);
    const cfgtext::Span content = cfgtext::Content(bytes, lines[i], i == 0);
    if (content.empty()) {
      size_t begin = lines[i].begin;
      // A byte order mark alone on the first line is not a comment: the line counts as blank.
      if (i == 0 && bytes.substr(begin).starts_with(cfgtext::kByteOrderMark)) begin += cfgtext::kByteOrderMark.size();
      l.blank = cfgtext::Trimmed(bytes, {begin, lines[i].end}).empty();
      l.comment = !l.blank;
    } else if (bytes[content.begin] == '[') {
      l.header = true;
      const std::string_view text = content.of(bytes);
      std::string name;  // as the reader names it: between the brackets, without blanks
      // Keeps what lies between the brackets without blanks: "[ Window 01 ]" gives "window01"; a
      // lone "[" gives "".
      for (const char c : text.substr(1, text.size() >= 2 ? text.size() - 2 : 0))
        if (c != ' ' && c != '\t') name += c;
      name = LowerAscii(name);
      const auto n = NumberAfter(name, "window");
      // An unclosed header opens kOther, so the lines under it belong to no window even when the
      // name reads as one.
      if (text.size() < 2 || text.back() != ']') {
        section = Scanned::kOther;
      } else if (name == "windowtitles") {
        section = Scanned::kTitles;
      } else if (n) {
        section = Scanned::kWindow, window = *n;
      } else {
        section = Scanned::kOther;
      }
    } else if (const size_t eq = bytes.find('=', content.begin); eq < content.end) {
      l.keySpan = cfgtext::Trimmed(bytes, {content.begin, eq});
      l.key = LowerAscii(std::string(l.keySpan.of(bytes)));
      l.value = cfgtext::Trimmed(bytes, {eq + 1, content.end});
      // Only gauge lines and number-valued keys inside a window section lose a trailing `;`
      // comment; titles and text keys keep `;` as part of their value.
      if (section == Scanned::kWindow && (l.isGauge() || cfgtext::NumbersKey(l.key))) {
        const size_t comment = cfgtext::NumberComment(l.value.of(bytes), l.isGauge());
        if (comment != std::string_view::npos) l.value = cfgtext::Trimmed(bytes, {l.value.begin, l.value.begin + comment});
      }
    }
    l.section = section;
    l.window = section == Scanned::kWindow ? window : -1;
    out.push_back(std::move(l));
  }
  return out;
}

// Why a text value cannot stand on a line and read back as written, or "".
std::string TextProblem(const std::string& text, const std::string& what) {
  // Each of these would not read back as written: a line end splits the line, a NUL is refused by
  // Read, `//` starts a comment and the reader trims blanks. Empty text passes; callers that need
  // text check that themselves.
  if (text.find_first_of("\r\n") != std::string::npos) return what + " cannot hold a line end";
  if (text.find('\0') != std::string::npos) return what + " cannot hold a NUL byte";
  if (text.find("//") != std::string::npos) return what + " cannot hold \"//\" (it starts a comment)";
  if (!text.empty() && (cfgtext::IsBlank(text.front()) || cfgtext::IsBlank(text.back())))
    return what + " cannot begin or end with a blank";
  return "";
}

// The bytes of a file as lines, for edits that move or drop whole lines: each line keeps its own
// line end; a line that ends up last takes the file's final state (no line end when the file had
// none), and one that leaves the end gets the file's line end.
class LineList {
 public:
  // A UTF-8 byte-order mark belongs to the file, not to its first line: it stays first whatever
  // comes to stand before that line, or takes its place.
  explicit LineList(std::string_view bytes) : eol_(Eol(bytes)) {
    if (bytes.starts_with(cfgtext::kByteOrderMark)) bom_ = cfgtext::kByteOrderMark, bytes.remove_prefix(bom_.size());
    const auto lines = cfgtext::SplitLines(bytes);
    // text_ holds each line without its end; end_ holds the bytes between that end and the next
    // line.
    for (const cfgtext::Line& l : lines) text_.emplace_back(bytes.substr(l.begin, l.end - l.begin)), end_.emplace_back(bytes.substr(l.end, l.next - l.end));
    // The unended last line's trailing bytes go to finalTail_ and its own end is emptied:
    // whichever line ends up last takes that tail, and this line, once moved up, gets the file's
    // line end in join.
    if (!lines.empty() && !lines.back().ended) {
      unended_ = true;
      finalTail_ = end_.back();
      end_.back().clear();
    }
  }
  size_t size() const { return text_.size(); }
  // Takes lines [first, last] (from 1).
  void erase(int first, int last) {
    // `first` and `last` are inclusive, from 1, and must lie within 1..size().
    text_.erase(text_.begin() + (first - 1), text_.begin() + last);
    end_.erase(end_.begin() + (first - 1), end_.begin() + last);
  }
  // Puts a line before line `at` (from 1; size() + 1 for the end).
  void insert(int at, std::string text, std::string end) {
    // `at` runs from 1 to size() + 1.
    text_.insert(text_.begin() + (at - 1), std::move(text));
    end_.insert(end_.begin() + (at - 1), std::move(end));
  }
  // Takes every line i (from 0) where drop[i].
  void erase(const std::vector<bool>& drop) {
    // `drop` needs one entry per line; kept lines slide down in order and the tail is cut once.
    size_t kept = 0;
    for (size_t i = 0; i < text_.size(); ++i) {
      if (drop[i]) continue;
      if (kept != i) {
        text_[kept] = std::move(text_[i]);
        end_[kept] = std::move(end_[i]);
      }
      ++kept;
    }
    text_.resize(kept);
    end_.resize(kept);
  }
  std::pair<std::string, std::string> at(int line) const { return {text_[line - 1], end_[line - 1]}; }
  std::string join() const {
    std::string out = bom_;
    // A file whose lines were all dropped still keeps an unended tail it had.
    if (text_.empty() && unended_) out += finalTail_;
    for (size_t i = 0; i < text_.size(); ++i) {
      out += text_[i];
      if (i + 1 == text_.size() && unended_) {
        out += finalTail_;
      } else {
        // An end holding `\n` stays as written, LF or CR LF; an empty end (a line that was last)
        // or another tail gets the file's line end. Moving "c" of "a\nb\nc" to the front gives
        // "c\na\nb".
        out += end_[i].find('\n') != std::string::npos ? end_[i] : eol_;
      }
    }
    return out;
  }
  const std::string& eol() const { return eol_; }

 private:
  std::string eol_, bom_;
  std::vector<std::string> text_, end_;
  bool unended_ = false;
  std::string finalTail_;
};


}  // namespace

Document Document::Read(const std::string& path) {
  // Same as the two-argument Read, with the files::Seen result discarded.
  files::Seen seen;
  return Read(path, seen);
}

Document Document::Read(const std::string& path, files::Seen& seen) {
  try {
    // Reads at most kMaxBytes; EFBIG becomes a message that gives the limit in megabytes, and
    // every other error is rethrown unchanged.
    seen = files::ReadSeen(path, kMaxBytes);
  } catch (const files::Error& e) {
    if (e.code != EFBIG) throw;
    throw std::runtime_error(path + ": more than " + std::to_string(kMaxBytes) + " bytes; a panel configuration is at most " +
                             std::to_string(kMaxBytes / (1024 * 1024)) + " MB");
  }
  // No text value may hold a NUL either, so a file holding one is refused before parsing.
  if (seen.bytes.find('\0') != std::string::npos)
    throw std::runtime_error(path + ": not a text file (it holds NUL bytes); a panel configuration is text");
  return FromBytes(seen.bytes, path);
}

// Takes the bytes as given, without the size and NUL checks Read makes.
Document Document::FromBytes(std::string bytes, std::string name) {
  Document d;
  d.bytes_ = std::move(bytes);
  d.name_ = std::move(name);
  return d;
}

// Every edit calls this on the current bytes, so it sees the results of earlier edits.
Config Document::parse() const { return ParseConfig(std::string_view(bytes_), name_); }

void Document::setBox(int window, int gauge, const GaugeBox& box, int line) {
  // Checked before parsing, so a refused box leaves the bytes untouched.
  if (const std::string problem = CheckGaugeBox(box); !problem.empty()) throw std::invalid_argument(problem);
  const Config config = parse();
  const GaugeLine& g = FindGauge(FindWindow(config, window), gauge, line);
  const std::string_view bytes = bytes_;
  // Fields split at commas: f[0] the name, f[1] x, f[2] y, f[3] w, f[4] h.
  const auto f = cfgtext::Fields(bytes, GaugeValue(bytes, g.line));  // the reader saw at least NAME, x, y

  // The separator as this line writes it between x and y (", " or "," or "\t,  "...).
  const std::string sep(bytes.substr(f[1].end, f[2].begin - f[1].end));
  struct Change {
    cfgtext::Span span;
    std::string text;
  };
  // x and y are always rewritten in place, keeping the spacing around them.
  std::vector<Change> changes{{f[1], Number(box.x)}, {f[2], Number(box.y)}};
  // A w or h the box leaves out keeps what the line has; nothing is removed from the line.
  if (box.w || box.h) {
    const std::string w = box.w ? Number(*box.w) : "";
    const std::string h = box.h ? Number(*box.h) : "";
    // The line already has an h field: each given value replaces its own field.
    if (f.size() > 4) {
      if (box.w) changes.push_back({f[3], w});
      if (box.h) changes.push_back({f[4], h});
    } else if (f.size() == 4) {
      const std::string written(f[3].of(bytes));
      changes.push_back({f[3], (box.w ? w : written) + (box.h ? sep + h : "")});
    } else {
      // Only x and y: inserted after y, w left empty when only h is given, so "A, 1, 2" with h 40
      // becomes "A, 1, 2, , 40".
      changes.push_back({{f[2].end, f[2].end}, sep + w + (box.h ? sep + h : "")});
    }
  }
  // Apply from the end so earlier offsets hold.
  std::sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) { return a.span.begin > b.span.begin; });
  // The insertion at y's end sorts ahead of y's own replacement, so that replacement does not move
  // it.
  for (const Change& c : changes) bytes_.replace(c.span.begin, c.span.end - c.span.begin, c.text);
}

void Document::remove(int window, int gauge, int line) {
  const Config config = parse();
  const GaugeLine& g = FindGauge(FindWindow(config, window), gauge, line);
  // The file still ends as it did: after the last line, the bytes that followed it (a lone CR).
  LineList lines(bytes_);
  // Only the gauge line goes; comment lines around it stay.
  lines.erase(g.line, g.line);
  bytes_ = lines.join();
}

int Document::add(int window, const std::string& gaugeName, const GaugeBox& box, const std::string& parameter) {
  for (const std::string& problem : {CheckGaugeName(gaugeName), CheckGaugeBox(box), CheckGaugeParameter(parameter)})
    if (!problem.empty()) throw std::invalid_argument(problem);
  const Config config = parse();
  const WindowConfig& w = FindWindow(config, window);
  // `number` ends one above the highest number the reader took; `last` is the gauge furthest down
  // the file, whose line is the anchor and the model for the new one.
  int number = 0;
  const GaugeLine* last = nullptr;
  for (const GaugeLine& g : w.gauges) {
    number = std::max(number, g.number + 1);
    if (last == nullptr || g.line > last->line) last = &g;
  }
  for (const Scanned& l : Scan(bytes_))  // a gaugeNN line the reader skipped keeps its number too
    if (l.section == Scanned::kWindow && l.window == window && l.isGauge()) number = std::max(number, *NumberAfter(l.key, "gauge") + 1);
  // The error names kMaxGaugeNumber, the last number a new gauge line could take.
  if (number > kMaxGaugeNumber)
    throw std::invalid_argument("window " + std::to_string(window) + " already uses gauge number " + std::to_string(kMaxGaugeNumber));
  const std::string_view bytes = bytes_;
  const auto lines = cfgtext::SplitLines(bytes);

  // Written like the window's last gauge line: its indent, its key's letter case, what stands
  // between the key and the name, and its separator; else the plain form.
  std::string indent, prefix = "gauge", assign = "=", sep = ", ";
  if (last != nullptr) {
    const cfgtext::Line& l = lines.at(static_cast<size_t>(last->line - 1));
    const cfgtext::Span c = cfgtext::Content(bytes, l, last->line == 1);
    size_t at = l.begin;
    // The byte order mark is skipped so it is not copied into the indent.
    if (last->line == 1 && bytes.substr(at).starts_with(cfgtext::kByteOrderMark)) at += cfgtext::kByteOrderMark.size();
    for (const char ch : bytes.substr(at, c.begin - at))
      if (ch == ' ' || ch == '\t') indent += ch;
    // The five letters of "gauge" as the model writes them, for example "GAUGE".
    prefix = std::string(bytes.substr(c.begin, 5));
    const size_t eq = bytes.find('=', c.begin);
    const auto f = cfgtext::Fields(bytes, {eq + 1, c.end});
    // `assign` is everything from the key's digits to the name: "gauge07 = A" gives " = ".
    size_t keyEnd = c.begin + 5;
    while (keyEnd < eq && bytes[keyEnd] >= '0' && bytes[keyEnd] <= '9') ++keyEnd;
    assign = std::string(bytes.substr(keyEnd, f[0].begin - keyEnd));
    sep = std::string(bytes.substr(f[1].end, f[2].begin - f[1].end));
  }
  std::string nn = std::to_string(number);
  // Padded to two digits: 7 gives "07", 123 stays "123".
  if (nn.size() < 2) nn.insert(0, 2 - nn.size(), '0');
  std::string text = indent + prefix + nn + assign + gaugeName + sep + Number(box.x) + sep + Number(box.y);
  // Empty fields are written only when a later field needs them: name B at 5, 6 with h 20 gives
  // "B, 5, 6, , 20"; with only parameter p it gives "B, 5, 6, , , p".
  if (box.w || box.h || !parameter.empty()) text += sep + (box.w ? Number(*box.w) : "");
  if (box.h || !parameter.empty()) text += sep + (box.h ? Number(*box.h) : "");
  if (!parameter.empty()) text += sep + parameter;

  const std::string eol = bytes.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  // After the window's last gauge line, else right after its section header.
  const int after = last != nullptr ? last->line : w.line;
  const cfgtext::Line& l = lines.at(static_cast<size_t>(after - 1));
  if (!l.ended) {  // the file's last line has no line end: give it one
    bytes_.insert(l.end, eol + text);
  } else {
    // l.next is the start of the following line, so the new line lands directly below the anchor.
    bytes_.insert(l.next, text + eol);
  }
  return number;
}

GaugeLine Document::gauge(int window, int gauge, int line) const {
  const Config config = parse();
  // Returned as a copy, since `config` ends with the call.
  return FindGauge(FindWindow(config, window), gauge, line);
}

void Document::setGaugeName(int window, int gauge, const std::string& gaugeName, int line) {
  if (const std::string problem = CheckGaugeName(gaugeName); !problem.empty()) throw std::invalid_argument(problem);
  const Config config = parse();
  const GaugeLine& g = FindGauge(FindWindow(config, window), gauge, line);
  const auto f = cfgtext::Fields(bytes_, GaugeValue(bytes_, g.line));
  // Only the name's field is replaced; the separators and the numbers after it are untouched.
  bytes_.replace(f[0].begin, f[0].end - f[0].begin, gaugeName);
}

void Document::setParameter(int window, int gauge, const std::string& parameter, int line) {
  if (const std::string problem = CheckGaugeParameter(parameter); !problem.empty()) throw std::invalid_argument(problem);
  const Config config = parse();
  const GaugeLine& g = FindGauge(FindWindow(config, window), gauge, line);
  const std::string_view bytes = bytes_;
  const auto lines = cfgtext::SplitLines(bytes);
  const cfgtext::Span content = cfgtext::Content(bytes, lines.at(static_cast<size_t>(g.line - 1)), g.line == 1);
  const cfgtext::Span value = GaugeValue(bytes, g.line);
  const auto f = cfgtext::Fields(bytes, value);
  // The line already has a sixth field.
  if (f.size() > 5) {
    // The parameter runs from its field to the end of the line's text, commas included.
    const cfgtext::Span written = cfgtext::Trimmed(bytes, {f[5].begin, content.end});
    if (parameter.empty()) {
      // An empty parameter erases from the end of h through the parameter, separator included: "A,
      // 1, 2, 3, 4, p" becomes "A, 1, 2, 3, 4".
      bytes_.erase(f[4].end, written.end - f[4].end);
    } else {
      bytes_.replace(written.begin, written.end - written.begin, parameter);
    }
    return;
  }
  // No parameter written and none wanted: nothing to do.
  if (parameter.empty()) return;
  const std::string sep(bytes.substr(f[1].end, f[2].begin - f[1].end));
  std::string text;
  // Empty fields pad up to h, so "A, 1, 2" with p becomes "A, 1, 2, , , p".
  for (size_t i = f.size(); i < 5; ++i) text += sep;
  text += sep + parameter;
  const size_t at = f.back().end;
  // A `;` comment after the numbers would read as parameter text after it: it becomes `//`.
  if (value.end < content.end && bytes[value.end] == ';') bytes_.replace(value.end, 1, "//");
  bytes_.insert(at, text);
}

void Document::moveGauge(int window, int gauge, int target, bool after, int line, int targetLine) {
  const Config config = parse();
  const WindowConfig& w = FindWindow(config, window);
  const int from = FindGauge(w, gauge, line).line;
  const int to = FindGauge(w, target, targetLine).line;
  // The same line holds both: nothing to move.
  if (from == to) return;
  LineList lines(bytes_);
  const auto moved = lines.at(from);
  lines.erase(from, from);
  int at = (to > from ? to - 1 : to) + (after ? 1 : 0);
  lines.insert(at, moved.first, moved.second);
  bytes_ = lines.join();
}

std::vector<Document::Renumbered> Document::renumber(int window) {
  const Config config = parse();
  // Called only to throw when the window is gone.
  FindWindow(config, window);
  std::vector<Renumbered> out;
  std::vector<std::pair<cfgtext::Span, std::string>> changes;
  // Scanned rather than parsed, so gauge lines the reader skipped, and lines in every section of
  // the window, are renumbered in file order from 0.
  for (const Scanned& l : Scan(bytes_)) {
    if (l.section != Scanned::kWindow || l.window != window || !l.isGauge()) continue;
    // The digits follow the five letters of "gauge" in the key as written.
    const cfgtext::Span digits{l.keySpan.begin + 5, l.keySpan.end};
    const int to = static_cast<int>(out.size());
    std::string nn = std::to_string(to);
    // The written digit count is kept as a minimum: "gauge007" renumbered to 3 becomes "gauge003",
    // and "gauge7" renumbered to 12 becomes "gauge12".
    if (nn.size() < digits.end - digits.begin) nn.insert(0, digits.end - digits.begin - nn.size(), '0');
    out.push_back({l.line, *NumberAfter(l.key, "gauge"), to});
    changes.emplace_back(digits, nn);
  }
  // Applied from the end, since new digits may differ in length and would move later offsets.
  for (auto it = changes.rbegin(); it != changes.rend(); ++it)
    bytes_.replace(it->first.begin, it->first.end - it->first.begin, it->second);
  return out;
}

namespace {

// Writes `key=value` into the window's sections: over the value of the key's last line, else as a
// new line after the window's last key line that is not a gauge line (after its header when it
// has none), in that line's indent, key case and spacing around `=`.
void SetKey(std::string& bytes, int window, const std::string& key, const std::string& value) {
  const std::vector<Scanned> scanned = Scan(bytes);
  const Scanned* last = nullptr;
  const Scanned* anchor = nullptr;
  const Scanned* header = nullptr;
  bool inFirst = false;  // only the window's first section takes new keys
  for (const Scanned& l : scanned) {
    // Reset at every header: true only under the first header of this window.
    if (l.header) inFirst = header == nullptr && l.section == Scanned::kWindow && l.window == window;
    if (l.section != Scanned::kWindow || l.window != window) continue;
    if (l.header && header == nullptr) header = &l;
    // The key's last line in any section of the window is the one written over.
    if (l.key == key) last = &l;
    if (inFirst && !l.key.empty() && !l.isGauge()) anchor = &l;
  }
  if (header == nullptr) throw std::invalid_argument("the panel has no " + WindowSection(window));
  if (last != nullptr) {
    // Only the value's bytes change; the key, its spacing and a trailing comment stay.
    bytes.replace(last->value.begin, last->value.end - last->value.begin, value);
    return;
  }
  const auto lines = cfgtext::SplitLines(bytes);
  std::string text = key + "=" + value;
  if (anchor != nullptr) {
    const cfgtext::Line& l = lines.at(static_cast<size_t>(anchor->line - 1));
    size_t begin = l.begin;
    if (anchor->line == 1 && std::string_view(bytes).substr(begin).starts_with(cfgtext::kByteOrderMark)) begin += cfgtext::kByteOrderMark.size();
    // The indent is what lies before the anchor's key, the byte order mark excluded.
    const std::string indent = bytes.substr(begin, anchor->keySpan.begin - begin);
    const std::string assign = bytes.substr(anchor->keySpan.end, anchor->value.begin - anchor->keySpan.end);
    std::string k = key;
    // The new key takes a capital first letter when the anchor's key starts with one: after
    // "File=x" comes "Position=3".
    if (bytes[anchor->keySpan.begin] >= 'A' && bytes[anchor->keySpan.begin] <= 'Z') k[0] = static_cast<char>(k[0] - 'a' + 'A');
    // The anchor's spacing is used only when it holds the `=`; otherwise a plain "=".
    text = indent + k + (assign.find('=') != std::string::npos ? assign : "=") + value;
  }
  LineList list(bytes);
  // The new line goes directly below the anchor, or below the header when the first section has no
  // other key.
  list.insert((anchor != nullptr ? anchor->line : header->line) + 1, text, list.eol());
  bytes = list.join();
}

void CheckText(const std::string& text, const std::string& what) {
  if (const std::string problem = TextProblem(text, what); !problem.empty()) throw std::invalid_argument(problem);
}

}  // namespace

void Document::setSizeMm(int window, int w, std::optional<int> h) {
  // Width and height, when given, must each be from 1 to 16384.
  for (const std::optional<int>& v : {std::optional<int>(w), h})
    if (v && (*v < 1 || *v > 16384))
      throw std::invalid_argument("size_mm wants whole millimetres from 1 to 16384, not " + std::to_string(*v));
  SetKey(bytes_, window, "size_mm", Number(w) + (h ? "," + Number(*h) : ""));
}

void Document::setPosition(int window, int code) {
  if (code < 0 || code > 1000) throw std::invalid_argument("position wants a whole number from 0 to 1000, not " + std::to_string(code));
  SetKey(bytes_, window, "position", Number(code));
}

void Document::setVisible(int window, bool visible) { SetKey(bytes_, window, "visible", visible ? "1" : "0"); }

void Document::setIdent(int window, const std::string& ident) {
  CheckText(ident, "an ident");
  SetKey(bytes_, window, "ident", ident);
}

void Document::setFile(int window, const std::string& file) {
  CheckText(file, "a file name");
  if (file.empty()) throw std::invalid_argument("a file name cannot be empty (take file= away with removeWindowKey)");
  SetKey(bytes_, window, "file", file);
}

void Document::setBackgroundColor(int window, render::Rgba color) {
  // Written as decimal R,G,B; the colour's alpha is not written.
  SetKey(bytes_, window, "background_color", Number(color.r) + "," + Number(color.g) + "," + Number(color.b));
}

void Document::removeWindowKey(int window, const std::string& key) {
  // Lower-cased so the key is matched whatever its case in the file.
  const std::string k = LowerAscii(key);
  const Config config = parse();
  FindWindow(config, window);
  LineList lines(bytes_);
  const std::vector<Scanned> scanned = Scan(bytes_);
  std::vector<bool> drop(scanned.size(), false);
  for (size_t i = 0; i < scanned.size(); ++i) {
    const Scanned& l = scanned[i];
    // Every line of that key in every section of the window; gauge lines never, so removing
    // "gauge01" drops nothing.
    drop[i] = l.section == Scanned::kWindow && l.window == window && l.key == k && !l.isGauge();
  }
  lines.erase(drop);
  bytes_ = lines.join();
}

void Document::setTitle(int window, const std::string& title) {
  CheckText(title, "a title");
  const Config config = parse();
  FindWindow(config, window);
  const std::vector<Scanned> scanned = Scan(bytes_);
  const Scanned* last = nullptr;
  const Scanned* anchor = nullptr;  // the section's last entry, else its header
  const Scanned* style = nullptr;   // the last windowNN= entry, written like
  const Scanned* firstHeader = nullptr;
  for (const Scanned& l : scanned) {
    if (l.header && firstHeader == nullptr) firstHeader = &l;
    if (l.section != Scanned::kTitles) continue;
    if (l.header || !l.key.empty()) anchor = &l;
    const auto n = NumberAfter(l.key, "window");
    if (n) style = &l;
    // A key without a window number gives nullopt, which never equals `window`.
    if (n == window) last = &l;
  }
  if (last != nullptr) {
    // Only the value changes, so an earlier duplicate entry for the window stays as it is.
    bytes_.replace(last->value.begin, last->value.end - last->value.begin, title);
    return;
  }
  LineList lines(bytes_);
  // The window's own header guarantees firstHeader; the new section goes before it, followed by a
  // blank line.
  if (anchor == nullptr) {  // no [Window Titles]: one before the first section
    const int at = firstHeader->line;
    lines.insert(at, "[Window Titles]", lines.eol());
    lines.insert(at + 1, WindowName(window) + "=" + title, lines.eol());
    lines.insert(at + 2, "", lines.eol());
  } else {
    std::string prefix = "Window", assign = "=";
    if (style != nullptr) {
      // The six letters of "window" as the model writes them, keeping its case.
      prefix = bytes_.substr(style->keySpan.begin, 6);
      assign = bytes_.substr(style->keySpan.end, style->value.begin - style->keySpan.end);
    }
    // Below the section's last key line, or below its header when it has none.
    lines.insert(anchor->line + 1, prefix + TwoDigits(window) + assign + title, lines.eol());
  }
  bytes_ = lines.join();
}

int Document::addWindow(const NewWindow& w) {
  CheckText(w.title, "a title");
  CheckText(w.file, "a file name");
  CheckText(w.ident, "an ident");
  for (const std::optional<int>& v : {w.sizeMmW, w.sizeMmH})
    if (v && (*v < 1 || *v > 16384)) throw std::invalid_argument("size_mm wants whole millimetres from 1 to 16384, not " + std::to_string(*v));
  if (w.sizeMmH && !w.sizeMmW) throw std::invalid_argument("size_mm cannot have a height without a width");
  if (w.position && (*w.position < 0 || *w.position > 1000))
    throw std::invalid_argument("position wants a whole number from 0 to 1000, not " + std::to_string(*w.position));
  const std::vector<Scanned> scanned = Scan(bytes_);
  int number = 0, after = 0;
  // The new number is one above any window section or title entry, so a title left over from a
  // removed window is not taken over; `after` is the last line of any window section that is
  // neither blank nor a comment.
  for (const Scanned& l : scanned) {
    if (l.section == Scanned::kWindow) {
      number = std::max(number, l.window + 1);
      if (!l.blank && !l.comment) after = l.line;
    }
    if (l.section == Scanned::kTitles && !l.key.empty()) {
      if (const auto n = NumberAfter(l.key, "window")) number = std::max(number, *n + 1);
    }
  }
  if (number > kGaugeLineLimits.maxNumber)
    throw std::invalid_argument("the panel already uses window number " + std::to_string(kGaugeLineLimits.maxNumber));
  if (parse().windows.size() >= kMaxWindows)
    throw std::invalid_argument("the panel has " + std::to_string(kMaxWindows) + " windows, as many as the reader takes");
  std::vector<std::string> text{"", WindowSection(number)};
  if (!w.file.empty()) text.push_back("file=" + w.file);
  if (w.backgroundColor)
    text.push_back("Background_color=" + Number(w.backgroundColor->r) + "," + Number(w.backgroundColor->g) + "," + Number(w.backgroundColor->b));
  if (w.sizeMmW) text.push_back("size_mm=" + Number(*w.sizeMmW) + (w.sizeMmH ? "," + Number(*w.sizeMmH) : ""));
  if (w.position) text.push_back("position=" + Number(*w.position));
  if (w.visible) text.push_back(std::string("visible=") + (*w.visible ? "1" : "0"));
  if (!w.ident.empty()) text.push_back("ident=" + w.ident);
  LineList lines(bytes_);
  if (after == 0) {  // no window yet: at the end
    after = static_cast<int>(lines.size());
    // The leading blank line is left out when the file is empty or already ends in a blank line.
    if (after == 0 || lines.at(after).first.find_first_not_of(" \t") == std::string::npos) text.erase(text.begin());
  }
  for (size_t i = 0; i < text.size(); ++i) lines.insert(after + 1 + static_cast<int>(i), text[i], lines.eol());
  bytes_ = lines.join();
  // Runs after the new section is in the bytes, because setTitle first checks that the window
  // exists.
  setTitle(number, w.title);
  return number;
}

void Document::removeWindow(int window) {
  const Config config = parse();
  FindWindow(config, window);
  const std::vector<Scanned> scanned = Scan(bytes_);
  const int count = static_cast<int>(scanned.size());
  std::vector<bool> drop(scanned.size(), false);  // ranges of two sections may meet or overlap
  for (int i = 0; i < count; ++i) {
    const Scanned& l = scanned[i];
    // The window's [Window Titles] entries go as well.
    if (l.section == Scanned::kTitles && NumberAfter(l.key, "window") == window) drop[i] = true;
    // Each section header of the window starts a range; a window may have several sections.
    if (!l.header || l.section != Scanned::kWindow || l.window != window) continue;
    int first = i;
    while (first > 0 && scanned[first - 1].comment) --first;
    int next = i + 1;
    while (next < count && !scanned[next].header) ++next;
    int last = next - 1;
    if (next < count) {
      while (last > i && scanned[last].comment) --last;  // they describe the next section
    } else {
      while (first > 0 && scanned[first - 1].blank) --first;  // the file ends where the section before ends
    }
    for (int k = first; k <= last; ++k) drop[k] = true;
  }
  LineList lines(bytes_);
  lines.erase(drop);
  bytes_ = lines.join();
}

void Document::removeLines(const std::vector<int>& numbers) {
  LineList lines(bytes_);
  std::vector<bool> drop(lines.size(), false);
  for (const int n : numbers) {
    // The bytes change only after every number has been checked, so a bad number leaves them as
    // they were; a number given twice drops one line.
    if (n < 1 || static_cast<size_t>(n) > lines.size()) throw std::invalid_argument("the panel has no line " + std::to_string(n));
    drop[static_cast<size_t>(n - 1)] = true;
  }
  lines.erase(drop);
  bytes_ = lines.join();
}

std::optional<std::string> Document::save(const std::string& path, bool keepBackup) const {
  // Gives what files::Replace reports as the backup it kept, if any.
  return files::Replace(path, bytes_, keepBackup ? files::Backup::kFirstFree : files::Backup::kNone).backup;
}

namespace {

// Code page 1252 at 0x80..0x9F; the unassigned five stand for themselves, as Windows reads them.
constexpr char16_t kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
                                0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                                0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::string Hex(uint32_t c) {
  char text[16];
  // Four hex digits at least: 0x3A9 gives "U+03A9".
  std::snprintf(text, sizeof text, "U+%04X", c);
  return text;
}

}  // namespace

std::string CodePageToUtf8(std::string_view bytes) {
  std::string out;
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    // Bytes from 0x80 to 0x9F go through the table; every other byte is the code point of the same
    // value.
    text::AppendUtf8(out, b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : b);
  }
  return out;
}

std::string Utf8ToCodePage(std::string_view utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    // The lead byte gives the sequence length; a continuation byte or one from 0xF8 up gives 0 and
    // is refused.
    const int length = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0 || i + length > utf8.size()) throw std::invalid_argument("the text is not UTF-8 (byte " + std::to_string(i) + ")");
    // The lead byte's payload bits: for length 2 the mask is 0x1F.
    uint32_t c = length == 1 ? b : b & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
      const auto more = static_cast<unsigned char>(utf8[i + k]);
      if ((more & 0xC0) != 0x80) throw std::invalid_argument("the text is not UTF-8 (byte " + std::to_string(i + k) + ")");
      c = c << 6 | (more & 0x3F);
    }
    const uint32_t lowest[] = {0, 0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms (C0 80 decodes to 0, under 0x80), surrogates and values above
    // 0x10FFFF.
    if (c < lowest[length] || (c >= 0xD800 && c < 0xE000) || c > 0x10FFFF)
      throw std::invalid_argument("the text is not UTF-8 (byte " + std::to_string(i) + ")");
    i += static_cast<size_t>(length);
    // ASCII and 0xA0 to 0xFF are written as the byte of the same value.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      out += static_cast<char>(c);
      continue;
    }
    const char16_t* at = std::find(std::begin(kHigh), std::end(kHigh), static_cast<char16_t>(c));
    // c above 0xFFFF cannot be in the table, and is checked so the cast cannot match a truncated
    // value.
    if (c > 0xFFFF || at == std::end(kHigh))
      throw std::invalid_argument(Hex(c) + " cannot be written in a panel file (its code page 1252 has no such character)");
    // A character found in the table is written as 0x80 plus its position there.
    out += static_cast<char>(0x80 + (at - std::begin(kHigh)));
  }
  return out;
}

}  // namespace panel
