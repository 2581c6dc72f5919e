#include "serve/http/connections.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <arpa/inet.h>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace serve {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

thread_local bool closeAfter = false;

int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

// One connection's socket as httplib reads and writes it, with a budget of time and bytes for
// each request. Reads are buffered (httplib reads a request's head a byte at a time); bytes of
// a following request stay in the buffer for the next one.
class BudgetStream final : public httplib::Stream {
 public:
  BudgetStream(int fd, const ConnectionLimits& limits) : fd_(fd), limits_(limits) {}

  // Waits up to `idle` for the next request's first byte; false when none came, the peer closed
  // or `stopped` turned true.
  bool awaitRequest(milliseconds idle, const std::function<bool()>& stopped) {
    if (begin_ < end_) return true;
    const auto deadline = Clock::now() + idle;
    for (;;) {
      if (stopped()) return false;
      const int left = MillisecondsLeft(deadline);
      pollfd p{fd_, POLLIN, 0};
      const int r = ::poll(&p, 1, std::min(left, 100));
      if (r > 0) return (p.revents & POLLIN) != 0;
      if (r < 0 && errno != EINTR) return false;
      if (left == 0) return false;
    }
  }
  void startRequest() {
    deadline_ = Clock::now() + limits_.requestTime;
    bytesLeft_ = limits_.requestBytes;
  }

  bool is_readable() const override {
    if (begin_ < end_) return true;
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, MillisecondsLeft(deadline_)) > 0;
  }
  bool is_writable() const override {
    pollfd p{fd_, POLLOUT, 0};
    return ::poll(&p, 1, static_cast<int>(limits_.writeStall.count())) > 0 && (p.revents & POLLOUT);
  }
  ssize_t read(char* ptr, size_t size) override {
    if (size == 0) return 0;
    if (bytesLeft_ == 0) return -1;  // the request is larger than any this server takes
    if (begin_ == end_) {
      begin_ = end_ = 0;
      for (;;) {
        pollfd p{fd_, POLLIN, 0};
        const int r = ::poll(&p, 1, MillisecondsLeft(deadline_));
        if (r == 0) return -1;  // the request did not arrive in time
        if (r < 0) {
          if (errno == EINTR) continue;
          return -1;
        }
        const ssize_t n = ::recv(fd_, buffer_, sizeof buffer_, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n;
        end_ = static_cast<size_t>(n);
        break;
      }
    }
    const size_t n = std::min({size, end_ - begin_, bytesLeft_});
    std::memcpy(ptr, buffer_ + begin_, n);
    begin_ += n;
    bytesLeft_ -= n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    for (;;) {
      const ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!is_writable()) return -1;
        continue;
      }
      return n;
    }
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { Address(::getpeername, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { Address(::getsockname, ip, port); }
  socket_t socket() const override { return fd_; }

 private:
  void Address(int (*get)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
    sockaddr_storage a{};
    socklen_t length = sizeof a;
    ip.clear();
    port = 0;
    if (get(fd_, reinterpret_cast<sockaddr*>(&a), &length) != 0 || a.ss_family != AF_INET) return;
    const auto& in = reinterpret_cast<const sockaddr_in&>(a);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    ip = text;
    port = ntohs(in.sin_port);
  }

  int fd_;
  const ConnectionLimits& limits_;
  Clock::time_point deadline_ = Clock::now();
  size_t bytesLeft_ = 0;
  char buffer_[4096];
  size_t begin_ = 0, end_ = 0;
};

}  // namespace

// One thread per connection, at most `limit` at once; the rest wait in line.
class GuardedServer::Threads final : public httplib::TaskQueue {
 public:
  explicit Threads(int limit) : limit_(std::max(limit, 1)) {}

  void enqueue(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    if (running_ >= limit_) {
      waiting_.push_back(std::move(fn));
      return;
    }
    ++running_;
    std::thread([this, fn = std::move(fn)]() mutable { work(std::move(fn)); }).detach();
  }
  // Waits for every connection to end (the server has stopped: each ends within its budgets).
  void shutdown() override {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return running_ == 0 && waiting_.empty(); });
  }

 private:
  void work(std::function<void()> fn) {
    for (;;) {
      fn();
      fn = nullptr;
      std::lock_guard lock(mutex_);
      if (waiting_.empty()) {
        --running_;
        done_.notify_all();  // under the lock: `this` may be gone once it is released
        return;
      }
      fn = std::move(waiting_.front());
      waiting_.pop_front();
    }
  }

  const int limit_;
  std::mutex mutex_;
  std::condition_variable done_;
  int running_ = 0;
  std::deque<std::function<void()>> waiting_;
};

GuardedServer::GuardedServer(ConnectionLimits limits) : limits_(limits) {
  new_task_queue = [this] { return new Threads(limits_.maxConnections); };
}

GuardedServer::~GuardedServer() = default;

void GuardedServer::widenBacklog(int backlog) {
  const socket_t fd = svr_sock_;
  if (fd != INVALID_SOCKET) ::listen(fd, backlog);
}

void GuardedServer::closeAfterAnswer() { closeAfter = true; }

bool GuardedServer::process_and_close_socket(socket_t sock) {
  BudgetStream stream(sock, limits_);
  const auto stopped = [this] { return svr_sock_ == INVALID_SOCKET; };
  bool ok = true, refused = false;
  for (int left = limits_.requestsPerConnection; left > 0; --left) {
    if (!stream.awaitRequest(limits_.idle, stopped)) break;
    stream.startRequest();
    closeAfter = false;
    bool closed = false;
    ok = process_request(stream, left == 1 || stopped(), closed, [this](httplib::Request& req) {
      if (adjust_) adjust_(req);
    });
    refused = closeAfter;
    if (!ok || closed || closeAfter) break;
  }
  closeAfter = false;
  if (refused) {
    // The answer is sent; the client may still be sending the body it was refused. Closing with
    // unread bytes would reset the connection and could lose the answer on the client's side, so
    // read (and drop) a little of what still comes first.
    ::shutdown(sock, SHUT_WR);
    const auto until = Clock::now() + milliseconds(500);
    char sink[4096];
    for (size_t dropped = 0; dropped < (1u << 20);) {
      pollfd p{sock, POLLIN, 0};
      if (::poll(&p, 1, MillisecondsLeft(until)) <= 0) break;
      const ssize_t n = ::recv(sock, sink, sizeof sink, 0);
      if (n <= 0) break;
      dropped += static_cast<size_t>(n);
    }
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ok;
}

}  // namespace serve
