// The serve command: the panel, its editor and the web server, until SIGINT or SIGTERM.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <csignal>
#include <iostream>
#include <thread>

#include "serve/edit/built_panel.h"
#include "serve/edit/edit.h"
#include "panel/panel.h"
#include "serve/server/serve.h"
#include "serve/session/session.h"
#include "serve/server/web_server_impl.h"

namespace serve {

int Serve(const Options& options, std::ostream& out) {
  // SIGINT and SIGTERM are taken with sigtimedwait below: block them before any thread starts, so
  // every thread inherits the mask and none is interrupted.
  sigset_t stopSignals, previous;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, &previous);
  struct RestoreMask {
    sigset_t mask;
    ~RestoreMask() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
  } restore{previous};
  std::signal(SIGPIPE, SIG_IGN);  // a browser closing a connection mid-answer is not fatal

  SessionSettings settings;
  settings.load = options.load;
  Session session(options.cfgPath, options.gaugesDir, settings);
  const auto warnings = session.withPanel([](panel::Panel& p) {
    std::vector<std::string> texts;
    for (const panel::Warning& w : p.warnings()) texts.push_back(w.text());
    return texts;
  });
  for (const std::string& w : warnings) std::cerr << "warning: " << w << "\n";

  Editor editor(session, options.cfgPath, options.gaugesDir);
  if (!options.selectNew.empty()) editor.selectNew(options.selectNew);
  WebServer web(session, &editor);
  const int port = web.bind(options.port);
  out << "serving " << options.cfgPath << " at http://" << kHost << ":" << port << "/ (Ctrl+C stops)" << std::endl;
  if (const auto source = BuiltFrom(options.cfgPath)) std::cerr << "warning: " << BuiltCopyNotice(options.cfgPath, *source) << std::endl;

  std::atomic<bool> finished = false;
  bool ok = true;
  std::thread server([&] {
    ok = web.run();
    finished = true;
  });
  int received = 0;
  while (!finished) {
    const timespec wait{0, 100'000'000};
    const int signal = sigtimedwait(&stopSignals, nullptr, &wait);
    if (signal == SIGINT || signal == SIGTERM) {
      received = signal;
      break;
    }
  }
  // Unsaved edits survive the stop: the next serve of this panel offers them back.
  try {
    if (const auto kept = editor.keepUnsaved())
      out << "unsaved edits kept in " << *kept << "; serve " << options.cfgPath << " again to have them back" << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "the page's unsaved edits could not be kept: " << e.what() << "\n";
  }
  session.stop();  // wakes the waiting polls first, so the server's threads end at once
  web.stop();
  server.join();
  if (received != 0) out << "stopped (" << (received == SIGINT ? "SIGINT" : "SIGTERM") << ")" << std::endl;
  if (!ok) throw std::runtime_error(std::string("serving on ") + kHost + ":" + std::to_string(port) + " failed");
  return 0;
}

}  // namespace serve
