// Changing a live panel in place to match an edited panel.cfg, where that is all that changed.
#pragma once

#include "panel_cfg/config.h"
#include "panel/panel.h"

namespace serve {

// Changes the boxes of `p` from what `before` says to what `after` says, when the two differ in
// gauge boxes only and every new size can be worked out here. False when the panel must be built
// anew instead (then `p` is unchanged).
bool PatchBoxes(panel::Panel& p, const panel::Config& before, const panel::Config& after);

// Adds or takes out the one gauge line `after` has more or fewer than `before`, loading or
// dropping that gauge alone, when that is all that changed. False when the panel must be built
// anew instead (then `p` is unchanged).
bool PatchOneGauge(panel::Panel& p, const panel::Config& before, const panel::Config& after);

}  // namespace serve
