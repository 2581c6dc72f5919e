/*
 * Runs the page's HTTP server for a Session. It checks and parses query parameters, writes
 * snapshots as JSON, installs every route on a GuardedServer, binds to the loopback address, and
 * runs and stops the listener. Routes are installed in the constructor, so bind() must come before
 * run(). Impl holds the state that connection threads share: the bound port that the request gate
 * checks, atomic counters that cap waiting polls and live streams, and three stop flags under a
 * mutex so that stop() can race run() from any thread. Serve puts these together: it blocks the
 * stop signals, loads the Session and Editor, binds, runs the server on its own thread and waits
 * for a signal, then stops the session before the server and joins the thread.
 */
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <thread>

#include "assets.h"
#include "connections.h"
#include "edit.h"
#include "gate.h"
#include "json.h"
#include "panel/panel.h"
#include "serve.h"
#include "session.h"
#include "stream.h"
#include "wav.h"

namespace serve {
namespace {

// Every bind, BindProblem's probe (INADDR_LOOPBACK) and the printed address use the loopback
// interface only.
constexpr char kHost[] = "127.0.0.1";
// The starting value of Impl::pollWait, which setPollWait can replace while the server runs.
constexpr auto kPollWait = std::chrono::milliseconds(2000);
// Passed both to set_payload_max_length and to the gate's CheckRequest, so an oversized body is
// refused before any route reads it.
constexpr size_t kMaxBody = 4096;   // the page's requests carry their parameters in the URL, edits a small JSON body
// Applied through widenBacklog right after each successful bind, whether or not the port was
// chosen by the system.
constexpr int kBacklog = 512;
// Counted by the Waiting guard in /api/poll; the 65th poll at once is answered with a zero wait
// instead of being refused.
constexpr int kMaxWaitingPolls = 64;  // beyond this many at once, a poll answers without waiting
// Reserved by incrementing Impl::streams before StartStream; StartStream's done callback frees the
// slot.
constexpr int kMaxStreams = 16;       // live feeds at once (a page holds one)

// A bad request: answered with status 400 and the message.
struct BadRequest : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Whole numbers in decimal or 0x hex, with an optional sign.
std::optional<long long> Integer(const std::string& text) {
  // A leading sign is skipped for the digits but remembered. For example, "-0x1F" sets negative,
  // moves i to 1, sees "0x" and switches to base 16 at i=3, reads 1 and F to get 31, and returns
  // -31.
  size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) i = 1;
  int base = 10;
  if (text.size() > i + 1 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // Rejects "", "-", "+" and a bare "0x", which have no digits after the prefix.
  if (i >= text.size()) return std::nullopt;
  unsigned long long value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    // Any character that is not a hex digit maps to 99, which fails every base. In base 10 the
    // letters a–f give 10–15 and fail as well, so "1a" is rejected.
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 99;
    // The check runs before each multiply, so value stays at or below 16·2^56+15 (well under
    // 2^63). This keeps the conversion to long long exact, and much larger inputs are refused
    // rather than wrapped.
    if (digit >= base || value > (1ull << 56)) return std::nullopt;
    value = value * base + digit;
  }
  return negative ? -static_cast<long long>(value) : static_cast<long long>(value);
}

// Parses a finite real number from the whole text. Any text with an x goes through Integer, so
// "0x10" gives 16.0, and hex floats that strtod would accept, such as "0x1p3", are refused.
std::optional<double> Real(const std::string& text) {
  if (text.find_first_of("xX") != std::string::npos) {
    if (auto i = Integer(text)) return static_cast<double>(*i);
    return std::nullopt;
  }
  // strtod skips leading whitespace, so without this check " 5" would parse as 5. The 64-character
  // cap bounds the work per value.
  if (text.empty() || text.size() > 64 || std::isspace(static_cast<unsigned char>(text[0]))) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // The end check refuses trailing text such as "5abc" or "5 ". isfinite refuses "inf", "nan" and
  // overflow such as "1e999", which strtod turns into HUGE_VAL.
  if (end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The reference points into req.params and is valid while the request lives. A missing name throws
// BadRequest, which the exception handler answers with 400.
const std::string& Param(const httplib::Request& req, const char* name) {
  auto it = req.params.find(name);
  if (it == req.params.end()) throw BadRequest(std::string("missing parameter ") + name);
  return it->second;
}

// The value must parse as a whole number and lie within low..high inclusive. For example, w=0x10
// gives 16, and w=-1 is refused for range 0..1<<20.
long long IntegerParam(const httplib::Request& req, const char* name, long long low, long long high) {
  const std::string& text = Param(req, name);
  const auto value = Integer(text);
  if (!value || *value < low || *value > high)
    throw BadRequest(std::string(name) + " \"" + text + "\" is not a whole number from " + std::to_string(low) + " to " +
                     std::to_string(high));
  return *value;
}

// Unlike Param, a missing parameter is not an error and counts as 0, so a poll without since waits
// for any version above 0. Negative or non-numeric text gives 400.
uint64_t CountParam(const httplib::Request& req, const char* name) {
  if (!req.has_param(name)) return 0;
  const auto value = Integer(req.get_param_value(name));
  if (!value || *value < 0) throw BadRequest(std::string(name) + " is not a count");
  return static_cast<uint64_t>(*value);
}

// The query's parameters in the order written, repeats included (httplib's own list drops a
// key=value pair written twice).
std::vector<std::pair<std::string, std::string>> OrderedParams(const httplib::Request& req) {
  // Reads req.target itself rather than req.params. The loop runs while at <= size, so it also
  // visits the piece after a final '&'. Empty pieces (from "&&" or a trailing '&') are skipped,
  // and a piece with no '=' becomes a key with an empty value.
  std::vector<std::pair<std::string, std::string>> params;
  const size_t query = req.target.find('?');
  if (query == std::string::npos) return params;
  size_t at = query + 1;
  while (at <= req.target.size()) {
    size_t end = req.target.find('&', at);
    if (end == std::string::npos) end = req.target.size();
    const std::string piece = req.target.substr(at, end - at);
    const size_t eq = piece.find('=');
    if (!piece.empty())
      params.emplace_back(httplib::detail::decode_url(piece.substr(0, eq), true),
                          eq == std::string::npos ? "" : httplib::detail::decode_url(piece.substr(eq + 1), true));
    at = end + 1;
  }
  return params;
}

// Sets status and body together, so every JSON answer carries the application/json type.
void Json(httplib::Response& res, const std::string& body, int status = 200) {
  res.status = status;
  res.set_content(body, "application/json");
}

// Every error answer has the shape {"error": message}, with the message escaped as a JSON string.
void Fail(httplib::Response& res, int status, const std::string& message) {
  Json(res, "{\"error\":" + JsonString(message) + "}", status);
}

using text::HexNumber;

// Builds the poll and stream JSON by hand in a fixed field order. Each event is labeled "sound"
// only for Kind::Sound and "key" for anything else. "bytes" is the number of elements in its
// samples. Variables become an object keyed by the hex text of each id, because JSON keys must be
// strings.
std::string SnapshotJson(const Snapshot& s) {
  std::ostringstream j;
  j << "{\"version\":" << s.version << ",\"frames\":[";
  for (size_t i = 0; i < s.frames.size(); ++i) j << (i ? "," : "") << s.frames[i];
  j << "],\"nextEvent\":" << s.nextEvent << ",\"firstEvent\":" << s.firstEvent << ",\"events\":[";
  for (size_t i = 0; i < s.events.size(); ++i) {
    const LoggedEvent& e = s.events[i];
    const bool sound = e.event.kind == host::Event::Kind::Sound;
    j << (i ? "," : "") << "{\"number\":" << e.number << ",\"kind\":\"" << (sound ? "sound" : "key")
      << "\",\"module\":" << JsonString(e.event.module) << ",\"id\":" << e.event.id << ",\"value\":" << e.event.value
      << ",\"bytes\":" << e.event.samples.size() << ",\"text\":" << JsonString(host::FormatEvent(e.event)) << "}";
  }
  j << "],\"variables\":{";
  bool first = true;
  for (const auto& [id, value] : s.variables) {
    // JsonNumber writes the double values; ids go through HexNumber so the page sees the same ids
    // it sends in hex.
    j << (first ? "" : ",") << JsonString(HexNumber(id)) << ":" << JsonNumber(value);
    first = false;
  }
  j << "},\"warnings\":" << s.warnings << ",\"error\":" << JsonString(s.error) << ",\"layout\":" << s.layout
    << ",\"stats\":{\"ticks\":" << s.stats.ticks
    << ",\"frames\":" << s.stats.frames << ",\"pngs\":" << s.stats.pngs << ",\"updateMs\":" << JsonNumber(s.stats.updateMs)
    << ",\"drawMs\":" << JsonNumber(s.stats.drawMs) << ",\"encodeMs\":" << JsonNumber(s.stats.encodeMs)
    << ",\"pngBytes\":" << JsonNumber(s.stats.pngBytes)
    << ",\"ticksPerSecond\":" << JsonNumber(s.stats.ticksPerSecond)
    << ",\"framesPerSecond\":" << JsonNumber(s.stats.framesPerSecond) << "},\"rate\":" << s.rate << "}";
  return j.str();
}

// Why 127.0.0.1:port cannot be bound, or an empty string if it can.
std::string BindProblem(int port) {
  // Probes the port with a throwaway socket to get the reason, because httplib's bind only reports
  // success or failure. SO_REUSEADDR matches the server's own socket options, so a port left in
  // TIME_WAIT is not reported busy.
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
  // The probe socket is already closed here, so the real bind that follows can take the port.
  return problem;
}

}  // namespace

// session must outlive the server; editor may be null, which leaves out the edit routes. port
// stays 0 until bind and is read by the gate on connection threads, so it is atomic. pollWait is
// atomic for the same reason, so setPollWait can change it while polls run.
struct WebServer::Impl {
  Session& session;
  Editor* editor;
  GuardedServer http;
  std::atomic<int> port{0};
  std::atomic<int> waitingPolls{0};
  std::atomic<std::chrono::milliseconds> pollWait{kPollWait};
  std::atomic<int> streams{0};
  std::mutex mutex;
  // Guarded by mutex. stopRequested makes a later run() return at once; running brackets
  // listen_after_bind; stopIssued makes sure httplib's stop is called at most once.
  bool stopRequested = false, running = false, stopIssued = false;

  Impl(Session& s, Editor* e) : session(s), editor(e) {}
  void routes();
};

// Called once, from the constructor, so every handler is in place before bind or run.
void WebServer::Impl::routes() {
  // Reusing an address is fine (a port in TIME_WAIT); sharing a port with another listener is
  // not, so no SO_REUSEPORT: a second server on the same port must fail to bind.
  http.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // Turns off Nagle's delay, so the small JSON answers are sent at once instead of waiting to be
  // merged.
  http.set_tcp_nodelay(true);
  http.set_payload_max_length(kMaxBody);
  // One connection may carry up to 1000 requests before it is closed.
  http.set_keep_alive_max_count(1000);
  // Applies to every answer, the built-in page files included.
  http.set_default_headers({{"Cache-Control", "no-store"}});
  // One gate for every route, before any of them runs and before a body is read.
  http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    // The gate checks the request against the bound port, which is 0 until bind stores it.
    const auto refusal = CheckRequest(req, port.load(), kMaxBody);
    if (!refusal) return httplib::Server::HandlerResponse::Unhandled;
    Fail(res, refusal->status, refusal->message);
    // The refused connection is not kept for further requests.
    GuardedServer::closeAfterAnswer();
    return httplib::Server::HandlerResponse::Handled;
  });
  http.setRequestAdjuster(DropMultipleRanges);
  // The order of the catches matters. BadRequest, out_of_range and future_error all derive from
  // std::exception, so each must be caught before the general clause or it would turn into 500.
  // Once the session has stopped, any other failure is reported as 503.
  http.set_exception_handler([this](const httplib::Request&, httplib::Response& res, std::exception_ptr failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const BadRequest& e) {
      Fail(res, 400, e.what());
    } catch (const std::out_of_range& e) {
      Fail(res, 404, e.what());
    } catch (const std::future_error&) {
      Fail(res, 503, "the panel has stopped");
    } catch (const std::exception& e) {
      Fail(res, session.stopped() ? 503 : 500, e.what());
    } catch (...) {
      Fail(res, 500, "unknown failure");
    }
  });

  // Each lambda captures its entry of kAssets by reference, which is safe because the array lives
  // for the whole program. "/" serves the same bytes as "/index.html".
  for (size_t i = 0; i < kAssetCount; ++i) {
    const Asset& asset = kAssets[i];
    auto serveAsset = [&asset](const httplib::Request&, httplib::Response& res) {
      res.set_content(asset.bytes.data(), asset.bytes.size(), std::string(asset.type).c_str());
    };
    http.Get(std::string(asset.path), serveAsset);
    if (asset.path == "/index.html") http.Get("/", serveAsset);
  }

  http.Get("/api/panel", [this](const httplib::Request&, httplib::Response& res) {
    session.touch();
    Json(res, session.describe());
  });
  // Both counts default to 0 when absent; see CountParam.
  http.Get("/api/poll", [this](const httplib::Request& req, httplib::Response& res) {
    const uint64_t since = CountParam(req, "since");
    const uint64_t from = CountParam(req, "events");
    // A guard that counts this poll on construction and uncounts it on destruction, even when
    // session.poll throws. Beyond kMaxWaitingPolls, the poll still answers, but with a zero wait.
    struct Waiting {
      std::atomic<int>& count;
      const bool allowed = ++count <= kMaxWaitingPolls;
      ~Waiting() { --count; }
    } waiting{waitingPolls};
    Json(res, SnapshotJson(session.poll(since, from, waiting.allowed ? pollWait.load() : std::chrono::milliseconds(0))));
  });
  http.Get("/api/stream", [this](const httplib::Request& req, httplib::Response& res) {
    const uint64_t from = CountParam(req, "events");
    // The slot is taken first and given back if that overshoots, so concurrent requests never hold
    // more than kMaxStreams slots. The 17th page gets 503.
    if (++streams > kMaxStreams) {
      --streams;
      return Fail(res, 503, "too many live pages at once");
    }
    StartStream(session, from, res, SnapshotJson, [this] { --streams; });
  });
  http.Get("/api/frame", [this](const httplib::Request& req, httplib::Response& res) {
    // Window index range 0..2^20; since is optional and counts as 0 when absent.
    const int w = static_cast<int>(IntegerParam(req, "w", 0, 1 << 20));
    const FramePart f = session.frame(w, CountParam(req, "since"));
    res.set_header("X-Frame-Number", std::to_string(f.number));
    res.set_header("X-Frame-Size", std::to_string(f.width) + "x" + std::to_string(f.height));
    // Even a 204 carries X-Frame-Number and X-Frame-Size, because both headers are set before this
    // check.
    if (!f.png) {
      res.status = 204;  // the reader has this frame already
      return;
    }
    // For example "part 10 20 30 40": the kind, then x, y, width and height of the region the PNG
    // covers.
    res.set_header("X-Part", (f.whole ? "whole " : "part ") + std::to_string(f.part.x) + " " + std::to_string(f.part.y) +
                                 " " + std::to_string(f.part.width) + " " + std::to_string(f.part.height));
    res.set_content(reinterpret_cast<const char*>(f.png->data()), f.png->size(), "image/png");
  });
  // The pattern allows at most 18 digits, so stoull cannot overflow: 10^18-1 is below 2^64. An
  // unknown number, or a number that names a key event, gets 404.
  http.Get(R"(/api/sound/(\d{1,18})\.wav)", [this](const httplib::Request& req, httplib::Response& res) {
    const auto event = session.event(std::stoull(req.matches[1].str()));
    if (!event || event->kind != host::Event::Kind::Sound) return Fail(res, 404, "no such sound in the log");
    const std::vector<uint8_t> wav = host::WavImage(*event);
    res.set_content(reinterpret_cast<const char*>(wav.data()), wav.size(), "audio/wav");
  });
  http.Post("/api/pointer", [this](const httplib::Request& req, httplib::Response& res) {
    // The parameters are read in the order gesture, w, x, y, so a missing x is reported before an
    // unknown gesture name.
    const std::string& gesture = Param(req, "gesture");
    const int w = static_cast<int>(IntegerParam(req, "w", 0, 1 << 20));
    const int x = static_cast<int>(IntegerParam(req, "x", -100000, 100000));
    const int y = static_cast<int>(IntegerParam(req, "y", -100000, 100000));
    Session::Gesture g;
    if (gesture == "press") {
      g = Session::Gesture::Press;
    } else if (gesture == "move") {
      g = Session::Gesture::Move;
    } else if (gesture == "release") {
      g = Session::Gesture::Release;
    } else {
      throw BadRequest("gesture \"" + gesture + "\" is not press, move or release");
    }
    const bool hit = session.pointer(w, g, x, y);
    // The frames that show the gesture's effect: the page knows when its answer is on screen.
    std::string frames;
    // Only the frame numbers of this snapshot are used. A zero wait returns at once, and starting
    // the events at UINT64_MAX asks for no log entries.
    for (uint64_t n : session.poll(0, UINT64_MAX, std::chrono::milliseconds(0)).frames)
      frames += (frames.empty() ? "" : ",") + std::to_string(n);
    Json(res, std::string("{\"hit\":") + (hit ? "true" : "false") + ",\"frames\":[" + frames + "]}");
  });
  http.Post("/api/set", [this](const httplib::Request& req, httplib::Response& res) {
    // One id=ID&value=V pair, or several (set in the order given, then drawn once).
    std::vector<std::string> ids, values;
    // OrderedParams keeps repeated keys, so ids and values pair by position. For example,
    // id=1&value=2&id=0x10&value=3 gives (1, 2.0) and (16, 3.0). Keys other than id and value are
    // ignored.
    for (const auto& [key, text] : OrderedParams(req)) {
      if (key == "id") ids.push_back(text);
      if (key == "value") values.push_back(text);
    }
    if (ids.empty()) throw BadRequest("missing parameter id");
    if (values.size() != ids.size()) throw BadRequest("every id needs its value");
    if (ids.size() > 64) throw BadRequest("at most 64 variables at once");
    const size_t pairs = ids.size();
    std::vector<std::pair<uint32_t, double>> sets;
    std::string json;
    // Every pair is checked before setVariables runs, so one bad pair sets none of them.
    for (size_t i = 0; i < pairs; ++i) {
      const std::string& idText = ids[i];
      const auto id = Integer(idText);
      if (!id || *id < 0 || *id > 0xFFFFFFFFll)
        throw BadRequest("id \"" + idText + "\" is not a whole number from 0 to 4294967295");
      const std::string& text = values[i];
      const auto value = Real(text);
      if (!value) throw BadRequest("value \"" + text + "\" is not a number");
      sets.emplace_back(static_cast<uint32_t>(*id), *value);
      json += (i ? "," : "") + std::string("{\"id\":") + JsonString(HexNumber(static_cast<uint32_t>(*id))) +
              ",\"value\":" + JsonNumber(*value) + "}";
    }
    session.setVariables(sets);
    // A single pair answers a bare object; two or more answer a JSON array of them.
    Json(res, pairs == 1 ? json : "[" + json + "]");
  });
  http.Post("/api/rate", [this](const httplib::Request& req, httplib::Response& res) {
    // The answer reports the rate the session holds after the call, not the raw parameter.
    session.setTicksPerSecond(static_cast<int>(IntegerParam(req, "ticks", 1, kFastestTicksPerSecond)));
    Json(res, "{\"rate\":" + std::to_string(session.ticksPerSecond()) + "}");
  });
  http.Post("/api/clear", [this](const httplib::Request&, httplib::Response& res) {
    session.clearLog();
    Json(res, "{}");
  });
  // The edit endpoints are served only when an Editor was given.
  if (editor != nullptr) AddEditRoutes(http, *editor);
  AddRecordRoutes(http, session);
}

