/*
 * Keeps the bench's table of host variables, a log of the KeyEvents and sounds the gauges send,
 * and the rules that turn KeyEvents into variable values. keyEvent logs the event, then sets each
 * matching rule's variable to the value clamped to that rule's range. sound logs the event and,
 * once the samples held go past kMaxLoggedSampleBytes, empties the oldest sounds' samples.
 * loadRules parses a whole rule table and replaces the rules only once every line has parsed.
 */
#include "simulator.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "text.h"

namespace host {
namespace {

// The lever and switch variables the panel's controls command.
const std::vector<KeyRule> kDefaultRules = {
    {0x1002C, 0x67, -2147483648.0, 2147483647.0},  // autopilot master
    {0x1011C, 0x80, -4096, 16384},                 // throttle 1
    {0x1011D, 0xA3, -4096, 16384},                 // throttle 2
    {0x10183, 0x81, 0, 16384},                     // propeller 1
    {0x10184, 0xA4, 0, 16384},                     // propeller 2
    {0x1017F, 0x82, 0, 16384},                     // mixture 1
    {0x10180, 0xA5, 0, 16384},                     // mixture 2
};

// A rule's field: a whole number as the command line reads it; the two ids are also unsigned 32-bit.
bool ParseField(const std::string& text, size_t index, double& out) {
  const std::optional<int64_t> n = text::ParseInteger(text);
  // Fields 0 and 1, the KeyEvent and the variable ids, must fit in an unsigned 32-bit value. The
  // minimum and maximum may be any integer ParseInteger accepts.
  if (!n || (index < 2 && (*n < 0 || *n > int64_t{0xFFFFFFFF}))) return false;
  out = static_cast<double>(*n);
  return true;
}

}  // namespace

std::string FormatEvent(const Event& e) {
  char line[160];
  if (e.kind == Event::Kind::Key) {
    // For id 0x1011C with value -1, this prints "key   0x1011C (65820) value 0xFFFFFFFF (-1)".
    std::snprintf(line, sizeof line, "key   0x%05X (%u) value 0x%X (%d)", e.id, e.id,
                  static_cast<uint32_t>(e.value), e.value);
  } else {
    std::snprintf(line, sizeof line, "sound %u (%zu bytes of samples)", e.id, e.samples.size());
  }
  return (e.module.empty() ? "" : e.module + ": ") + line;
}

Simulator::Simulator() : rules_(kDefaultRules) {}

double Simulator::variable(uint32_t id) const {
  auto it = variables_.find(id);
  // Looking up a missing id returns 0.0 without adding it to the table.
  return it == variables_.end() ? 0.0 : it->second;
}

void Simulator::setVariable(uint32_t id, double value) { variables_[id] = value; }

void Simulator::keyEvent(const std::string& module, uint32_t id, int32_t value) {
  Event e;
  e.kind = Event::Kind::Key;
  e.module = module;
  e.id = id;
  e.value = value;
  events_.push_back(std::move(e));
  // Every rule with this id is applied, in table order. With the throttle 1 rule, a value of 20000
  // sets the variable to 16384.
  for (const KeyRule& rule : rules_) {
    if (rule.keyEvent == id) {
      variables_[rule.variable] = std::clamp(static_cast<double>(value), rule.minimum, rule.maximum);
    }
  }
}

void Simulator::sound(Event event) {
  event.kind = Event::Kind::Sound;
  sampleBytes_ += event.samples.size();
  events_.push_back(std::move(event));
  // Past the limit the oldest sounds give up their samples (the events stay, in order).
  for (; sampleBytes_ > kMaxLoggedSampleBytes && oldestSamples_ < events_.size(); ++oldestSamples_) {
    std::vector<uint8_t>& samples = events_[oldestSamples_].samples;
    sampleBytes_ -= samples.size();
    samples = {};
  }
}

void Simulator::clearEvents() {
  events_.clear();
  // Both counters restart, so the sample limit is counted afresh from the cleared log.
  sampleBytes_ = 0;
  oldestSamples_ = 0;
}

void Simulator::loadRules(std::istream& in, const std::string& sourceName) {
  std::vector<KeyRule> rules;
  std::string line;
  // Line numbers start at 1 to match the line numbers in the error messages.
  for (int number = 1; std::getline(in, line); ++number) {
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::vector<std::string> fields;
    for (std::string w; words >> w;) fields.push_back(w);
    if (fields.empty()) continue;
    // A two-field line keeps these defaults, the full int32 range, as its limits.
    double v[4] = {0, 0, -2147483648.0, 2147483647.0};
    const bool ok = (fields.size() == 2 || fields.size() == 4) &&
                    std::all_of(fields.begin(), fields.end(), [&, i = size_t{0}](const std::string& f) mutable {
                      const size_t index = i++;
                      return ParseField(f, index, v[index]);
                    });
    // A minimum above the maximum is refused, since std::clamp needs a valid range.
    if (!ok || v[2] > v[3]) {
      throw std::runtime_error(sourceName + ":" + std::to_string(number) +
                               ": expected \"KEYEVENT VARIABLE [MIN MAX]\", got \"" + line + "\"");
    }
    rules.push_back({static_cast<uint32_t>(v[0]), static_cast<uint32_t>(v[1]), v[2], v[3]});
  }
  // A throw on any line leaves the old rules in place. A table with no rule lines leaves no rules
  // at all.
  rules_ = std::move(rules);
}

}  // namespace host
