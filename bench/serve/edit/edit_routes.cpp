// The HTTP side of the Editor: small same-origin JSON requests, each answered with the edit
// state (see edit.h), or {"error": ...} with 400 for a refused edit or a malformed request, and
// 409 for an edit from a page while another page holds the panel (see edit_lease.h). A page names
// itself in the X-Gaugebench-Page header (or `page=` for a page that is going away); the state a
// page gets says `otherEditor` when another page holds the panel.
#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "serve/edit/edit.h"
#include "serve/edit/edit_lease.h"
#include "serve/edit/group_edit.h"
#include "serve/http/json_write.h"
#include "serve/http/json_read.h"
#include "panel_cfg/config.h"
#include "text/text.h"

namespace serve {
namespace {

// What a gauge line may hold, as the reader takes it: an edit the reader would refuse is refused
// here, before it reaches the file.
constexpr panel::GaugeLineLimits kLine = panel::kGaugeLineLimits;
constexpr long long kMaxNumber = kLine.maxNumber;  // [WindowNN] and gaugeNN numbers
constexpr size_t kMaxText = 1024;                  // a title, ident, file, gauge name or parameter

int Number(const JsonObject& o, const char* key) { return static_cast<int>(o.integer(key, 0, kMaxNumber)); }
// A gauge's line in panel.cfg as the page's state gave it; 0 when the request names none.
int LineOf(const JsonObject& o, const char* key = "line") { return static_cast<int>(o.optionalInteger(key, 1, 1 << 30).value_or(0)); }
int Coordinate(const JsonObject& o, const char* key) {
  return static_cast<int>(o.integer(key, kLine.minCoordinate, kLine.maxCoordinate));
}

constexpr size_t kMaxPageName = 64;

void Answer(httplib::Response& res, const std::string& body, int status = 200) {
  res.status = status;
  res.set_content(body, "application/json");
}

// The page a request comes from: letters, digits and '-' only, at most kMaxPageName of them;
// anything else counts as no name.
std::string PageOf(const httplib::Request& req) {
  std::string page = req.get_header_value("X-Gaugebench-Page");
  if (page.empty() && req.has_param("page")) page = req.get_param_value("page");
  const bool plain = page.size() <= kMaxPageName &&
                     std::all_of(page.begin(), page.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; });
  return plain ? page : std::string();
}

// The edit state as `page` gets it: with whether another page holds the panel.
std::string ForPage(const std::string& state, const EditLease& lease, const std::string& page) {
  if (state.empty() || state.front() != '{') return state;
  return std::string("{\"otherEditor\":") + (lease.heldByOther(page) ? "true" : "false") + "," + state.substr(1);
}

// Runs `handle` on the request's JSON body, for the page holding the panel, and answers what it
// returns.
template <class F>
void HandleBody(EditLease& lease, const httplib::Request& req, httplib::Response& res, F handle) {
  try {
    const std::string type = req.get_header_value("Content-Type");
    if (!req.body.empty() && type.rfind("application/json", 0) != 0)
      return Answer(res, "{\"error\":\"the request body must be application/json\"}", 415);
    const std::string page = PageOf(req);
    if (!lease.take(page)) return Answer(res, "{\"error\":\"another page is editing this panel\"}", 409);
    Answer(res, ForPage(handle(req.body), lease, page));
  } catch (const std::invalid_argument& e) {  // EditRefused and malformed requests
    Answer(res, "{\"error\":" + JsonString(e.what()) + "}", 400);
  }
}

// As HandleBody, on the request's JSON object.
template <class F>
void Handle(EditLease& lease, const httplib::Request& req, httplib::Response& res, F handle) {
  HandleBody(lease, req, res, [&](const std::string& body) { return handle(JsonObject::Parse(body)); });
}

// The drag id of a request's ?drag=N (0 without one).
uint64_t DragParameter(const httplib::Request& req) {
  if (!req.has_param("drag")) return 0;
  const text::WholeNumber n = text::ParseWhole(req.get_param_value("drag"), 0, 1ll << 50);
  if (!n.value) throw std::invalid_argument("drag is not a whole number from 0 to 2^50");
  return static_cast<uint64_t>(*n.value);
}

}  // namespace

