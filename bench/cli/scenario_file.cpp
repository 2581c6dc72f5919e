/*
 * Turns a scenario's text into a list of ScenarioStep before any step runs. ParseScenario cuts the
 * text into lines, drops everything from '#', and splits the rest into blank-separated words. It
 * hands each non-empty line to a single Reader, which picks the verb from the first word, checks
 * the word count and parses each number into its field. The Reader keeps the current line number,
 * so every error it throws names PATH:LINE.
 */
#include "cli/scenario_file.h"

#include <sstream>
#include <stdexcept>

#include "cli/numbers.h"

namespace cli {
namespace {

class Reader {
 public:
  explicit Reader(const std::string& path) : path_(path) {}

  ScenarioStep step(int line, const std::string& text, std::vector<std::string> w) {
    // Set before any check, so every error raised while reading this line names it.
    line_ = line;
    ScenarioStep s;
    s.line = line;
    s.text = text;
    s.words = std::move(w);
    const std::vector<std::string>& words = s.words;
    // Safe because ParseScenario never passes an empty list of words.
    const std::string& verb = words[0];
    using V = ScenarioStep::Verb;
    if (verb == "gauge") {
      arity(words, 2, 2, "gauge FILE.gau");
      s.verb = V::Gauge;
      s.file = words[1];
    } else if (verb == "use") {
      arity(words, 2, 2, "use GAUGE");
      s.verb = V::Use;
      s.gauge = words[1];
    } else if (verb == "set") {
      arity(words, 3, 3, "set ID VALUE");
      s.verb = V::Set;
      s.id = identifier(words[1], "variable id");
      s.real = real(words[2], "value");
    } else if (verb == "click" || verb == "drag") {
      const bool drag = verb == "drag";
      // A click takes exactly X and Y; a drag takes X and at least two heights, so "drag 5 10" is
      // refused.
      if (drag ? words.size() < 4 : words.size() != 3) error(drag ? "expected \"drag X Y0 Y1 [Y2 ...]\"" : "expected \"click X Y\"");
      // words.size() - 2 is the number of heights: "drag 0 1 2 3" has three.
      if (words.size() - 2 > kMaxDragHeights)
        error("a drag through " + std::to_string(words.size() - 2) + " heights (at most " + std::to_string(kMaxDragHeights) + ")");
      // Click and drag share one verb; only the length of ys tells them apart, one height for a
      // click and two or more for a drag.
      s.verb = V::Click;
      s.x = coordinate(words[1], "X");
      for (size_t i = 2; i < words.size(); ++i) s.ys.push_back(coordinate(words[i], "Y"));
    } else if (verb == "update") {
      arity(words, 1, 1, "update");
      s.verb = V::Update;
    } else if (verb == "render") {
      arity(words, 2, 2, "render FILE.png");
      s.verb = V::Render;
      s.file = words[1];
    } else if (verb == "expect") {
      expectation(s);
    } else {
      error("unknown step \"" + verb + "\"");
    }
    return s;
  }

  [[noreturn]] void error(const std::string& message) const {
    throw std::runtime_error(path_ + ":" + std::to_string(line_) + ": " + message);
  }

 private:
  void expectation(ScenarioStep& s) const {
    const std::vector<std::string>& w = s.words;
    using V = ScenarioStep::Verb;
    // A bare "expect" fails here, before w[1] is read.
    if (w.size() < 2) error("expected \"expect key|sound|nothing|variable|picture|image ...\"");
    const std::string& what = w[1];
    if (what == "key") {
      arity(w, 4, 4, "expect key ID VALUE");
      s.verb = V::ExpectKey;
      s.id = identifier(w[2], "KeyEvent id");
      s.value = word(w[3], "value");
    } else if (what == "sound") {
      arity(w, 3, 3, "expect sound ID");
      s.verb = V::ExpectSound;
      s.id = identifier(w[2], "sound id");
    } else if (what == "nothing") {
      arity(w, 2, 2, "expect nothing");
      s.verb = V::ExpectNothing;
    } else if (what == "variable") {
      arity(w, 4, 4, "expect variable ID VALUE");
      s.verb = V::ExpectVariable;
      s.id = identifier(w[2], "variable id");
      s.real = real(w[3], "value");
    } else if (what == "picture") {
      arity(w, 4, 4, "expect picture [GAUGE/]ELEMENT VALUE");
      s.verb = V::ExpectPicture;
      std::string element = w[2];
      // The last slash splits: "a/b/3" gives gauge "a/b" and element "3", and "/3" gives an empty
      // gauge, which means the current one.
      if (const auto slash = element.rfind('/'); slash != std::string::npos) {
        s.gauge = element.substr(0, slash);
        element = element.substr(slash + 1);
      }
      const auto n = ParseInteger(element);
      // Bounding the value to 0..INT32_MAX keeps the cast below exact.
      if (!n || *n < 0 || *n > INT32_MAX) error("element number \"" + element + "\" is not a whole number");
      s.element = static_cast<int32_t>(*n);
      s.real = real(w[3], "value");
    } else if (what == "image") {
      arity(w, 3, 4, "expect image FILE.png [TOLERANCE]");
      s.verb = V::ExpectImage;
      s.file = w[2];
      // Without a fourth word the tolerance stays 0, so every pixel must match.
      if (w.size() == 4) {
        const auto n = ParseInteger(w[3]);
        if (!n || *n < 0 || *n > INT32_MAX) error("tolerance \"" + w[3] + "\" is not a count of pixels");
        s.tolerance = *n;
      }
    } else {
      error("unknown expectation \"" + what + "\"");
    }
  }

