// `gaugebench serve`: a whole panel, live in a web browser.
//
// The page shows every visible window of the panel as the gauges draw it, sends the pointer's
// presses, drags and releases on a window to the gauges, lists the KeyEvents and sounds the
// gauges produce (playing the sounds), and sets host variables. The server listens on 127.0.0.1
// only, and answers only requests that name it (Host 127.0.0.1:PORT or localhost:PORT) and do not
// come from another site's page (gate.h); bodies are refused beyond 4 KB, each connection has a
// thread of its own and a time and size budget per request (connections.h).
//
// Endpoints (ids and values in decimal or 0x hex):
//   GET  /                        the page (and its scripts and /style.css), built into the program
//   GET  /api/panel               windows, gauge boxes, mouse areas, load warnings (JSON)
//   GET  /api/stream?events=N     the live feed the page reads: the state and every changed part
//                                 of every window as soon as it is drawn (stream.h)
//   GET  /api/poll?since=V&events=N
//                                 waits (up to 2 s) until the state is newer than version V, then
//                                 answers the frame number of every window, the log entries from
//                                 number N on, the host variables, the update rate and the panel
//                                 thread's costs
//   GET  /api/frame?w=I[&since=N] window I as last drawn, as PNG: the whole picture, or for a
//                                 reader that has frame N only the part changed since (headers
//                                 X-Frame-Number, X-Frame-Size WxH, X-Part "whole|part X Y W H");
//                                 204 when N is the newest frame
//   GET  /api/sound/N.wav         log entry N, a sound, as audio/wav
//   POST /api/pointer?w=I&x=X&y=Y&gesture=press|move|release
//                                 a gesture in window-background pixels; answers {"hit":...,
//                                 "frames":[...]}, the frame numbers that show its effect
//   POST /api/set?id=ID&value=V[&id=ID&value=V...]
//                                 sets host variables, in order; drawn at the next update
//   POST /api/rate?ticks=T        gauge updates per second while anything changes (1 to 60; the
//                                 page offers 60 and the simulator's own 18)
//   POST /api/clear               empties the log
//   GET  /api/edit                the edit state: unsaved edits, undo and redo steps, conflicts,
//                                 reload problems, and every gauge line as written (see edit.h)
//                                 and "selectNew", the gauges to open the page with selected
//   GET  /api/edit/modules        the modules of the gauges folder a gauge can be added from
//   POST /api/edit/box|add|remove|undo|redo|save|resolve
//                                 edits, with a small JSON object as the body; each answers the
//                                 edit state. A gauge is named by "window" and "gauge" (its
//                                 numbers) and "line" (its line in panel.cfg as the state gave
//                                 it), so that the line shown is the line changed even where a
//                                 window lists a gauge number twice. The state's "layout" (in the feed and the poll)
//                                 grows whenever the windows or the gauge boxes change, by an
//                                 edit or a reload from disk.
//   POST /api/edit/group[?drag=N] box edits, removals and additions of several gauges (a JSON
//                                 list of up to 300, at most 256 KiB) as one step of the history,
//                                 all or nothing (see group_edit.h); the state answered lists
//                                 the gauges added
#pragma once

#include <chrono>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "panel/panel.h"

namespace serve {

class Session;
class Editor;

struct Options {
  std::string cfgPath;
  std::string gaugesDir;
  int port = 8080;  // 0: any free port
  panel::LoadOptions load;
  // Gauges the page opens with in edit mode, the first selected: (window, gauge) as panel.cfg
  // numbers them (the gauges of the last install, with --select-new).
  std::vector<std::pair<int, int>> selectNew;
};

// A port the server cannot listen on; the message is one line.
struct ListenError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The HTTP side of a Session.
class WebServer {
 public:
  // With an editor, the edit endpoints are served too.
  explicit WebServer(Session& session, Editor* editor = nullptr);
  ~WebServer();
  // Binds 127.0.0.1:port (0 for any free port) and returns the port; throws ListenError.
  int bind(int port);
  // Serves until stop(); returns false if serving failed.
  bool run();
  void stop();  // from any thread
  // How long a poll waits for news (2 s unless changed; tests hold polls longer).
  void setPollWait(std::chrono::milliseconds wait);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Loads the panel, listens, prints the page's address to `out`, and serves until SIGINT or
// SIGTERM. Returns the exit status; throws (one-line message) when the panel cannot be read or
// the port cannot be listened on.
int Serve(const Options& options, std::ostream& out);

}  // namespace serve
