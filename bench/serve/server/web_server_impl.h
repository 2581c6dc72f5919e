// What the listener and the routes of a WebServer share.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>

#include "serve/http/connections.h"
#include "serve/server/serve.h"

namespace serve {

class Editor;
class Session;

constexpr char kHost[] = "127.0.0.1";
constexpr auto kPollWait = std::chrono::milliseconds(2000);  // how long a poll waits for news

struct WebServer::Impl {
  Session& session;
  Editor* editor;
  GuardedServer http;
  std::atomic<int> port{0};
  std::atomic<int> waitingPolls{0};
  std::atomic<std::chrono::milliseconds> pollWait{kPollWait};
  std::atomic<int> streams{0};
  std::mutex mutex;
  bool stopRequested = false, running = false, stopIssued = false;

  Impl(Session& s, Editor* e) : session(s), editor(e) {}
  void routes();
};

}  // namespace serve
