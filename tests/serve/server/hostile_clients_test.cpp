// gaugebench serve against clients that are not the page: other sites' pages in the same
// browser, oversized or chunked bodies, range requests that multiply an answer, and clients that
// are slow, idle or many. Requests are written by hand on raw sockets, as such a client would.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "serve/server/serve.h"
#include "served_panel.h"
#include "serve/session/session.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A client socket connected to 127.0.0.1:port (closed with the object).
struct Socket {
  int fd = -1;
  explicit Socket(int port) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  Socket(Socket&& o) noexcept : fd(o.fd) { o.fd = -1; }
  Socket(const Socket&) = delete;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
  bool Send(const std::string& bytes) const {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  bool Readable(std::chrono::milliseconds within) const {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(within.count())) > 0;
  }
  // Everything the server sends until it closes or `within` passes.
  std::string ReadAll(std::chrono::milliseconds within) const {
    std::string text;
    const auto deadline = Clock::now() + within;
    char buffer[65536];
    while (Clock::now() < deadline) {
      if (!Readable(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()))) break;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      text.append(buffer, n);
    }
    return text;
  }
  // One whole answer (head and Content-Length body) on a connection that stays open.
  std::string ReadAnswer(std::chrono::milliseconds within) const {
    std::string text;
    const auto deadline = Clock::now() + within;
    char buffer[65536];
    for (;;) {
      const size_t head = text.find("\r\n\r\n");
      if (head != std::string::npos) {
        std::smatch m;
        const std::string h = text.substr(0, head);
        const size_t length = std::regex_search(h, m, std::regex("Content-Length: ([0-9]+)", std::regex::icase))
                                  ? std::stoul(m[1].str())
                                  : 0;
        if (text.size() >= head + 4 + length) return text;
      }
      if (Clock::now() >= deadline ||
          !Readable(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())))
        return text;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return text;
      text.append(buffer, n);
    }
  }
  // True when the server has closed the connection (end of file or reset), reading what remains.
  bool ClosedWithin(std::chrono::milliseconds within) const {
    const auto deadline = Clock::now() + within;
    char buffer[4096];
    while (Clock::now() < deadline) {
      if (!Readable(100ms)) continue;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return true;
    }
    return false;
  }
};

int Status(const std::string& answer) {
  std::smatch m;
  if (!std::regex_search(answer, m, std::regex("^HTTP/1\\.[01] ([0-9]{3})"))) return 0;
  return std::stoi(m[1].str());
}

// A panel of one gauge, served: what these clients test is the server, not the panel.
class HostileClients : public ::testing::Test {
 protected:
  void SetUp() override {
    // Hundreds of connections at once need as many descriptors on both ends.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 8192);
    setrlimit(RLIMIT_NOFILE, &files);
    session_ = std::make_unique<serve::Session>(panel_.cfg(), GAUGE_DIR);
    served_ = std::make_unique<testing_support::ServedPanel>(*session_);
    port_ = served_->port();
    ASSERT_GT(port_, 0);
  }
  void TearDown() override { served_.reset(); }
  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }
  // Sends `request` on a new connection and returns the whole answer (the server closes after it).
  std::string Ask(const std::string& request) {
    Socket s(port_);
    EXPECT_GE(s.fd, 0);
    EXPECT_TRUE(s.Send(request));
    return s.ReadAnswer(60s);
  }
  double Variable(uint32_t id) {
    const auto state = session_->poll(0, 0, 0ms);
    const auto it = state.variables.find(id);
    return it == state.variables.end() ? 0 : it->second;
  }

  testing_support::OneGaugePanel panel_;
  std::unique_ptr<serve::Session> session_;
  std::unique_ptr<testing_support::ServedPanel> served_;
  int port_ = 0;
};

