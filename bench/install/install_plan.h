// The first step of an install (install.h): what it would do, worked out before anything is
// changed. Our modules are loaded, the sample panel read for their sizes and groups, the window
// chosen, places found for every gauge the panel does not list yet (in the window, or in a pop-up
// window of their own), and their lines added to panel.cfg in memory, so that what is printed is
// what is written.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "install/folders.h"
#include "install/install.h"
#include "install/install_record.h"
#include "install/install_steps.h"
#include "install/popup_window.h"

namespace install {

// One of our modules.
struct Ours {
  std::string file, module, gaugeName, bytes;  // file name, its stem, the gauge it holds
  int frameW = 0, frameH = 0;
};

struct Plan {
  SimFolders folders;
  std::vector<Ours> ours;
  Locks locks;             // held from before panel.cfg is read (none on a dry run)
  std::string cfgPath;
  PanelFile cfg;           // panel.cfg as read; cfg.doc with the new lines
  RecordFile recordFile;   // the installs made before
  int target = 0;          // the window the lines go in
  std::optional<PopupLayout> popup;
  std::optional<AddedPopup> made;  // the pop-up window added, when the gauges go in one
  InstallRecord record;            // the lines added (and the pop-up's other lines)
  std::vector<std::string> present;  // our gauges listed already, and where
};

// Throws std::runtime_error saying why, with nothing changed, when the gauges cannot be placed.
Plan MakePlan(const InstallOptions& o, std::ostream& out);

}  // namespace install
