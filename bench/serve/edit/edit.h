// The page as a panel workbench: moving, resizing, adding and removing gauges on the live
// panel, undo and redo of every edit, saving panel.cfg back, and reloading when panel.cfg, a
// background bitmap or a module changes on disk.
//
// The edited panel.cfg is a panel::Document, so saving changes only the lines the edits touched.
// Everything the editor keeps (the document, the bytes it came from, the history) belongs to the
// session's panel thread: every call runs there as a task, like every other change to the panel.
// A move or a resize changes the gauge's box in place (the gauges keep running as they are);
// adding, removing and reloading build the panel anew from the document, on the same simulator,
// so host variables and the event log carry over.
//
// A reload from disk that brings warnings the panel on screen does not have is not applied: the
// last good panel stays, and the state lists those warnings as `problems`. A gauge lying wholly
// outside its window is not such a warning: it is shown with the panel's warnings. When panel.cfg changes
// on disk while the page has unsaved edits, nothing is overwritten: the state says `conflict`
// until the page chooses (resolve). Saving over a file that changed on disk since it was loaded
// needs `overwrite` (see save).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "panel/panel.h"

namespace panel {
class Document;
class Panel;
}

namespace serve {

class Session;

// A window the page adds gauges to holds at most this many (each is a machine of its own).
inline constexpr size_t kMaxWindowGauges = 200;

struct EditSettings {
  std::chrono::milliseconds watchEvery{150};  // how often the files are looked at; a change is
                                              // taken once it held still for one look
  size_t historyLimit = 500;                  // undo steps kept, and at most this many bytes
  size_t historyBytes = 64 << 20;             // of panel.cfg in them
};

// An edit the editor refuses (no such gauge, nothing to undo, a module that is not there).
struct EditRefused : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

class Editor {
 public:
  // Reads panel.cfg as the document to edit and starts watching the files. Throws
  // std::runtime_error (one line naming the path) when panel.cfg cannot be read.
  Editor(Session& session, std::string cfgPath, std::string gaugesDir, EditSettings settings = {});
  ~Editor();
  Editor(const Editor&) = delete;
  Editor& operator=(const Editor&) = delete;

  // Every call answers the edit state as JSON:
  //   {"file", "dirty", "undo", "redo" (steps available), "conflict", "diskChanged",
  //    "needsOverwrite" (the last save was refused for that), "limits" (what a gauge line's x, y
  //    and w, h may be: minCoordinate, maxCoordinate, minSize, maxSize), "problems" [warnings of a reload not
  //    applied], "notice", "windows": [{"number", "headerLine" (of [WindowNN]), "title", "ident",
  //    "file", "backgroundColor" ("#rrggbb" or null), "sizeMm" ("W,H", "W" or null), "position",
  //    "visible", "gauges": [{"line", "number", "key" ("gauge03"),
  //    "name", "x", "y", "w", "h" (null when not written), "parameter"}]}],
  //    "selectNew": [{"window", "gauge"}] (see selectNew)}
  // Windows and gauges are addressed by their numbers in the file (NN of [WindowNN], gaugeNN);
  // a gauge also by its `line` as the state gave it, which says which line is meant where a
  // window lists a number twice (0: the first line with the number).
  std::string state();
  // Moves or resizes; w and h nullopt leave the size as written. Edits carrying the same nonzero
  // `drag` one after another are one step of the history (the moves of one drag).
  std::string setBox(int window, int gauge, int x, int y, std::optional<int> w, std::optional<int> h, uint64_t drag = 0, int line = 0);
  // Adds the gauge of `file` (as catalogue() lists it) at (x, y), sized by the module.
  std::string add(int window, const std::string& file, int x, int y);
  std::string remove(int window, int gauge, int line = 0);
  // Runs `change` on a copy of the document as one step of the history (`drag` as for setBox).
  // A change that throws std::invalid_argument is refused (EditRefused with its message) and
  // leaves the document, the panel and the history as they were.
  std::string change(const std::function<void(panel::Document&)>& change, uint64_t drag = 0);
  // Sets the gauge line's gauge (`module!gauge` or a gauge name) and parameter text, both UTF-8
  // (written in the file's code page); an unchanged one stays as written.
  std::string setGaugeLine(int window, int gauge, const std::string& name, const std::string& parameter, int line = 0);
  // Moves the gauge's line just before, or just after, gauge `target`'s line: the drawing order.
  std::string moveGauge(int window, int gauge, int target, bool after, int line = 0, int targetLine = 0);
  // Numbers the window's gauge lines 00, 01... in file order.
  std::string renumber(int window);
  // Sets one key of the window: "title" (its [Window Titles] entry), "ident", "file", "size_mm"
  // ("W" or "W,H"), "position", "visible" ("0" or "1") or "background_color" ("R,G,B"); an empty
  // value takes the key away (not the title or visible). Text is UTF-8, written in the file's
  // code page.
  std::string setWindowKey(int window, const std::string& key, const std::string& value);
  // Adds a colour-only window, shown, with a title, after the last one.
  std::string addWindow();
  // Removes the window: its sections, gauges and title.
  std::string removeWindow(int window);
  std::string undo();
  std::string redo();
  // Writes panel.cfg, holding the folder's lock (the one install and uninstall take), and only
  // over the version the page's edits are based on (compared, identity and bytes, under the lock
  // and as the new file is swapped in): any other version is not written over, the state says
  // `needsOverwrite`. `overwrite` replaces whatever is there then. A version this editor did not
  // write itself (the file as opened, a file taken from disk or kept after a conflict, one saved
  // over) is kept first under the first free name of panel.cfg.bak, .bak2...; a failure is a notice.
  std::string save(bool overwrite);
  // The lines the page's panel changes against the file as opened, as JSON {"file", "backup"
  // (null before the first save), "diff" ("-N: text" and "+N: text" lines), "unsaved" (the same,
  // against panel.cfg as the unsaved edits started from it)}.
  std::string changes();
  // Takes the file as opened back onto the page, as one step of the history.
  std::string revert();
  // After a conflict: take the file on disk (the page's edits are dropped) or keep the page's
  // edits (the next save replaces the file, keeping it as a backup first). Taking the disk also
  // drops unsaved edits without a conflict (a page that opens with edits it did not make).
  std::string resolve(bool takeDisk);

