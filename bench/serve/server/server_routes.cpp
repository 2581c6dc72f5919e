// The server's routes: the page's files and every endpoint of serve.h.
#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <future>

#include "serve/server/page_assets.h"
#include "serve/edit/edit.h"
#include "serve/http/gate.h"
#include "serve/edit/group_edit.h"
#include "guest/machine.h"
#include "serve/http/json_write.h"
#include "text/text.h"
#include "serve/session/live_json.h"
#include "serve/http/query.h"
#include "serve/recording/recording.h"
#include "serve/session/session.h"
#include "serve/server/stream.h"
#include "host/wav.h"
#include "serve/server/web_server_impl.h"

namespace serve {
namespace {

// Used for the gate's limit on every route except /api/edit/group.
constexpr size_t kMaxBody = 4096;   // the page's requests carry their parameters in the URL, edits a small JSON body
constexpr int kMaxWaitingPolls = 64;  // beyond this many at once, a poll answers without waiting
// Reserved by incrementing streams; StartStream's done callback frees the slot.
constexpr int kMaxStreams = 16;       // live feeds at once (a page holds one)

void Json(httplib::Response& res, const std::string& body, int status = 200) {
  res.status = status;
  res.set_content(body, "application/json");
}

// Every error answer has the shape {"error": message}.
void Fail(httplib::Response& res, int status, const std::string& message) {
  Json(res, "{\"error\":" + JsonString(message) + "}", status);
}

using text::HexNumber;

}  // namespace

// Called once while constructing the server, before bind and run.
void WebServer::Impl::routes() {
  // Reusing an address is fine (a port in TIME_WAIT); sharing a port with another listener is
  // not, so no SO_REUSEPORT: a second server on the same port must fail to bind.
  http.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  http.set_tcp_nodelay(true);
  // httplib's limit applies to all routes, so it is set to the larger of the two. The gate below
  // applies the smaller one to every path but the group edit.
  http.set_payload_max_length(std::max(kMaxBody, kMaxGroupRequest));
  http.set_keep_alive_max_count(1000);
  http.set_default_headers({{"Cache-Control", "no-store"}});
  // One gate for every route, before any of them runs and before a body is read.
  http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    // A group edit carries up to a few hundred gauges; every other request a small body.
    const auto refusal = CheckRequest(req, port.load(), req.path == "/api/edit/group" ? kMaxGroupRequest : kMaxBody);
    if (!refusal) return httplib::Server::HandlerResponse::Unhandled;
    Fail(res, refusal->status, refusal->message);
    // The refused connection is not kept for further requests.
    GuardedServer::closeAfterAnswer();
    return httplib::Server::HandlerResponse::Handled;
  });
  http.setRequestAdjuster(DropMultipleRanges);
  // BadRequest, out_of_range and future_error derive from std::exception, so they must be caught
  // before the general clause to keep their 400, 404 and 503. Any other failure becomes 503 once
  // the session has stopped, and 500 before that.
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

  // The lambdas capture kAssets entries by reference, which live for the whole program. "/" also
  // serves index.html.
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
    Json(res, session.panelJson());
  });
  http.Get("/api/poll", [this](const httplib::Request& req, httplib::Response& res) {
    const uint64_t since = CountParam(req, "since");
    const uint64_t from = CountParam(req, "events");
    // Counts this poll for as long as it waits, and uncounts it even when poll throws. Past
    // kMaxWaitingPolls, the poll answers with a zero wait.
    struct Waiting {
      std::atomic<int>& count;
      const bool allowed = ++count <= kMaxWaitingPolls;
      ~Waiting() { --count; }
    } waiting{waitingPolls};
    Json(res, SnapshotJson(session.poll(since, from, waiting.allowed ? pollWait.load() : std::chrono::milliseconds(0))));
  });
  http.Get("/api/stream", [this](const httplib::Request& req, httplib::Response& res) {
    const uint64_t from = CountParam(req, "events");
    // The slot is taken first and given back if that overshoots, so there are never more than
    // kMaxStreams at once.
    if (++streams > kMaxStreams) {
      --streams;
      return Fail(res, 503, "too many live pages at once");
    }
    StartStream(session, from, res, SnapshotJson, [this] { --streams; });
  });
  http.Get("/api/frame", [this](const httplib::Request& req, httplib::Response& res) {
    const int w = static_cast<int>(IntegerParam(req, "w", 0, 1 << 20));
    const FramePart f = session.frame(w, CountParam(req, "since"));
    res.set_header("X-Frame-Number", std::to_string(f.number));
    res.set_header("X-Frame-Size", std::to_string(f.width) + "x" + std::to_string(f.height));
    // A 204 still carries the frame number and size headers set above.
    if (!f.png) {
      res.status = 204;  // the reader has this frame already
      return;
    }
    res.set_header("X-Part", (f.whole ? "whole " : "part ") + std::to_string(f.part.x) + " " + std::to_string(f.part.y) +
                                 " " + std::to_string(f.part.width) + " " + std::to_string(f.part.height));
    res.set_content(reinterpret_cast<const char*>(f.png->data()), f.png->size(), "image/png");
  });
  // At most 18 digits, so stoull cannot overflow. An unknown number, or one that names a key
  // event, gets 404.
  http.Get(R"(/api/sound/(\d{1,18})\.wav)", [this](const httplib::Request& req, httplib::Response& res) {
    const auto event = session.event(std::stoull(req.matches[1].str()));
    if (!event || event->kind != host::Event::Kind::Sound) return Fail(res, 404, "no such sound in the log");
    const std::vector<uint8_t> wav = host::WavImage(*event);
    res.set_content(reinterpret_cast<const char*>(wav.data()), wav.size(), "audio/wav");
  });
  http.Post("/api/pointer", [this](const httplib::Request& req, httplib::Response& res) {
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
    // Only the frames are used; the zero wait returns at once, and the UINT64_MAX start asks for
    // no log entries.
    for (uint64_t n : session.poll(0, UINT64_MAX, std::chrono::milliseconds(0)).frames)
      frames += (frames.empty() ? "" : ",") + std::to_string(n);
    Json(res, std::string("{\"hit\":") + (hit ? "true" : "false") + ",\"frames\":[" + frames + "]}");
  });
  http.Post("/api/set", [this](const httplib::Request& req, httplib::Response& res) {
    // One id=ID&value=V pair, or several (set in the order given, then drawn once).
    std::vector<std::string> ids, values;
    // Repeated keys are kept in order, so the n-th id pairs with the n-th value. Other keys are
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
    // All pairs are validated before setVariables, so a bad pair leaves every variable unchanged.
    for (size_t i = 0; i < pairs; ++i) {
      const std::string& idText = ids[i];
      const auto id = ::text::ParseInteger(idText);
      if (!id || *id < 0 || *id > 0xFFFFFFFFll)
        throw BadRequest("id \"" + idText + "\" is not a whole number from 0 to 4294967295");
      const std::string& text = values[i];
      // Text longer than 64 characters is refused without parsing. The isfinite check below
      // refuses values such as inf or nan that the parser may return.
      const auto value = text.size() <= 64 ? ::text::ParseReal(text) : std::nullopt;
      if (!value || !std::isfinite(*value)) throw BadRequest("value \"" + text + "\" is not a number");
      sets.emplace_back(static_cast<uint32_t>(*id), *value);
      json += (i ? "," : "") + std::string("{\"id\":") + JsonString(HexNumber(static_cast<uint32_t>(*id))) +
              ",\"value\":" + JsonNumber(*value) + "}";
    }
    session.setVariables(sets);
    // One pair answers a bare object; several answer an array.
    Json(res, pairs == 1 ? json : "[" + json + "]");
  });
  http.Post("/api/rate", [this](const httplib::Request& req, httplib::Response& res) {
    // Answers the rate the session holds after the call.
    session.setTicksPerSecond(static_cast<int>(IntegerParam(req, "ticks", 1, kFastestTicksPerSecond)));
    Json(res, "{\"rate\":" + std::to_string(session.ticksPerSecond()) + "}");
  });
  http.Post("/api/clear", [this](const httplib::Request&, httplib::Response& res) {
    session.clearLog();
    Json(res, "{}");
  });
  // The edit endpoints exist only when an Editor was given.
  if (editor != nullptr) AddEditRoutes(http, *editor);
  // WriteRecording calls this with the file path it chose, and the session returns the scenario
  // text written there.
  AddRecordingRoutes(http, [this](const std::string& path) { return session.recording(path); });
}

}  // namespace serve
