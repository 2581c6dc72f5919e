// The HTTP side of the Editor: small same-origin JSON requests, each answered with the edit
// state (see edit.h), or {"error": ...} with 400 for a refused edit or a malformed request.
#include <httplib.h>

#include "edit.h"
#include "group_edit.h"
#include "json.h"
#include "json_read.h"

namespace serve {
namespace {

// x and y run from -100000 to 100000, w and h from 1 to 100000, so each checked value fits an int
// for the static_casts below.
constexpr long long kMaxCoordinate = 100000;  // window pixels, either way
constexpr long long kMaxNumber = 9999;        // [WindowNN] and gaugeNN numbers

void Answer(httplib::Response& res, const std::string& body, int status = 200) {
  res.status = status;
  res.set_content(body, "application/json");
}

// Runs `handle` on the request's JSON body and answers what it returns.
template <class F>
void HandleBody(const httplib::Request& req, httplib::Response& res, F handle) {
  try {
    const std::string type = req.get_header_value("Content-Type");
    // rfind at position 0 is a prefix test, so "application/json; charset=utf-8" passes; an empty
    // body is taken with any type, so bodiless POSTs need no header.
    if (!req.body.empty() && type.rfind("application/json", 0) != 0)
      return Answer(res, "{\"error\":\"the request body must be application/json\"}", 415);
    Answer(res, handle(req.body));
  } catch (const std::invalid_argument& e) {  // EditRefused and malformed requests
    // Only std::invalid_argument becomes a 400; JsonString keeps quotes or control bytes in the
    // message valid JSON.
    Answer(res, "{\"error\":" + JsonString(e.what()) + "}", 400);
  }
}

// As HandleBody, on the request's JSON object.
template <class F>
void Handle(const httplib::Request& req, httplib::Response& res, F handle) {
  // Parsing runs inside HandleBody's try, so a malformed body gets the same 400 answer as a
  // refused edit.
  HandleBody(req, res, [&](const std::string& body) { return handle(JsonObject::Parse(body)); });
}

// The drag id of a request's ?drag=N (0 without one).
uint64_t DragParameter(const httplib::Request& req) {
  if (!req.has_param("drag")) return 0;
  const std::string text = req.get_param_value("drag");
  // At most 16 digits keeps std::stoull in range (9999999999999999 is under 2^64), so it cannot
  // throw out_of_range; signs, spaces and empty values are refused.
  if (text.empty() || text.size() > 16 || text.find_first_not_of("0123456789") != std::string::npos)
    throw std::invalid_argument("drag is not a whole number");
  return std::stoull(text);
}

}  // namespace

// Handlers capture `editor` by reference, so it must outlive `http`.
void AddEditRoutes(httplib::Server& http, Editor& editor) {
  http.Get("/api/edit", [&editor](const httplib::Request&, httplib::Response& res) { Answer(res, editor.state()); });
  http.Get("/api/edit/modules", [&editor](const httplib::Request&, httplib::Response& res) { Answer(res, editor.catalogue()); });
  http.Post("/api/edit/box", [&editor](const httplib::Request& req, httplib::Response& res) {
    Handle(req, res, [&](const JsonObject& o) {
      // Absent or null w and h become nullopt; a present one must be from 1 to kMaxCoordinate, so
      // zero or negative sizes are refused.
      auto size = [&](const char* key) -> std::optional<int> {
        const auto v = o.optionalInteger(key, 1, kMaxCoordinate);
        return v ? std::optional<int>(static_cast<int>(*v)) : std::nullopt;
      };
      // C++ leaves argument evaluation order unspecified, so with several keys missing, which one
      // the 400 names is not fixed; 2^50 for drag is below 2^53, so the double comparison is
      // exact.
      return editor.setBox(static_cast<int>(o.integer("window", 0, kMaxNumber)), static_cast<int>(o.integer("gauge", 0, kMaxNumber)),
                           static_cast<int>(o.integer("x", -kMaxCoordinate, kMaxCoordinate)),
                           static_cast<int>(o.integer("y", -kMaxCoordinate, kMaxCoordinate)), size("w"), size("h"),
                           static_cast<uint64_t>(o.optionalInteger("drag", 0, 1ll << 50).value_or(0)));
    });
  });
  http.Post("/api/edit/add", [&editor](const httplib::Request& req, httplib::Response& res) {
    Handle(req, res, [&](const JsonObject& o) {
      return editor.add(static_cast<int>(o.integer("window", 0, kMaxNumber)), o.text("file", 1024),
                        static_cast<int>(o.integer("x", -kMaxCoordinate, kMaxCoordinate)),
                        static_cast<int>(o.integer("y", -kMaxCoordinate, kMaxCoordinate)));
    });
  });
  http.Post("/api/edit/remove", [&editor](const httplib::Request& req, httplib::Response& res) {
    Handle(req, res, [&](const JsonObject& o) {
      return editor.remove(static_cast<int>(o.integer("window", 0, kMaxNumber)), static_cast<int>(o.integer("gauge", 0, kMaxNumber)));
    });
  });
  http.Post("/api/edit/group", [&editor](const httplib::Request& req, httplib::Response& res) {
    // Here the body goes whole to ParseGroup and the drag id comes from the query string;
    // DragParameter runs inside HandleBody's try, so a bad ?drag answers 400.
    HandleBody(req, res, [&](const std::string& body) { return EditGroup(editor, ParseGroup(body), DragParameter(req)); });
  });
  http.Post("/api/edit/undo", [&editor](const httplib::Request& req, httplib::Response& res) {
    // The body is still parsed, so it must be empty or a flat JSON object; its keys are ignored.
    Handle(req, res, [&](const JsonObject&) { return editor.undo(); });
  });
  http.Post("/api/edit/redo", [&editor](const httplib::Request& req, httplib::Response& res) {
    Handle(req, res, [&](const JsonObject&) { return editor.redo(); });
  });
  http.Get("/api/edit/changes", [&editor](const httplib::Request&, httplib::Response& res) { Answer(res, editor.changes()); });
  http.Post("/api/edit/revert", [&editor](const httplib::Request& req, httplib::Response& res) {
    Handle(req, res, [&](const JsonObject&) { return editor.revert(); });
  });
  http.Post("/api/edit/save", [&editor](const httplib::Request& req, httplib::Response& res) {
    Handle(req, res, [&](const JsonObject& o) { return editor.save(o.flag("overwrite")); });
  });
  http.Post("/api/edit/resolve", [&editor](const httplib::Request& req, httplib::Response& res) {
    Handle(req, res, [&](const JsonObject& o) {
      // At most 16 bytes are read; only the two listed words pass, and the boolean handed on is
      // true for "disk".
      const std::string choice = o.text("take", 16);
      if (choice != "disk" && choice != "page") throw EditRefused("take is \"disk\" or \"page\"");
      return editor.resolve(choice == "disk");
    });
  });
}

}  // namespace serve