// routes() runs here, so the handlers are installed before any bind or run.
WebServer::WebServer(Session& session, Editor* editor) : impl_(std::make_unique<Impl>(session, editor)) { impl_->routes(); }

// stop() returns at once when run() is not active, so destroying a server that never ran is fine.
WebServer::~WebServer() { stop(); }

int WebServer::bind(int port) {
  if (port < 0 || port > 65535) throw ListenError("port " + std::to_string(port) + " is not a port number (0 to 65535)");
  const std::string where = std::string("port ") + std::to_string(port) + " on " + kHost + " ";
  // With port 0 the system picks a free port. It is stored so the gate accepts Host headers that
  // name it.
  if (port == 0) {
    const int bound = impl_->http.bind_to_any_port(kHost);
    if (bound <= 0) throw ListenError(std::string("cannot listen on any port of ") + kHost);
    impl_->port = bound;
    impl_->http.widenBacklog(kBacklog);
    return bound;
  }
  // Probed first only to get a readable reason; the real bind can still fail, and that is reported
  // as "is in use".
  if (const std::string problem = BindProblem(port); !problem.empty()) throw ListenError(where + problem);
  if (!impl_->http.bind_to_port(kHost, port)) throw ListenError(where + "is in use");
  impl_->port = port;
  impl_->http.widenBacklog(kBacklog);
  return port;
}

