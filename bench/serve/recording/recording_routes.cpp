// The page's Record button: POST /api/record writes the session as a scenario file in the
// folder the bench runs in and answers {"path": ..., "scenario": ...}.
#include <httplib.h>

#include <cerrno>
#include <filesystem>

#include "files/user_file.h"
#include "serve/http/json_write.h"
#include "serve/recording/recording.h"
#include "text/text.h"

namespace serve {
namespace {

std::string Stamp() { return text::LocalTime("%Y%m%d-%H%M%S"); }

}  // namespace

Recording WriteRecording(const ScenarioText& scenario, const std::string& folder) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::absolute(folder).lexically_normal();
  const std::string stamp = Stamp();
  for (int n = 1; n <= 99; ++n) {
    const fs::path target = dir / ("session-" + stamp + (n == 1 ? "" : "-" + std::to_string(n)) + ".txt");
    std::error_code ec;
    if (fs::exists(fs::symlink_status(target, ec))) continue;
    const std::string text = scenario(target.string());
    // Written whole under the bench's own temporary name, then put at a name that must be free: a
    // name taken meanwhile goes on to the next one.
    try {
      files::Create(target.string(), text);
      return {target.string(), text};
    } catch (const files::Error& e) {
      if (e.code != EEXIST) throw std::runtime_error(std::string("cannot write the recording: ") + e.what());
    }
  }
  throw std::runtime_error("no free name for the recording in " + dir.string());
}

void AddRecordingRoutes(httplib::Server& http, ScenarioText scenario) {
  http.Post("/api/record", [scenario = std::move(scenario)](const httplib::Request&, httplib::Response& res) {
    const Recording written = WriteRecording(scenario, ".");
    res.set_content("{\"path\":" + JsonString(written.path) + ",\"scenario\":" + JsonString(written.text) + "}",
                    "application/json");
  });
}

}  // namespace serve
