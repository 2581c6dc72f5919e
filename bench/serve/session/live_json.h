// The JSON answers about the live panel the page reads: its windows, gauge boxes and mouse areas,
// and the live state the feed and the poll carry. (The editor's answers are in edit_json.h.)
#pragma once

#include <string>

namespace panel {
class Panel;
}  // namespace panel

namespace serve {

struct Snapshot;

// The windows with their gauge boxes and mouse areas, and the load warnings (GET /api/panel).
std::string PanelJson(panel::Panel& p);

// The live state the feed and the poll carry: frame numbers, log entries, variables, costs.
std::string SnapshotJson(const Snapshot& s);

}  // namespace serve
