// The live page's HTTP connections, made safe against clients that are slow, idle or many.
//
// httplib serves each connection on one worker for the connection's whole life and reads
// requests with a timeout per read only: with a fixed pool, a few clients that send nothing (or
// one byte at a time) or that wait on a long poll hold every worker, and a normal client waits
// behind them. GuardedServer runs every connection on a thread of its own instead (up to
// `maxConnections`; beyond that, new connections wait their turn), so a client that stalls holds
// only its own thread; and it bounds each request: its head and body must arrive whole within
// `requestTime` and `requestBytes`, a connection with no new request for `idle` is closed, and an
// answer that makes no progress for `writeStall` ends the connection.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <functional>

namespace serve {

struct ConnectionLimits {
  int maxConnections = 1024;
  std::chrono::milliseconds idle{5000};
  std::chrono::milliseconds requestTime{3000};
  size_t requestBytes = 32 * 1024;  // request line, headers and body together
  std::chrono::milliseconds writeStall{5000};
  int requestsPerConnection = 1000;
};

class GuardedServer : public httplib::Server {
 public:
  explicit GuardedServer(ConnectionLimits limits = {});
  ~GuardedServer() override;

  // After bind: lets more connections wait to be accepted than httplib's own backlog of 5, so a
  // burst of connections does not leave new ones waiting for the kernel to retry.
  void widenBacklog(int backlog);

  // Called while a request is handled, on its thread: the connection closes after this answer
  // (for a request whose unread body is not to be taken as the next request).
  static void closeAfterAnswer();

  // Called before routing with the parsed request; may change it (e.g. drop ranges).
  void setRequestAdjuster(std::function<void(httplib::Request&)> adjust) { adjust_ = std::move(adjust); }

 private:
  bool process_and_close_socket(socket_t sock) override;

  class Threads;
  ConnectionLimits limits_;
  std::function<void(httplib::Request&)> adjust_;
};

}  // namespace serve