  // When the bench stops: keeps the page's unsaved edits where the next Editor of the same
  // panel.cfg finds them (see kept_edits.h) and returns that path; with nothing unsaved, forgets
  // any kept before and returns nullopt. Throws std::runtime_error when they cannot be kept.
  // An Editor that starts where edits were kept takes them back as unsaved edits (a conflict
  // when panel.cfg changed since they were made), and its notice says so.
  std::optional<std::string> keepUnsaved();

  // Gauges the page opens with in edit mode, the first selected, and lists so that each is a
  // click away: (window, gauge) as panel.cfg numbers them. Those panel.cfg no longer lists are
  // left out of the state.
  void selectNew(std::vector<std::pair<int, int>> gauges);

  // The modules of the gauges folder, as JSON: [{"file", "gauge", "line" (the name a gauge line
  // uses), "problem"}].
  std::string catalogue() const;
  // The bitmaps a window's file= can name: the .bmp files of the panel's folder and of the
  // folders in it, as panel.cfg names them (relative, '\\' between folders), sorted; at most
  // kMaxBitmaps, as JSON.
  static constexpr size_t kMaxBitmaps = 500;
  std::string bitmaps() const;

  // Looks at the files now and reloads what changed (the watcher does this on its own).
  void checkFiles();

 private:
  struct Files;
  struct Work;
  // On the panel thread.
  std::string stateJson() const;
  void show(panel::Panel& p, const std::string& before);
  panel::LoadOptions loadOptions(const panel::Panel& p) const;
  template <class F>
  std::string edit(F change, uint64_t drag);
  std::string step(bool back);
  void reload(panel::Panel& p, bool cfgChanged, bool othersChanged);
  // The watcher's.
  void startWatching();  // from the constructor
  void watch();
  bool waitForChange(std::chrono::milliseconds timeout);

  Session& session_;
  const std::string cfgPath_, gaugesDir_;
  const EditSettings settings_;
  std::unique_ptr<Work> work_;  // the panel thread's

  std::unique_ptr<Files> seen_;  // the watcher's: the files as last taken
  std::mutex watchMutex_;        // one look at a time (the watcher, checkFiles)
  std::mutex stopMutex_;
  std::condition_variable stopChanged_;
  bool stopping_ = false;
  int notify_ = -1;  // inotify descriptor on the panel's and the modules' folders, -1 without
  int wake_ = -1;    // eventfd that wakes the watcher to stop
  std::thread watcher_;
};

}  // namespace serve

namespace httplib {
class Server;
}

namespace serve {

// The editor's endpoints (see serve.h), added to a server.
void AddEditRoutes(httplib::Server& http, Editor& editor);

}  // namespace serve