// If stop() came first, returns true without listening. Otherwise running is set under the lock
// before listen_after_bind, which blocks until httplib is stopped.
bool WebServer::run() {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopRequested) return true;
    impl_->running = true;
  }
  const bool ok = impl_->http.listen_after_bind();
  std::lock_guard lock(impl_->mutex);
  impl_->running = false;
  return ok;
}

// stopRequested is set on every pass, so a run() that has not started yet returns at once. When
// run() has set running but httplib is not yet listening, the loop sleeps 2 ms and retries. It
// returns when the stop was issued earlier, when nothing is running, or after stopping httplib
// once.
void WebServer::stop() {
  for (;;) {
    {
      std::lock_guard lock(impl_->mutex);
      impl_->stopRequested = true;
      if (!impl_->running || impl_->stopIssued) return;
      // httplib may be stopped once, and only once it is listening.
      if (impl_->http.is_running()) {
        impl_->http.stop();
        impl_->stopIssued = true;
        return;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void WebServer::setPollWait(std::chrono::milliseconds wait) { impl_->pollWait = wait; }

int Serve(const Options& options, std::ostream& out) {
  // SIGINT and SIGTERM are taken with sigtimedwait below: block them before any thread starts, so
  // every thread inherits the mask and none is interrupted.
  sigset_t stopSignals, previous;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, &previous);
  // Restores the caller's signal mask on every exit from Serve, including exceptions from the
  // Session, the Editor or bind.
  struct RestoreMask {
    sigset_t mask;
    ~RestoreMask() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
  } restore{previous};
  std::signal(SIGPIPE, SIG_IGN);  // a browser closing a connection mid-answer is not fatal

  SessionSettings settings;
  settings.load = options.load;
  Session session(options.cfgPath, options.gaugesDir, settings);
  // Load warnings are collected under withPanel and printed to stderr, each prefixed "warning: ".
  const auto warnings = session.withPanel([](panel::Panel& p) {
    std::vector<std::string> texts;
    for (const panel::Warning& w : p.warnings()) texts.push_back(w.text());
    return texts;
  });
  for (const std::string& w : warnings) std::cerr << "warning: " << w << "\n";

  Editor editor(session, options.cfgPath, options.gaugesDir);
  if (!options.selectNew.empty()) editor.selectNew(options.selectNew);
  WebServer web(session, &editor);
  // Binding happens before the server thread exists, so a ListenError leaves no thread to join.
  const int port = web.bind(options.port);
  out << "serving " << options.cfgPath << " at http://" << kHost << ":" << port << "/ (Ctrl+C stops)" << std::endl;

  // finished is atomic because the server thread sets it while this thread polls it. ok is read
  // only after join, which orders the write before the read.
  std::atomic<bool> finished = false;
  bool ok = true;
  std::thread server([&] {
    ok = web.run();
    finished = true;
  });
  int received = 0;
  // The 100 ms timeout lets the loop notice when run() ended by itself. On timeout sigtimedwait
  // returns -1, which matches neither signal.
  while (!finished) {
    const timespec wait{0, 100'000'000};
    const int signal = sigtimedwait(&stopSignals, nullptr, &wait);
    if (signal == SIGINT || signal == SIGTERM) {
      received = signal;
      break;
    }
  }
  session.stop();  // wakes the waiting polls first, so the server's threads end at once
  web.stop();
  server.join();
  // received stays 0 when the server stopped without a signal.
  if (received != 0) out << "stopped (" << (received == SIGINT ? "SIGINT" : "SIGTERM") << ")" << std::endl;
  // Thrown after the join, so the server thread is never left running.
  if (!ok) throw std::runtime_error(std::string("serving on ") + kHost + ":" + std::to_string(port) + " failed");
  return 0;
}

}  // namespace serve
