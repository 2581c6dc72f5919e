// Reading scenario files into steps, before any of them runs (the format is described in
// scenario.h). Every number is range-checked here, and the file is bounded: a scenario is a
// page of steps, not a data set.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

constexpr size_t kMaxScenarioBytes = size_t{1} << 20;  // 1 MB of text
constexpr size_t kMaxDragHeights = 1024;               // heights on one drag line
constexpr int32_t kMaxCoordinate = 100000;             // |X| and |Y| in gauge pixels

struct ScenarioStep {
  enum class Verb { Gauge, Use, Set, Click, Update, Render, ExpectKey, ExpectSound, ExpectNothing, ExpectVariable, ExpectPicture, ExpectImage };
  Verb verb = Verb::Update;
  int line = 0;
  std::string text;            // the line as written, without its comment and leading blanks
  std::string file;            // gauge, render, expect image
  std::string gauge;           // use; expect picture: the GAUGE of GAUGE/ELEMENT, empty for the current one
  std::vector<std::string> words;  // the words of the line, for messages
  uint32_t id = 0;             // set, expect key/sound/variable
  int32_t value = 0;           // expect key
  double real = 0.0;           // set, expect variable, expect picture
  int32_t x = 0;               // click and drag
  std::vector<int32_t> ys;     // click: one height; drag: two or more
  int32_t element = 0;         // expect picture
  int64_t tolerance = 0;       // expect image: pixels that may differ
};

// The steps of a scenario file's text; throws std::runtime_error naming PATH:LINE at the first
// malformed line, or PATH alone when the text is too large.
std::vector<ScenarioStep> ParseScenario(std::string_view text, const std::string& path);

}  // namespace cli