  // A 32-bit id (variables, KeyEvents, sounds): 0 to 0xFFFFFFFF.
  uint32_t identifier(const std::string& text, const char* what) const {
    const auto v = ParseInteger(text);
    // The comparison is done in int64_t, so 0xFFFFFFFF passes and -1 is refused.
    if (!v || *v < 0 || *v > int64_t{UINT32_MAX}) error(std::string(what) + " \"" + text + "\" is not a whole number from 0 to 0xFFFFFFFF");
    return static_cast<uint32_t>(*v);
  }
  // A 32-bit word, signed or not as written: -5 and 0xFFFFFFFB are the same word.
  int32_t word(const std::string& text, const char* what) const {
    const auto v = ParseInteger(text);
    if (!v || *v < INT32_MIN || *v > int64_t{UINT32_MAX}) error(std::string(what) + " \"" + text + "\" is not a 32-bit whole number");
    // Accepts INT32_MIN through UINT32_MAX; 0x80000000, for instance, becomes INT32_MIN.
    return static_cast<int32_t>(static_cast<uint32_t>(*v));
  }
  int32_t coordinate(const std::string& text, const char* what) const {
    const auto v = ParseInteger(text);
    if (!v) error(std::string(what) + " \"" + text + "\" is not a whole number");
    // With |v| at most 100000, the cast to int32_t is exact.
    if (*v < -kMaxCoordinate || *v > kMaxCoordinate)
      error(std::string(what) + " " + text + " is not a pixel of a gauge (at most " + std::to_string(kMaxCoordinate) + " either way)");
    return static_cast<int32_t>(*v);
  }
  double real(const std::string& text, const char* what) const {
    const auto v = ParseReal(text);
    if (!v) error(std::string(what) + " \"" + text + "\" is not a number");
    return *v;
  }
  void arity(const std::vector<std::string>& w, size_t least, size_t most, const char* form) const {
    // Both bounds are inclusive: "expect image" allows 3 or 4 words for its optional tolerance.
    if (w.size() < least || w.size() > most) error(std::string("expected \"") + form + "\"");
  }

  std::string path_;
  int line_ = 0;
};

}  // namespace

std::vector<ScenarioStep> ParseScenario(std::string_view text, const std::string& path) {
  // Checked before any line is read, so the message names the path alone.
  if (text.size() > kMaxScenarioBytes)
    throw std::runtime_error(path + ": " + std::to_string(text.size()) + " bytes; a scenario may have at most " +
                             std::to_string(kMaxScenarioBytes) + " bytes");
  Reader reader(path);
  std::vector<ScenarioStep> steps;
  int line = 0;
  // A last line without '\n' is still read, and a final '\n' adds no empty step, because start
  // then equals text.size().
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string l(text.substr(start, end - start));
    start = end + 1;
    // Every line counts, blank or comment-only, so step numbers match the file's own lines.
    ++line;
    // A '#' cuts the line even inside a word: "render a#b.png" becomes "render a".
    if (auto hash = l.find('#'); hash != std::string::npos) l.erase(hash);
    std::istringstream in(l);
    std::vector<std::string> words;
    // operator>> splits on any whitespace, so a '\r' from CRLF endings never reaches a word.
    for (std::string s; in >> s;) words.push_back(s);
    if (words.empty()) continue;
    // Only leading spaces and tabs go; inner spacing and trailing blanks stay in the step's text.
    const size_t first = l.find_first_not_of(" \t");
    steps.push_back(reader.step(line, first == std::string::npos ? l : l.substr(first), std::move(words)));
  }
  return steps;
}

}  // namespace cli
