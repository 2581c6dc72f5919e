// Binding 127.0.0.1 and serving until stopped.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "serve/session/session.h"
#include "serve/server/web_server_impl.h"

namespace serve {
namespace {

constexpr int kBacklog = 512;

// Why 127.0.0.1:port cannot be bound, or an empty string if it can.
std::string BindProblem(int port) {
  // Probes with a throwaway socket so that a failing port gets a specific reason; SO_REUSEADDR
  // keeps a port lingering in TIME_WAIT from counting as in use.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::strerror(errno);
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string problem;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    problem = errno == EADDRINUSE ? "is in use" : std::string("cannot be used: ") + std::strerror(errno);
  ::close(fd);
  return problem;
}

}  // namespace

WebServer::WebServer(Session& session, Editor* editor) : impl_(std::make_unique<Impl>(session, editor)) { impl_->routes(); }

WebServer::~WebServer() { stop(); }

int WebServer::bind(int port) {
  // Out-of-range numbers are refused before any socket is touched.
  if (port < 0 || port > 65535) throw ListenError("port " + std::to_string(port) + " is not a port number (0 to 65535)");
  const std::string where = std::string("port ") + std::to_string(port) + " on " + kHost + " ";
  // Port 0 lets the library pick a free port; the chosen number is returned so the caller can
  // learn it.
  if (port == 0) {
    const int bound = impl_->http.bind_to_any_port(kHost);
    if (bound <= 0) throw ListenError(std::string("cannot listen on any port of ") + kHost);
    impl_->port = bound;
    impl_->http.widenBacklog(kBacklog);
    return bound;
  }
  if (const std::string problem = BindProblem(port); !problem.empty()) throw ListenError(where + problem);
  // bind_to_port only reports success or failure, so a failure here, after the probe passed, is
  // described as the port being in use.
  if (!impl_->http.bind_to_port(kHost, port)) throw ListenError(where + "is in use");
  impl_->port = port;
  impl_->http.widenBacklog(kBacklog);
  return port;
}

bool WebServer::run() {
  {
    std::lock_guard lock(impl_->mutex);
    // A stop that arrived before run makes run return at once without listening.
    if (impl_->stopRequested) return true;
    impl_->running = true;
  }
  // Blocks serving requests until stop() ends the listener.
  const bool ok = impl_->http.listen_after_bind();
  std::lock_guard lock(impl_->mutex);
  impl_->running = false;
  return ok;
}

void WebServer::stop() {
  for (;;) {
    {
      std::lock_guard lock(impl_->mutex);
      impl_->stopRequested = true;
      // stopRequested is set first so a run that has not started yet will not listen; nothing more
      // is done when run is not inside its listen call or a stop was already issued.
      if (!impl_->running || impl_->stopIssued) return;
      // httplib may be stopped once, and only once it is listening.
      if (impl_->http.is_running()) {
        impl_->http.stop();
        impl_->stopIssued = true;
        return;
      }
    }
    // run has set `running` but the listener is not up yet, so this retries every 2 ms until it
    // can be stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void WebServer::setPollWait(std::chrono::milliseconds wait) { impl_->pollWait = wait; }

}  // namespace serve
