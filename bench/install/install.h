// Installing our gauges into a simulator folder as a panel builder would, and taking them out
// again.
//
// Install copies every module of a folder (ours: every .gau there) into SIMDIR/Gauges and adds a
// `gaugeNN=module!gauge, x, y, w` line for each gauge the chosen window does not list yet to the
// aircraft's panel.cfg, changing no other byte. Each gauge gets, in the window's pixels, the width
// it has on the sample panel, and the gauges the sample panel lists together (lines with no blank
// or comment line between them) are laid side by side. They go where the window's background is
// solid (not the see-through black) and no other gauge is, as low in the window as they fit.
// When the main window has no such room (a see-through overlay, or a window the aircraft's own
// instruments fill) and no window was asked for, they go in a pop-up window of their own
// (popup_window.h) at the sample panel's sizes.
//
// Everything is checked before anything is changed; then the run changes files through
// files/user_file.h, only over the version it read (a backup of each file it writes over, at the
// first free NAME.bak name; a file changed meanwhile is a files::Conflict) and, if a step fails,
// undoes what it did and says what was and was not changed; what it cannot undo stays in the
// record. What it did is kept in the panel folder (install_record.h) for Uninstall, each install a step
// of its own. Both hold the panel folder's lock and the Gauges folder's while they work.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace install {

struct InstallOptions {
  std::string sim, aircraft;
  std::string gauges;                 // the folder of our modules
  std::string sample;                 // the sample panel's panel.cfg
  std::optional<int> window;          // else the main panel as the file names it, or a pop-up
  std::optional<std::pair<int, int>> at;  // the gauges in rows from here, or refused
  std::optional<int> scalePercent;    // of the sample panel's sizes; else the largest that fits, down to 2/3
  bool dryRun = false;
};

// Prints what it does (or would do) to `out`. Returns 0 when done (or nothing was left to do);
// throws std::runtime_error saying why and what was changed when it is not.
int Install(const InstallOptions& o, std::ostream& out);

struct UninstallOptions {
  std::string sim, aircraft;
  bool dryRun = false;
};

// Undoes the installs the aircraft's record lists, newest first, each as the ones after it leave
// the folders; the record is untrusted input (install_record.h). A line goes only while it is as written
// and was not in the copy of panel.cfg its install kept (with that copy deleted: only when taking
// the install's lines back gives exactly the file it found); a pop-up window only while it is as
// written; a module only while it holds what was copied and no gauge line of any panel.cfg under
// Aircraft names it (gauge_users.h); the old module an install replaced is put back. What stays
// is named and stays in the record, which goes once everything it lists is undone. Returns 0;
// throws std::runtime_error, with nothing changed, for a record naming what install would not
// write or a line its panel had before, and for a file it cannot read (the system's reason); and
// when a step fails, saying what was done.
int Uninstall(const UninstallOptions& o, std::ostream& out);

// A gauge line by its numbers in panel.cfg: [WindowNN] and gaugeNN.
struct AddedGauge {
  int window = 0, number = 0;
};

// The gauge lines the last install recorded beside `cfgPath` (its folder's install record) added
// and panel.cfg still holds: the same window and number, naming the same gauge (its place may
// have changed since). In the order the install added them. Throws std::runtime_error naming the
// record when there is none, it cannot be read, or none of those lines is left.
std::vector<AddedGauge> LastInstalled(const std::string& cfgPath);

}  // namespace install