TEST_F(HostileClients, OnlyRequestsNamingThisServerFromItsOwnPageAreTaken) {
  const std::string self = "http://" + Host();
  const std::string other = "127.0.0.1:" + std::to_string(port_ + 1);
  struct Case {
    std::string method, headers;
    int status;
  } cases[] = {
      {"GET", "Host: " + Host() + "\r\n", 200},
      {"GET", "Host: localhost:" + std::to_string(port_) + "\r\n", 200},
      {"GET", "Host: LocalHost:" + std::to_string(port_) + "\r\n", 200},
      {"GET", "Host: evil.example\r\n", 403},
      {"GET", "Host: evil.example:" + std::to_string(port_) + "\r\n", 403},
      {"GET", "Host: " + other + "\r\n", 403},
      {"GET", "Host: 127.0.0.1\r\n", 403},
      {"GET", "", 403},
      {"GET", "Host: " + Host() + "\r\nHost: evil.example\r\n", 403},
      {"GET", "Host: " + Host() + "\r\nOrigin: http://evil.example\r\n", 403},
      {"POST", "Host: " + Host() + "\r\nContent-Length: 0\r\n", 200},
      {"POST", "Host: " + Host() + "\r\nContent-Length: 0\r\nOrigin: " + self + "\r\nSec-Fetch-Site: same-origin\r\n", 200},
      {"POST", "Host: " + Host() + "\r\nContent-Length: 0\r\nOrigin: http://evil.example\r\n", 403},
      {"POST", "Host: " + Host() + "\r\nContent-Length: 0\r\nOrigin: null\r\n", 403},
      {"POST", "Host: " + Host() + "\r\nContent-Length: 0\r\nOrigin: https://" + Host() + "\r\n", 403},
      {"POST", "Host: " + Host() + "\r\nContent-Length: 0\r\nSec-Fetch-Site: cross-site\r\n", 403},
      {"POST", "Host: " + Host() + "\r\nContent-Length: 0\r\nSec-Fetch-Site: same-site\r\n", 403},
      {"POST", "Host: evil.example\r\nContent-Length: 0\r\n", 403},
  };
  double value = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " with " + c.headers);
    const double before = Variable(0x162);
    const std::string path = c.method == "GET" ? "/api/panel" : "/api/set?id=0x162&value=" + std::to_string(value);
    const std::string answer = Ask(c.method + " " + path + " HTTP/1.1\r\n" + c.headers + "Connection: close\r\n\r\n");
    EXPECT_EQ(Status(answer), c.status) << answer.substr(0, 300);
    if (c.method == "POST") {
      EXPECT_EQ(Variable(0x162), c.status == 200 ? value : before);
    }
    EXPECT_EQ(answer.find("Access-Control-Allow"), std::string::npos) << answer.substr(0, 300);
    value += 1;
  }
  // A foreign page's preflight gets nothing that would let its request through.
  const std::string preflight = Ask("OPTIONS /api/set?id=0x162&value=9 HTTP/1.1\r\nHost: " + Host() +
                                    "\r\nOrigin: http://evil.example\r\nAccess-Control-Request-Method: POST\r\n"
                                    "Connection: close\r\n\r\n");
  EXPECT_EQ(Status(preflight), 403);
  EXPECT_EQ(preflight.find("Access-Control-Allow"), std::string::npos);
}

TEST_F(HostileClients, BodiesBeyondTheLimitOrWithoutALengthAreRefusedUnread) {
  const std::string head = "POST /api/clear HTTP/1.1\r\nHost: " + Host() + "\r\n";
  struct Case {
    std::string headers;
    std::string body;
    int status;
  } cases[] = {
      {"Content-Length: 4096\r\n", std::string(4096, 'x'), 200},
      {"Content-Length: 4097\r\n", std::string(4097, 'x'), 413},
      {"Content-Length: 200000000\r\n", std::string(100000, 'x'), 413},
      {"Content-Length: 99999999999999999999999\r\n", "", 400},
      {"Content-Length: -1\r\n", "", 400},
      {"Content-Length: 5\r\nContent-Length: 5\r\n", "hello", 400},
      {"Transfer-Encoding: chunked\r\n", "ffffffff\r\n" + std::string(1000, 'x'), 411},
      {"Content-Length: 20\r\nContent-Encoding: gzip\r\n", std::string(20, 'x'), 415},
      {"", "", 411},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers);
    Socket s(port_);
    ASSERT_TRUE(s.Send(head + c.headers + "\r\n"));
    s.Send(c.body);  // may fail once the server has answered and closed
    const std::string answer = s.ReadAnswer(60s);
    EXPECT_EQ(Status(answer), c.status) << answer.substr(0, 300);
    // A refused request ends its connection: its body is never taken as a next request.
    if (c.status != 200) {
      EXPECT_TRUE(s.ClosedWithin(60s));
    }
  }
  // The server is still there.
  EXPECT_EQ(Status(Ask("GET /api/panel HTTP/1.1\r\nHost: " + Host() + "\r\nConnection: close\r\n\r\n")), 200);
}