void AddEditRoutes(httplib::Server& http, Editor& editor) {
  // Lives as long as the server's routes.
  const auto lease = std::make_shared<EditLease>();
  http.Get("/api/edit", [&editor, lease](const httplib::Request& req, httplib::Response& res) {
    Answer(res, ForPage(editor.state(), *lease, PageOf(req)));
  });
  http.Get("/api/edit/bitmaps", [&editor](const httplib::Request&, httplib::Response& res) { Answer(res, editor.bitmaps()); });
  http.Post("/api/edit/claim", [&editor, lease](const httplib::Request& req, httplib::Response& res) {
    try {
      const JsonObject o = JsonObject::Parse(req.body.empty() ? "{}" : req.body);
      const std::string page = PageOf(req);
      if (!lease->take(page, o.flag("takeOver"))) return Answer(res, "{\"error\":\"another page is editing this panel\"}", 409);
      Answer(res, ForPage(editor.state(), *lease, page));
    } catch (const std::invalid_argument& e) {
      Answer(res, "{\"error\":" + JsonString(e.what()) + "}", 400);
    }
  });
  http.Post("/api/edit/release", [lease](const httplib::Request& req, httplib::Response& res) {
    lease->release(PageOf(req));
    Answer(res, "{}");
  });
  http.Get("/api/edit/modules", [&editor](const httplib::Request&, httplib::Response& res) { Answer(res, editor.catalogue()); });
  http.Post("/api/edit/box", [&editor, lease](const httplib::Request& req, httplib::Response& res) {
    Handle(*lease, req, res, [&](const JsonObject& o) {
      auto size = [&](const char* key) -> std::optional<int> {
        const auto v = o.optionalInteger(key, kLine.minSize, kLine.maxSize);
        return v ? std::optional<int>(static_cast<int>(*v)) : std::nullopt;
      };
      return editor.setBox(Number(o, "window"), Number(o, "gauge"), Coordinate(o, "x"), Coordinate(o, "y"), size("w"), size("h"),
                           static_cast<uint64_t>(o.optionalInteger("drag", 0, 1ll << 50).value_or(0)), LineOf(o));
    });
  });
  http.Post("/api/edit/add", [&editor, lease](const httplib::Request& req, httplib::Response& res) {
    Handle(*lease, req, res, [&](const JsonObject& o) {
      return editor.add(Number(o, "window"), o.text("file", kMaxText), Coordinate(o, "x"), Coordinate(o, "y"));
    });
  });
  http.Post("/api/edit/remove", [&editor, lease](const httplib::Request& req, httplib::Response& res) {
    Handle(*lease, req, res, [&](const JsonObject& o) {
      return editor.remove(Number(o, "window"), Number(o, "gauge"), LineOf(o));
    });
  });
  http.Post("/api/edit/group", [&editor, lease](const httplib::Request& req, httplib::Response& res) {
    HandleBody(*lease, req, res, [&](const std::string& body) { return EditGroup(editor, ParseGroup(body), DragParameter(req)); });
  });
  http.Post("/api/edit/gauge", [&editor, lease](const httplib::Request& req, httplib::Response& res) {
    Handle(*lease, req, res, [&](const JsonObject& o) {
      return editor.setGaugeLine(Number(o, "window"), Number(o, "gauge"), o.text("name", kMaxText), o.text("parameter", kMaxText), LineOf(o));
    });
  });
  http.Post("/api/edit/order", [&editor, lease](const httplib::Request& req, httplib::Response& res) {
    Handle(*lease, req, res, [&](const JsonObject& o) {
      return editor.moveGauge(Number(o, "window"), Number(o, "gauge"), Number(o, "target"), o.flag("after"), LineOf(o), LineOf(o, "targetLine"));
    });
  });
  http.Post("/api/edit/renumber", [&editor, lease](const httplib::Request& req, httplib::Response& res) {
    Handle(*lease, req, res, [&](const JsonObject& o) { return editor.renumber(Number(o, "window")); });
  });
  http.Post("/api/edit/window", [&editor, lease](const httplib::Request& req, httplib::Response& res) {
    Handle(*lease, req, res, [&](const JsonObject& o) {
      return editor.setWindowKey(Number(o, "window"), o.text("key", 32), o.text("value", kMaxText));
    });
  });
  http.Post("/api/edit/window/add", [&editor, lease](const httplib::Request& req, httplib::Response& res) {
    Handle(*lease, req, res, [&](const JsonObject&) { return editor.addWindow(); });
  });
  http.Post("/api/edit/window/remove", [&editor, lease](const httplib::Request& req, httplib::Response& res) {
    Handle(*lease, req, res, [&](const JsonObject& o) { return editor.removeWindow(Number(o, "window")); });
  });
  http.Post("/api/edit/undo", [&editor, lease](const httplib::Request& req, httplib::Response& res) {
    Handle(*lease, req, res, [&](const JsonObject&) { return editor.undo(); });
  });
  http.Post("/api/edit/redo", [&editor, lease](const httplib::Request& req, httplib::Response& res) {
    Handle(*lease, req, res, [&](const JsonObject&) { return editor.redo(); });
  });
  http.Get("/api/edit/changes", [&editor](const httplib::Request&, httplib::Response& res) { Answer(res, editor.changes()); });
  http.Post("/api/edit/revert", [&editor, lease](const httplib::Request& req, httplib::Response& res) {
    Handle(*lease, req, res, [&](const JsonObject&) { return editor.revert(); });
  });
  http.Post("/api/edit/save", [&editor, lease](const httplib::Request& req, httplib::Response& res) {
    Handle(*lease, req, res, [&](const JsonObject& o) { return editor.save(o.flag("overwrite")); });
  });
  http.Post("/api/edit/resolve", [&editor, lease](const httplib::Request& req, httplib::Response& res) {
    Handle(*lease, req, res, [&](const JsonObject& o) {
      const std::string choice = o.text("take", 16);
      if (choice != "disk" && choice != "page") throw EditRefused("take is \"disk\" or \"page\"");
      return editor.resolve(choice == "disk");
    });
  });
}

}  // namespace serve
