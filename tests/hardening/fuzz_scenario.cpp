// libFuzzer target for the scenario reader (bench/cli/scenario_file.cpp): any text parses into
// steps that keep every bound the runner relies on, or throws std::runtime_error naming the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "cli/scenario_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    int line = 0;
    for (const cli::ScenarioStep& s : cli::ParseScenario(text, "fuzz.txt")) {
      if (s.line <= line || s.words.empty()) std::abort();
      line = s.line;
      if (s.verb == cli::ScenarioStep::Verb::Click) {
        if (s.ys.empty() || s.ys.size() > cli::kMaxDragHeights) std::abort();
        if (s.x < -cli::kMaxCoordinate || s.x > cli::kMaxCoordinate) std::abort();
        for (int32_t y : s.ys)
          if (y < -cli::kMaxCoordinate || y > cli::kMaxCoordinate) std::abort();
      }
      if (s.verb == cli::ScenarioStep::Verb::ExpectPicture && s.element < 0) std::abort();
    }
  } catch (const std::runtime_error& e) {
    if (std::string_view(e.what()).substr(0, 8) != "fuzz.txt") std::abort();
  }
  return 0;
}