TEST_F(HostileClients, ASingleRangeIsServedButManyRangesGetTheWholeAnswer) {
  const std::string get = "GET /api/frame?w=0 HTTP/1.1\r\nHost: " + Host() + "\r\nConnection: close\r\n";
  const std::string whole = Ask(get + "\r\n");
  ASSERT_EQ(Status(whole), 200);
  const size_t size = whole.size() - whole.find("\r\n\r\n") - 4;
  ASSERT_GT(size, 100u);

  const std::string first = Ask(get + "Range: bytes=0-9\r\n\r\n");
  EXPECT_EQ(Status(first), 206);
  EXPECT_EQ(first.size() - first.find("\r\n\r\n") - 4, 10u);

  std::string ranges = "bytes=0-";
  for (int i = 0; i < 2000; ++i) ranges += ",0-";
  const std::string many = Ask(get + "Range: " + ranges + "\r\n\r\n");
  EXPECT_EQ(Status(many), 200);
  EXPECT_EQ(many.size() - many.find("\r\n\r\n") - 4, size);
}

TEST_F(HostileClients, SlowIdleAndWaitingClientsDoNotHoldUpANormalOne) {
  // Polls here wait for news however long it takes, so they hold their connections for the whole
  // test: a server that made a normal client wait behind them would never answer it.
  served_->setPollWait(std::chrono::hours(1));
  const uint64_t version = session_->poll(0, 0, 0ms).version;
  std::vector<Socket> idle, slow, polls;
  for (int i = 0; i < 500; ++i) idle.emplace_back(port_);
  for (int i = 0; i < 20; ++i) {
    slow.emplace_back(port_);
    slow.back().Send("GET /api/panel HTTP/1.1\r\nHo");  // and never more
  }
  for (int i = 0; i < 50; ++i) {
    polls.emplace_back(port_);
    polls.back().Send("GET /api/poll?since=" + std::to_string(version) + "&events=0 HTTP/1.1\r\nHost: " + Host() +
                      "\r\n\r\n");
  }
  for (const auto* group : {&idle, &slow, &polls})
    for (const Socket& s : *group) ASSERT_GE(s.fd, 0);
  const auto deadline = Clock::now() + 60s;
  while (session_->waiting().polls < polls.size() && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(session_->waiting().polls, polls.size()) << "the polls never all waited";

  // A normal client is answered while all of them still wait: no poll has had its answer yet.
  const auto start = Clock::now();
  const std::string answer = Ask("GET /api/panel HTTP/1.1\r\nHost: " + Host() + "\r\nConnection: close\r\n\r\n");
  const auto took = Clock::now() - start;
  ASSERT_EQ(Status(answer), 200) << "a normal client waited behind the others";
  int answeredPolls = 0;
  for (const Socket& s : polls) answeredPolls += s.Readable(0ms);
  EXPECT_EQ(answeredPolls, 0);
  std::printf("answered in %.1f ms beside 500 idle, 20 slow and 50 waiting clients\n",
              std::chrono::duration<double, std::milli>(took).count());

  // News answers the waiting polls, and slow and idle connections are closed in the end.
  session_->setVariable(0x162, 1);
  for (const Socket& s : polls) EXPECT_EQ(Status(s.ReadAnswer(60s)), 200);
  for (const Socket& s : slow) EXPECT_TRUE(s.ClosedWithin(60s));
  for (const Socket& s : idle) EXPECT_TRUE(s.ClosedWithin(60s));
}

}  // namespace
