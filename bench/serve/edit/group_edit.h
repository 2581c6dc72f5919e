// Edits of several gauges as one step of the editor's history: what the page sends for a group
// move, nudge, align, distribute or delete, and for a paste or a duplicate.
//
// A group is a list of box edits, removals and additions applied in order to the document, all
// or nothing: the first edit that cannot be made refuses the whole group, naming it, and the
// document, the panel and the history stay as they were. A gauge's line is its line in the file
// as the group found it (see panel::Document on lines). Gauges keep their numbers across the
// group (removing one does not renumber the others); an addition takes the next free number of
// its window, so the additions of one group are numbered in the order given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "panel_cfg/config.h"

namespace panel {
class Document;
}

namespace serve {

class Editor;

// A few hundred gauges: more than any panel window holds.
inline constexpr size_t kMaxGroupEdits = 300;
// Each edit of a full group may carry a long gauge name and parameter.
inline constexpr size_t kMaxGroupRequest = 256 * 1024;

struct GroupEdit {
  enum class Kind { Box, Remove, Add };
  Kind kind = Kind::Box;
  int window = 0;              // NN of [WindowNN]
  int gauge = 0;               // NN of gaugeNN (Box, Remove)
  int line = 0;                // and its line in panel.cfg as the page saw it (0: the first gaugeNN)
  panel::GaugeBox box;         // Box (a size nullopt stays as written), Add
  std::string name, parameter; // Add: bytes in the file's code page
};

// Reads the page's request: a JSON array of 1 to kMaxGroupEdits flat objects, each
//   {"op": "box", "window", "gauge"[, "line"], "x", "y"[, "w"][, "h"]}
//   {"op": "remove", "window", "gauge"[, "line"]}
//   {"op": "add", "window", "name", "x", "y"[, "w"][, "h"][, "parameter"]}
// with text in UTF-8. Throws std::invalid_argument naming what is wrong (and which edit).
std::vector<GroupEdit> ParseGroup(std::string_view body);

// Applies `edits` to `doc` in order and returns the (window, gauge) of every gauge added, in the
// order added. Throws std::invalid_argument naming the first edit that cannot be made, or a
// window the group would fill beyond `maxGauges` gauge lines; `doc` is then partly changed, so
// callers work on a copy.
std::vector<std::pair<int, int>> ApplyGroup(panel::Document& doc, const std::vector<GroupEdit>& edits, size_t maxGauges);

// Applies `edits` as one step of the editor's history (groups with the same nonzero `drag` one
// after another are one step: the moves of one group drag), adding to no window beyond
// kMaxWindowGauges. Answers the edit state with "added": [{"window", "gauge"}]; throws
// EditRefused, with nothing changed, for a group that cannot be made whole.
std::string EditGroup(Editor& editor, const std::vector<GroupEdit>& edits, uint64_t drag);

}  // namespace serve
