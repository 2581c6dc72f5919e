// A panel served by this process on a free port of 127.0.0.1, and what the tests of the live page
// ask it: JSON numbers, requests that must succeed with a given status, a small panel of one
// gauge for tests of the requests themselves.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "serve/server/serve.h"
#include "serve/session/session.h"

namespace testing_support {

// The number after "key": in the first object of `json` that holds `anchor`, searching from it
// (a failure and -1 when either is missing).
inline long long NumberAfter(const std::string& json, const std::string& anchor, const std::string& key) {
  const size_t at = json.find(anchor);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no " << anchor << " in " << json;
    return -1;
  }
  std::smatch m;
  const std::string rest = json.substr(at);
  if (!std::regex_search(rest, m, std::regex("\"" + key + "\":(-?[0-9]+)"))) {
    ADD_FAILURE() << "no " << key << " after " << anchor;
    return -1;
  }
  return std::stoll(m[1].str());
}

// Serves a session (and its editor, if any) until destroyed; the session is stopped first, so
// waiting polls and feeds end at once.
class ServedPanel {
 public:
  explicit ServedPanel(serve::Session& session, serve::Editor* editor = nullptr)
      : session_(session), web_(std::make_unique<serve::WebServer>(session, editor)) {
    port_ = web_->bind(0);
    EXPECT_GT(port_, 0);
    thread_ = std::thread([this] { web_->run(); });
  }
  ~ServedPanel() {
    session_.stop();
    web_->stop();
    if (thread_.joinable()) thread_.join();
  }
  ServedPanel(const ServedPanel&) = delete;
  ServedPanel& operator=(const ServedPanel&) = delete;

  int port() const { return port_; }
  void setPollWait(std::chrono::milliseconds wait) { web_->setPollWait(wait); }
  httplib::Client Client(int readSeconds = 10) const {
    httplib::Client c("127.0.0.1", port_);
    c.set_connection_timeout(5);
    c.set_read_timeout(readSeconds);
    return c;
  }
  // The answer's body; a failure when the request fails or its status is not `status`.
  std::string Get(const std::string& path, int status = 200) const {
    auto r = Client().Get(path.c_str());
    if (!r) return ADD_FAILURE() << "GET " << path << " failed: " << httplib::to_string(r.error()), std::string();
    EXPECT_EQ(r->status, status) << "GET " << path << ": " << r->body;
    return r->body;
  }
  std::string Post(const std::string& path, int status = 200, const httplib::Headers& headers = {},
                   const std::string& body = "", const std::string& type = "text/plain") const {
    auto r = Client().Post(path.c_str(), headers, body, type);
    if (!r) return ADD_FAILURE() << "POST " << path << " failed: " << httplib::to_string(r.error()), std::string();
    EXPECT_EQ(r->status, status) << "POST " << path << " " << body << ": " << r->body;
    return r->body;
  }

 private:
  serve::Session& session_;
  std::unique_ptr<serve::WebServer> web_;
  std::thread thread_;
  int port_ = 0;
};

// A panel.cfg of one window, 64 x 72 pixels of plain colour, holding only the autopilot switch at
// its own size (32 x 70): enough for tests of requests, headers and parsing, and quick to load.
class OneGaugePanel {
 public:
  OneGaugePanel() {
    char pattern[] = "/tmp/gaugebench-one-gauge-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) ADD_FAILURE() << "no temporary folder";
    dir_ = pattern;
    std::ofstream(dir_ / "panel.cfg") << "[Window Titles]\nwindow00=One Gauge\n\n[Window00]\nbackground_color=20,30,40\n"
                                         "pixel_size=64,72\n\ngauge00=VOLMAR.PILOT.AP.SWITCH, 10, 1, 32, 70\n";
  }
  ~OneGaugePanel() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string cfg() const { return (dir_ / "panel.cfg").string(); }

 private:
  std::filesystem::path dir_;
};

}  // namespace testing_support
