// Taking installs back (Uninstall in install.h), in steps: the copies of panel.cfg the installs
// kept, checked as the proof of what each added; panel.cfg without the lines they added (newest
// first, each only while it is as written); the copies no longer needed; the modules, each as the
// installs before it leave it; then the changes made, and what is left kept in the record.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "install/install_record.h"
#include "panel_cfg/document.h"

namespace install {

// What became of a line or a pop-up window an install recorded.
enum class Fate { kRemoved, kGone, kLeft };

// Takes out of `doc` what install `r` added to panel.cfg, each line only while it is as written:
// its gauge lines (newest first), then its pop-up windows. `notes` gets a line for each; `lines`
// and `windows` what became of each line and each pop-up window (by number).
void TakeBack(panel::Document& doc, const InstallRecord& r, std::vector<std::string>& notes, std::vector<Fate>& lines,
              std::map<int, Fate>& windows);

}  // namespace install
