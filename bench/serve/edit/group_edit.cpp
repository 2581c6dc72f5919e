/*
 * Reads the page's JSON list into GroupEdit values and plays them against a panel::Document.
 * ParseGroup reads each object through ReadEdit and prefixes any refusal with its 1-based
 * position. ApplyGroup runs the edits in order while keeping a table from the lines the page saw
 * to where they stand now. EditGroup runs ApplyGroup inside Editor::change and splices the numbers
 * of the added gauges into the state it answers.
 */
#include "serve/edit/group_edit.h"

#include <algorithm>
#include <map>
#include <stdexcept>

#include "serve/edit/edit.h"
#include "serve/http/json_read.h"
#include "panel_cfg/document.h"

namespace serve {
namespace {

// Limits handed to JsonObject::text for an added gauge's name and parameter, taken on the UTF-8
// text before it is converted to the file's code page.
constexpr size_t kMaxNameBytes = 256;
constexpr size_t kMaxParameterBytes = 1024;

// "edit 3 (add): " before a reason, counting from 1 as the page's list does.
std::string Which(size_t index, const std::string& op) { return "edit " + std::to_string(index + 1) + " (" + op + "): "; }

// Numbers are read against the bounds in panel::kGaugeLineLimits. Which keys are read depends on
// op; an add reads no gauge or line because doc.add picks its number.
GroupEdit ReadEdit(const JsonObject& o) {
  const auto& limits = panel::kGaugeLineLimits;
  const auto number = [&](const char* key) { return static_cast<int>(o.integer(key, 0, limits.maxNumber)); };
  const auto coordinate = [&](const char* key) {
    return static_cast<int>(o.integer(key, limits.minCoordinate, limits.maxCoordinate));
  };
  const auto size = [&](const char* key) -> std::optional<int> {
    const auto v = o.optionalInteger(key, limits.minSize, limits.maxSize);
    return v ? std::optional<int>(static_cast<int>(*v)) : std::nullopt;
  };
  GroupEdit e;
  const std::string op = o.text("op", 16);
  // An absent line gives 0, meaning the first gaugeNN of that number; a given one must lie from 1
  // to 2^30.
  const auto LineOf = [](const JsonObject& o) { return static_cast<int>(o.optionalInteger("line", 1, 1 << 30).value_or(0)); };
  e.window = number("window");
  if (op == "box") {
    e.kind = GroupEdit::Kind::Box;
    e.gauge = number("gauge");
    e.line = LineOf(o);
    e.box = {coordinate("x"), coordinate("y"), size("w"), size("h")};
  } else if (op == "remove") {
    e.kind = GroupEdit::Kind::Remove;
    e.gauge = number("gauge");
    e.line = LineOf(o);
  } else if (op == "add") {
    e.kind = GroupEdit::Kind::Add;
    e.box = {coordinate("x"), coordinate("y"), size("w"), size("h")};
    e.name = panel::Utf8ToCodePage(o.text("name", kMaxNameBytes));
    if (o.has("parameter")) e.parameter = panel::Utf8ToCodePage(o.text("parameter", kMaxParameterBytes));
  } else {
    throw std::invalid_argument("op is \"box\", \"remove\" or \"add\"");
  }
  return e;
}

const char* OpName(GroupEdit::Kind kind) {
  switch (kind) {
    case GroupEdit::Kind::Box: return "box";
    case GroupEdit::Kind::Remove: return "remove";
    case GroupEdit::Kind::Add: return "add";
  }
  return "";
}

}  // namespace

// An empty array is refused here, so an accepted group holds at least one edit.
std::vector<GroupEdit> ParseGroup(std::string_view body) {
  const std::vector<JsonObject> list = JsonObject::ParseList(body, kMaxGroupRequest, kMaxGroupEdits);
  if (list.empty()) throw std::invalid_argument("the group holds no edits");
  std::vector<GroupEdit> out;
  out.reserve(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    try {
      out.push_back(ReadEdit(list[i]));
    } catch (const std::invalid_argument& e) {
      throw std::invalid_argument("edit " + std::to_string(i + 1) + ": " + e.what());
    }
  }
  return out;
}

std::vector<std::pair<int, int>> ApplyGroup(panel::Document& doc, const std::vector<GroupEdit>& edits, size_t maxGauges) {
  std::vector<std::pair<int, int>> added;
  std::map<int, bool> grown;  // windows the group adds to
  // Lines are those of the document before the group: where each is now (0 once removed).
  std::vector<int> now;
  for (const GroupEdit& e : edits) now.resize(std::max(now.size(), static_cast<size_t>(e.line)));
  for (size_t l = 0; l < now.size(); ++l) now[l] = static_cast<int>(l + 1);
  // A line already removed earlier in this group is refused rather than matched to whatever line
  // now stands in its place.
  const auto lineNow = [&](const GroupEdit& e) {
    if (e.line == 0) return 0;
    if (now[static_cast<size_t>(e.line - 1)] == 0) throw std::invalid_argument("its line was taken out earlier in the group");
    return now[static_cast<size_t>(e.line - 1)];
  };
  for (size_t i = 0; i < edits.size(); ++i) {
    const GroupEdit& e = edits[i];
    try {
      switch (e.kind) {
        case GroupEdit::Kind::Box: doc.setBox(e.window, e.gauge, e.box, lineNow(e)); break;
        case GroupEdit::Kind::Remove: {
          // The document resolves the gauge's current line, which also settles a line of 0, before
          // the table is shifted.
          const int gone = doc.gauge(e.window, e.gauge, lineNow(e)).line;
          doc.remove(e.window, e.gauge, gone);
          for (int& l : now) l = l == gone ? 0 : l > gone ? l - 1 : l;
          break;
        }
        case GroupEdit::Kind::Add: {
          const int number = doc.add(e.window, e.name, e.box, e.parameter);
          added.emplace_back(e.window, number);
          grown[e.window] = true;
          // Every tracked line at or after the new gauge's line moves down one.
          const int put = doc.gauge(e.window, number).line;  // a number no other line of the window has
          for (int& l : now) l = l >= put ? l + 1 : l;
          break;
        }
      }
    } catch (const std::invalid_argument& x) {
      throw std::invalid_argument(Which(i, OpName(e.kind)) + x.what());
    }
  }
  // Only windows that received an addition are checked, and only once all edits are in, so a group
  // that removes as many gauges as it adds in a full window passes.
  if (!grown.empty()) {
    for (const panel::WindowConfig& wc : doc.parse().windows)
      if (grown.count(wc.number) && wc.gauges.size() > maxGauges)
        throw std::invalid_argument("the window would hold " + std::to_string(wc.gauges.size()) + " gauges; the page adds no more than " +
                                    std::to_string(maxGauges));
  }
  return added;
}

std::string EditGroup(Editor& editor, const std::vector<GroupEdit>& edits, uint64_t drag) {
  std::vector<std::pair<int, int>> added;
  // added is assigned only when ApplyGroup returns, so it stays empty when ApplyGroup throws.
  std::string state = editor.change([&](panel::Document& d) { added = ApplyGroup(d, edits, kMaxWindowGauges); }, drag);
  // The state is one JSON object: the added gauges go in before its closing brace.
  std::string list = ",\"added\":[";
  for (size_t i = 0; i < added.size(); ++i)
    list += std::string(i ? "," : "") + "{\"window\":" + std::to_string(added[i].first) + ",\"gauge\":" + std::to_string(added[i].second) + "}";
  // For example, {"v":1} with gauge 5 added to window 2 becomes
  // {"v":1,"added":[{"window":2,"gauge":5}]}; with nothing added, the list is empty.
  state.insert(state.rfind('}'), list + "]");
  return state;
}

}  // namespace serve
