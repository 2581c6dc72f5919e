// gaugebench serve over HTTP on 127.0.0.1, against the sample panel and the real modules: gauge
// boxes, gestures reaching the gauges, the log and its sounds, variables, long polls, many clients
// at once, and the program's own life (address printed, busy port, clean stop on a signal).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <png.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <cstring>
#include <regex>
#include <string>
#include <future>
#include <thread>
#include <vector>

#include "png_picture.h"
#include "serve/server/serve.h"
#include "served_panel.h"
#include "wait_until.h"
#include "serve/session/session.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using serve::Rect;

using testing_support::WaitUntil;
using testing_support::DecodePng;
using testing_support::NumberAfter;
using testing_support::Picture;

// The sample panel served in this process on a free port, with a client for it.
class Served : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = std::make_unique<serve::Session>(SAMPLE_PANEL, GAUGE_DIR);
    served_ = std::make_unique<testing_support::ServedPanel>(*session_);
  }
  void TearDown() override { served_.reset(); }

  httplib::Client Client() const { return served_->Client(); }
  std::string Get(const std::string& path, int status = 200) { return served_->Get(path, status); }
  std::string Post(const std::string& path, int status = 200) { return served_->Post(path, status); }
  // True once `poll` has its answer, within a limit only a hang reaches; a poll still waiting
  // then is ended by stopping the session, so the test can end.
  bool Answered(std::future<serve::Snapshot>& poll) {
    if (poll.wait_for(60s) == std::future_status::ready) return true;
    session_->stop();
    return false;
  }
  // The window pixel of gauge pixel (gx, gy) of the gauge named `name`.
  std::pair<int, int> WindowPixel(const std::string& name, int gx, int gy) {
    const std::string panel = Get("/api/panel");
    const std::string anchor = "\"name\":\"" + name + "\"";
    const long long x = NumberAfter(panel, anchor, "x"), y = NumberAfter(panel, anchor, "y");
    const long long w = NumberAfter(panel, anchor, "w"), h = NumberAfter(panel, anchor, "h");
    const long long nw = NumberAfter(panel, anchor, "nativeWidth"), nh = NumberAfter(panel, anchor, "nativeHeight");
    EXPECT_GT(nw, 0);
    EXPECT_GT(nh, 0);
    if (nw <= 0 || nh <= 0) return {0, 0};
    // The centre of the gauge pixel, so the panel's floor maps it back to (gx, gy).
    return {static_cast<int>(x + ((gx + 0.5) * w) / nw), static_cast<int>(y + ((gy + 0.5) * h) / nh)};
  }
  std::string Poll(uint64_t since, uint64_t events = 0) {
    return Get("/api/poll?since=" + std::to_string(since) + "&events=" + std::to_string(events));
  }
  static uint64_t Version(const std::string& poll) { return NumberAfter(poll, "{", "version"); }
  static uint64_t Frame0(const std::string& poll) {
    std::smatch m;
    EXPECT_TRUE(std::regex_search(poll, m, std::regex("\"frames\":\\[([0-9]+)"))) << poll;
    return m.empty() ? 0 : std::stoull(m[1].str());
  }

  std::unique_ptr<serve::Session> session_;
  std::unique_ptr<testing_support::ServedPanel> served_;
};

TEST_F(Served, PanelListsTheWindowAndEveryGaugeBoxWithItsMouseAreas) {
  const std::string panel = Get("/api/panel");
  EXPECT_NE(panel.find("\"title\":\"Main Panel\""), std::string::npos) << panel;
  EXPECT_EQ(NumberAfter(panel, "\"index\":0", "width"), 1024);
  EXPECT_EQ(NumberAfter(panel, "\"index\":0", "height"), 540);
  for (const char* gauge : {"ZAF-M8V-OMI-Lights2-v1s", "KT7-Quad", "ZAF-M8V-Cowlflaps-v3s", "VOLMAR.PILOT.AP.SWITCH"})
    EXPECT_NE(panel.find(std::string("\"gaugeName\":\"") + gauge + "\""), std::string::npos) << gauge;
  const std::string cowl = "\"name\":\"ZAF-M8V-Cowlflaps-v3s\"";
  EXPECT_EQ(NumberAfter(panel, cowl, "x"), 704);
  EXPECT_EQ(NumberAfter(panel, cowl, "y"), 340);
  EXPECT_EQ(NumberAfter(panel, cowl, "w"), 300);
  EXPECT_EQ(NumberAfter(panel, cowl, "h"), 117);
  // The quadrant's native size, and its first mouse area (a lever strip) in gauge pixels.
  EXPECT_EQ(NumberAfter(panel, "\"name\":\"KT7-Quad\"", "nativeWidth"), 190);
  EXPECT_EQ(NumberAfter(panel, "\"name\":\"KT7-Quad\"", "nativeHeight"), 68);
  EXPECT_NE(panel.find("\"areas\":[{\"x\":"), std::string::npos);
  EXPECT_NE(panel.find("\"warnings\":[]"), std::string::npos) << panel;
}

TEST_F(Served, PressOnTheLeftCowlFlapOpenAreaLogsItsKeyAndClickAndRedraws) {
  const std::string before = Poll(0);
  const uint64_t version = Version(before), frame = Frame0(before);
  ASSERT_GT(frame, 0u);
  const std::string picture = Get("/api/frame?w=0");
  ASSERT_EQ(picture.substr(1, 3), "PNG");

  const auto [x, y] = WindowPixel("ZAF-M8V-Cowlflaps-v3s", 100, 100);
  const auto q = "&x=" + std::to_string(x) + "&y=" + std::to_string(y);
  // The answer names the frame that shows the press: the newest once it returns.
  const std::string pressed = Post("/api/pointer?w=0&gesture=press" + q);
  EXPECT_EQ(pressed, "{\"hit\":true,\"frames\":[" + std::to_string(Frame0(Poll(0))) + "]}");
  Post("/api/pointer?w=0&gesture=release" + q);

  const std::string after = Poll(version);
  ASSERT_GT(Version(after), version);
  EXPECT_NE(after.find("\"kind\":\"key\",\"module\":\"cowl_flaps\",\"id\":66064,\"value\":0"), std::string::npos) << after;
  const size_t sound = after.find("\"kind\":\"sound\",\"module\":\"cowl_flaps\",\"id\":5001");
  ASSERT_NE(sound, std::string::npos) << after;
  EXPECT_GT(Frame0(after), frame);
  EXPECT_NE(Get("/api/frame?w=0"), picture);

  // The click as a .wav: a RIFF/WAVE image whose sizes add up, with samples in it.
  std::smatch m;
  const std::string fromSound = after.substr(0, sound);
  ASSERT_TRUE(std::regex_search(fromSound, m, std::regex(".*\"number\":([0-9]+),$")));
  auto c = Client();
  auto wav = c.Get(("/api/sound/" + m[1].str() + ".wav").c_str());
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->status, 200);
  EXPECT_EQ(wav->get_header_value("Content-Type"), "audio/wav");
  const std::string& b = wav->body;
  ASSERT_GT(b.size(), 44u);
  EXPECT_EQ(b.substr(0, 4), "RIFF");
  EXPECT_EQ(b.substr(8, 8), "WAVEfmt ");
  uint32_t riffSize;
  std::memcpy(&riffSize, b.data() + 4, 4);
  EXPECT_EQ(riffSize + 8, b.size());
  EXPECT_GT(NumberAfter(fromSound + after.substr(sound), "\"kind\":\"sound\"", "bytes"), 100);

  // Events asked for from a later number are not sent again; a KeyEvent is no sound.
  const uint64_t next = NumberAfter(after, "{", "nextEvent");
  EXPECT_EQ(NumberAfter(Poll(0, next), "{", "nextEvent"), static_cast<long long>(next));
  EXPECT_NE(Poll(0, next).find("\"events\":[]"), std::string::npos);
  ASSERT_TRUE(std::regex_search(after, m, std::regex("\"number\":([0-9]+),\"kind\":\"key\"")));
  Get("/api/sound/" + m[1].str() + ".wav", 404);
  Get("/api/sound/999999.wav", 404);

  // A press where no gauge is.
  EXPECT_EQ(Post("/api/pointer?w=0&gesture=press&x=2&y=2").rfind("{\"hit\":false,", 0), 0u);
  Post("/api/pointer?w=0&gesture=release&x=2&y=2");

  // Clearing empties the log; numbers go on.
  Post("/api/clear");
  const std::string cleared = Poll(0);
  EXPECT_NE(cleared.find("\"events\":[]"), std::string::npos);
  EXPECT_EQ(NumberAfter(cleared, "{", "firstEvent"), static_cast<long long>(next));
}

TEST_F(Served, TheChangedPartSinceAFrameTurnsThatFrameIntoTheNewest) {
  auto c = Client();
  auto first = c.Get("/api/frame?w=0");
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 200);
  EXPECT_EQ(first->get_header_value("X-Part"), "whole 0 0 1024 540");
  EXPECT_EQ(first->get_header_value("X-Frame-Size"), "1024x540");
  const std::string since = first->get_header_value("X-Frame-Number");
  Picture picture = DecodePng(first->body);
  ASSERT_EQ(picture.width, 1024);
  ASSERT_EQ(picture.height, 540);

  // Up to date: nothing to send.
  auto same = c.Get(("/api/frame?w=0&since=" + since).c_str());
  ASSERT_TRUE(same);
  EXPECT_EQ(same->status, 204);
  EXPECT_EQ(same->get_header_value("X-Frame-Number"), since);

  // The left cowl flap lever moves, then throttle 2 (elsewhere on the panel) does.
  const auto [cx, cy] = WindowPixel("ZAF-M8V-Cowlflaps-v3s", 100, 100);
  const auto cq = "&x=" + std::to_string(cx) + "&y=" + std::to_string(cy);
  Post("/api/pointer?w=0&gesture=press" + cq);
  Post("/api/pointer?w=0&gesture=release" + cq);
  Poll(0);
  Post("/api/set?id=0xA3&value=16384");
  Poll(0);

  auto part = c.Get(("/api/frame?w=0&since=" + since).c_str());
  ASSERT_TRUE(part);
  ASSERT_EQ(part->status, 200);
  int x = 0, y = 0, w = 0, h = 0;
  char kind[8] = {};
  ASSERT_EQ(std::sscanf(part->get_header_value("X-Part").c_str(), "%7s %d %d %d %d", kind, &x, &y, &w, &h), 5);
  EXPECT_STREQ(kind, "part");
  // Both changes lie in the part, which spans the quadrant and the cowl flaps and nothing above them.
  EXPECT_GE(y, 322);
  EXPECT_LE(x, 704 + 150);
  EXPECT_LE(x + w, 1024);
  EXPECT_LE(y + h, 540);
  EXPECT_LT(static_cast<long long>(w) * h, 1024 * 540 / 3);
  const Picture patch = DecodePng(part->body);
  ASSERT_EQ(patch.width, w);
  ASSERT_EQ(patch.height, h);
  for (int row = 0; row < h; ++row)
    std::memcpy(&picture.rgb[(static_cast<size_t>(y + row) * 1024 + x) * 3], &patch.rgb[static_cast<size_t>(row) * w * 3], w * 3);

  auto whole = c.Get("/api/frame?w=0");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->get_header_value("X-Frame-Number"), part->get_header_value("X-Frame-Number"));
  EXPECT_NE(whole->get_header_value("X-Frame-Number"), since);
  const Picture newest = DecodePng(whole->body);
  EXPECT_TRUE(newest.rgb == picture.rgb) << "the part drawn over the old frame is not the newest frame";
  EXPECT_FALSE(newest.rgb == DecodePng(first->body).rgb);

  // A frame the bench never had (a reader from before a restart) gets the whole picture.
  auto unknown = c.Get("/api/frame?w=0&since=999999");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->get_header_value("X-Part"), "whole 0 0 1024 540");
}

// The live feed, read as the page reads it: messages of u32 kind, u32 length and the bytes.
class Feed {
 public:
  struct Message {
    uint32_t kind = 0;
    std::string body;
    uint32_t Word(int i) const {
      uint32_t v = 0;
      std::memcpy(&v, body.data() + 4 * i, 4);
      return v;
    }
  };
  explicit Feed(httplib::Client client) : client_(std::move(client)) {
    thread_ = std::thread([this] {
      client_.Get("/api/stream?events=0", [this](const char* data, size_t size) {
        {
          std::lock_guard lock(mutex_);
          bytes_.append(data, size);
        }
        arrived_.notify_all();
        return !stop_;
      });
      std::lock_guard lock(mutex_);
      ended_ = true;
      arrived_.notify_all();
    });
  }
  // Ends the reading at the next message (`poke` makes one).
  void Close(const std::function<void()>& poke) {
    stop_ = true;
    poke();
    thread_.join();
  }
  // The next message, or kind 0 when none comes within 10 s.
  Message Next() {
    std::unique_lock lock(mutex_);
    Message m;
    arrived_.wait_for(lock, 10s, [&] {
      if (bytes_.size() < 8) return ended_;
      uint32_t length = 0;
      std::memcpy(&length, bytes_.data() + 4, 4);
      return bytes_.size() >= 8 + length || ended_;
    });
    if (bytes_.size() < 8) return m;
    uint32_t length = 0;
    std::memcpy(&m.kind, bytes_.data(), 4);
    std::memcpy(&length, bytes_.data() + 4, 4);
    if (bytes_.size() < 8 + length) return Message{};
    m.body = bytes_.substr(8, length);
    bytes_.erase(0, 8 + length);
    return m;
  }

 private:
  httplib::Client client_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::string bytes_;
  bool ended_ = false;
  std::atomic<bool> stop_ = false;
};

// A frame message of the feed: window, frame, whole, whole width and height, parts, then for each
// part x, y, width, height, format (0 PNG, 1 RGBA rows), length and the bytes.
struct FeedFrame {
  uint32_t window = 0, number = 0, whole = 0, width = 0, height = 0;
  struct Part {
    Rect rect;
    uint32_t format = 0;
    Picture picture;
  };
  std::vector<Part> parts;
};

FeedFrame ReadFrame(const std::string& body) {
  FeedFrame f;
  const auto word = [&](size_t at) {
    uint32_t v = 0;
    if (at + 4 <= body.size()) std::memcpy(&v, body.data() + at, 4);
    return v;
  };
  f.window = word(0), f.number = word(4), f.whole = word(8), f.width = word(12), f.height = word(16);
  size_t at = 24;
  for (uint32_t i = 0; i < word(20) && at + 24 <= body.size(); ++i) {
    FeedFrame::Part p;
    p.rect = {static_cast<int>(word(at)), static_cast<int>(word(at + 4)), static_cast<int>(word(at + 8)),
              static_cast<int>(word(at + 12))};
    p.format = word(at + 16);
    const uint32_t length = word(at + 20);
    const std::string bytes = body.substr(at + 24, length);
    if (p.format == 0) {
      p.picture = DecodePng(bytes);
    } else {
      EXPECT_EQ(p.format, 1u);
      EXPECT_EQ(bytes.size(), static_cast<size_t>(p.rect.width) * p.rect.height * 4);
      p.picture.width = p.rect.width, p.picture.height = p.rect.height;
      for (size_t k = 0; k + 3 < bytes.size(); k += 4) {
        p.picture.rgb.insert(p.picture.rgb.end(), bytes.begin() + k, bytes.begin() + k + 3);
        EXPECT_EQ(static_cast<uint8_t>(bytes[k + 3]), 255) << "a see-through pixel";
      }
    }
    EXPECT_EQ(p.picture.width, p.rect.width);
    EXPECT_EQ(p.picture.height, p.rect.height);
    f.parts.push_back(std::move(p));
    at += 24 + length;
  }
  EXPECT_EQ(at, body.size()) << "the parts do not fill the message";
  EXPECT_EQ(f.parts.size(), word(20));
  return f;
}

void DrawParts(Picture& on, const FeedFrame& f) {
  for (const FeedFrame::Part& p : f.parts)
    for (int row = 0; row < p.rect.height; ++row)
      std::memcpy(&on.rgb[(static_cast<size_t>(p.rect.y + row) * on.width + p.rect.x) * 3],
                  &p.picture.rgb[static_cast<size_t>(row) * p.rect.width * 3], p.rect.width * 3);
}

TEST_F(Served, TheFeedSendsTheStateAndTheWholePictureThenEachChangedPart) {
  Feed feed(Client());
  Feed::Message state = feed.Next();
  ASSERT_EQ(state.kind, 1u);
  const uint64_t first = Frame0(state.body);
  Feed::Message picture = feed.Next();
  ASSERT_EQ(picture.kind, 2u);
  const FeedFrame whole = ReadFrame(picture.body);
  EXPECT_EQ(whole.window, 0u);
  EXPECT_EQ(whole.number, first);
  EXPECT_EQ(whole.whole, 1u);
  EXPECT_EQ(whole.width, 1024u);
  EXPECT_EQ(whole.height, 540u);
  ASSERT_EQ(whole.parts.size(), 1u);
  EXPECT_EQ(whole.parts[0].rect, (Rect{0, 0, 1024, 540}));
  EXPECT_EQ(whole.parts[0].format, 0u) << "the whole picture goes as PNG";
  Picture shown = whole.parts[0].picture;
  ASSERT_EQ(shown.width, 1024);

  // Two variables set at once: the feed brings the state with both and the parts that changed.
  // (A pair written twice still counts: the last value of 0x98 is 30000.)
  EXPECT_EQ(Post("/api/set?id=0x98&value=30000&id=0xA3&value=16384&id=0x98&value=1&id=0x98&value=30000"),
            "[{\"id\":\"0x98\",\"value\":30000},{\"id\":\"0xA3\",\"value\":16384},"
            "{\"id\":\"0x98\",\"value\":1},{\"id\":\"0x98\",\"value\":30000}]");
  std::string lastState;
  for (picture = {}; picture.kind != 2;) {
    picture = feed.Next();
    ASSERT_NE(picture.kind, 0u) << "no picture after the change";
    if (picture.kind == 1) lastState = picture.body;
  }
  EXPECT_NE(lastState.find("\"0xA3\":16384"), std::string::npos) << lastState;
  EXPECT_NE(lastState.find("\"0x98\":30000"), std::string::npos) << lastState;
  const FeedFrame changed = ReadFrame(picture.body);
  EXPECT_GT(changed.number, first);
  EXPECT_EQ(changed.whole, 0u) << "parts, not the whole picture";
  // The manifold dial (291, 28, 213 x 213) and the quadrant (341, 322, 342 x 122) changed: two
  // parts, each within its gauge, and not the panel between them.
  ASSERT_EQ(changed.parts.size(), 2u);
  EXPECT_EQ(changed.parts[0].format, 1u) << "small parts go as bare pixels";
  const Rect dial{291, 28, 213, 213}, quadrant{341, 322, 342, 122};
  for (const auto& [part, box] : {std::pair{changed.parts[0].rect, dial}, std::pair{changed.parts[1].rect, quadrant}})
    EXPECT_TRUE(part.x >= box.x && part.y >= box.y && part.x + part.width <= box.x + box.width &&
                part.y + part.height <= box.y + box.height)
        << part.x << " " << part.y << " " << part.width << "x" << part.height;
  DrawParts(shown, changed);
  auto c = Client();
  auto newest = c.Get("/api/frame?w=0");
  ASSERT_TRUE(newest);
  ASSERT_EQ(newest->get_header_value("X-Frame-Number"), std::to_string(changed.number));
  EXPECT_TRUE(DecodePng(newest->body).rgb == shown.rgb) << "the parts of the feed do not add up to the newest frame";

  // The update rate is the client's choice, within its bounds.
  EXPECT_EQ(Post("/api/rate?ticks=18"), "{\"rate\":18}");
  EXPECT_NE(Poll(0).find("\"rate\":18"), std::string::npos);
  Post("/api/rate?ticks=0", 400);
  Post("/api/rate?ticks=61", 400);
  Post("/api/set?id=0x98&value=1&id=0xBB", 400);
  feed.Close([this] { Post("/api/set?id=0x98&value=0"); });
}

TEST_F(Served, DraggingTheThrottleMovesItsVariable) {
  const auto [x, y0] = WindowPixel("KT7-Quad", 70, 30);
  const int y1 = WindowPixel("KT7-Quad", 70, 5).second;
  const auto at = [&](int y) { return "&x=" + std::to_string(x) + "&y=" + std::to_string(y); };
  EXPECT_EQ(Post("/api/pointer?w=0&gesture=press" + at(y0)).rfind("{\"hit\":true,", 0), 0u);
  Post("/api/pointer?w=0&gesture=move" + at((y0 + y1) / 2));
  Post("/api/pointer?w=0&gesture=move" + at(y1));
  Post("/api/pointer?w=0&gesture=release" + at(y1));
  const std::string state = Poll(0);
  // Throttle 1: idle line at 80% of 68 (54); gauge y 5 is 16384 * 49 / 54.4 = 14757.
  EXPECT_NE(state.find("\"0x80\":14757"), std::string::npos) << state;
  EXPECT_NE(state.find("\"id\":65820"), std::string::npos) << state;
}

TEST_F(Served, SettingAVariableShowsOnTheNextFrameAndBadInputIsRefused) {
  const std::string before = Poll(0);
  EXPECT_EQ(Post("/api/set?id=0x162&value=2"), "{\"id\":\"0x162\",\"value\":2}");
  const std::string after = Poll(Version(before));
  EXPECT_NE(after.find("\"0x162\":2"), std::string::npos) << after;
  EXPECT_GT(Frame0(after), Frame0(before));  // the A lamp lit
  Post("/api/set?id=354&value=-1.5");
  EXPECT_NE(Poll(0).find("\"0x162\":-1.5"), std::string::npos);

  for (const char* bad : {"/api/set?id=0x162&value=abc", "/api/set?id=0x162&value=nan", "/api/set?id=0x162&value=1e999",
                          "/api/set?id=-1&value=1", "/api/set?id=0x100000000&value=1", "/api/set?value=1",
                          "/api/set?id=0x162", "/api/pointer?w=0&gesture=hover&x=1&y=1", "/api/pointer?w=0&gesture=press&x=1"}) {
    const std::string body = Post(bad, 400);
    EXPECT_NE(body.find("\"error\":"), std::string::npos) << bad;
  }
  Post("/api/pointer?w=7&gesture=press&x=1&y=1", 404);
  Get("/api/frame?w=7", 404);
  Get("/api/nothing", 404);
}

TEST_F(Served, APollWaitsForNewsAndNoLonger) {
  const uint64_t version = Version(Poll(0));
  // Nothing changes: the poll waits its full time and returns the same version.
  const auto start = Clock::now();
  const auto quiet = session_->poll(version, 0, 300ms);
  EXPECT_GE(Clock::now() - start, 300ms);
  EXPECT_EQ(quiet.version, version);

  // A change wakes a poll that would otherwise wait an hour, and so does stopping; later
  // gestures then fail instead of waiting. Each step starts once the poll is known to wait.
  std::future<serve::Snapshot> woken = std::async(std::launch::async, [&] { return session_->poll(version, 0, 1h); });
  ASSERT_TRUE(WaitUntil([&] { return session_->waiting().polls == 1; })) << "the poll never waited";
  session_->setVariable(0x67, 1);
  ASSERT_TRUE(Answered(woken)) << "a change did not wake the waiting poll";
  const serve::Snapshot changed = woken.get();
  EXPECT_GT(changed.version, version);
  EXPECT_EQ(changed.variables.at(0x67), 1.0);

  std::future<serve::Snapshot> ended = std::async(std::launch::async, [&] { return session_->poll(changed.version, 0, 1h); });
  ASSERT_TRUE(WaitUntil([&] { return session_->waiting().polls == 1; })) << "the poll never waited";
  session_->stop();
  ASSERT_TRUE(Answered(ended)) << "stopping did not wake the waiting poll";
  EXPECT_EQ(ended.get().version, changed.version);
  EXPECT_THROW(session_->setVariable(0x67, 0), std::runtime_error);
  Post("/api/set?id=0x67&value=0", 503);
}

TEST_F(Served, ManyClientsAtOnceAreServedInTurn) {
  // One client clicks the left cowl flap OPEN area (every press plays the click) while three
  // others set variables, fetch frames and poll.
  const auto [x, y] = WindowPixel("ZAF-M8V-Cowlflaps-v3s", 100, 100);
  const uint64_t from = NumberAfter(Poll(0), "{", "nextEvent");
  std::atomic<int> failures = 0;
  std::vector<std::thread> clients;
  for (int t = 0; t < 4; ++t) {
    clients.emplace_back([&, t] {
      auto c = Client();
      const auto ok = [](const httplib::Result& r) { return r && r->status == 200; };
      const std::string at = "&x=" + std::to_string(x) + "&y=" + std::to_string(y);
      for (int i = 0; i < 20; ++i) {
        bool good = false;
        switch (t == 0 ? 0 : 1 + (t + i) % 3) {
          case 0:
            good = ok(c.Post(("/api/pointer?w=0&gesture=press" + at).c_str())) &&
                   ok(c.Post(("/api/pointer?w=0&gesture=release" + at).c_str()));
            break;
          case 1:
            good = ok(c.Post(("/api/set?id=0x98&value=" + std::to_string(1000 * i + t)).c_str()));
            break;
          case 2: {
            const auto r = c.Get(("/api/frame?w=0&since=" + std::to_string(i)).c_str());
            good = r && (r->status == 200 || r->status == 204);
            break;
          }
          default:
            good = ok(c.Get(("/api/poll?since=" + std::to_string(i) + "&events=0").c_str()));
            break;
        }
        if (!good) ++failures;
      }
    });
  }
  for (auto& c : clients) c.join();
  EXPECT_EQ(failures, 0);
  // Twenty clicks, twenty click sounds, numbered one after the other.
  const std::string state = Poll(0, from);
  size_t sounds = 0;
  for (size_t at = state.find("\"kind\":\"sound\""); at != std::string::npos; at = state.find("\"kind\":\"sound\"", at + 1))
    ++sounds;
  EXPECT_EQ(sounds, 20u) << state;
  EXPECT_EQ(NumberAfter(state, "{", "nextEvent"), static_cast<long long>(from + 21));  // and one KeyEvent: the lever moved once
}

// ---- The program -----------------------------------------------------------------------------

struct Child {
  pid_t pid = -1;
  int out = -1, err = -1;

  static Child Start(const std::vector<std::string>& args) {
    Child c;
    int outPipe[2], errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) return c;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&c.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) c.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(outPipe[1]);
    close(errPipe[1]);
    c.out = outPipe[0];
    c.err = errPipe[0];
    return c;
  }
  // Reads from `fd` until a newline, end of file or the deadline.
  static std::string Line(int fd, std::chrono::milliseconds within) {
    std::string text;
    const auto deadline = Clock::now() + within;
    while (text.find('\n') == std::string::npos && Clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (poll(&p, 1, static_cast<int>(std::max<long long>(left, 1))) <= 0) continue;
      char buffer[256];
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, n);
    }
    return text;
  }
  // The exit status, or -1 if it did not end within `within` (then it is killed).
  int Wait(std::chrono::milliseconds within) {
    const auto deadline = Clock::now() + within;
    int status = 0;
    while (Clock::now() < deadline) {
      const pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (out >= 0) close(out);
    if (err >= 0) close(err);
  }
};

int PortOf(const std::string& line) {
  std::smatch m;
  if (!std::regex_search(line, m, std::regex("http://127\\.0\\.0\\.1:([0-9]+)/"))) return 0;
  return std::stoi(m[1].str());
}

TEST(ServeProgram, PrintsItsAddressServesThePageAndStopsCleanlyOnEitherSignal) {
  for (const int signal : {SIGTERM, SIGINT}) {
    Child child = Child::Start({GAUGEBENCH, "serve", SAMPLE_PANEL, "--gauges", GAUGE_DIR, "--port", "0"});
    ASSERT_GT(child.pid, 0);
    const std::string line = Child::Line(child.out, 60s);
    const int port = PortOf(line);
    ASSERT_GT(port, 0) << line;
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(5);
    auto page = c.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(page->body.find("<script src=\"/app.js\">"), std::string::npos);
    for (const char* asset : {"/app.js", "/style.css"}) {
      auto r = c.Get(asset);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 200) << asset;
      EXPECT_GT(r->body.size(), 1000u) << asset;
    }
    // Every script the page loads is built into the program.
    size_t scripts = 0;
    for (size_t at = page->body.find("<script src=\""); at != std::string::npos; at = page->body.find("<script src=\"", at + 1)) {
      const size_t from = at + 13, to = page->body.find('"', from);
      const std::string script = page->body.substr(from, to - from);
      auto r = c.Get(script);
      ASSERT_TRUE(r) << script;
      EXPECT_EQ(r->status, 200) << script;
      EXPECT_EQ(r->get_header_value("Content-Type"), "text/javascript; charset=utf-8") << script;
      EXPECT_FALSE(r->body.empty()) << script;
      ++scripts;
    }
    EXPECT_GT(scripts, 1u);
    // A live feed is open, and a poll asked for news, when the signal comes: neither may hold
    // the exit up. The feed's first message shows the server is serving it.
    auto state = c.Get("/api/poll?since=0&events=0");
    ASSERT_TRUE(state);
    const std::string version = std::to_string(NumberAfter(state->body, "{", "version"));
    std::thread waiting([port, version] {
      httplib::Client p("127.0.0.1", port);
      p.set_read_timeout(60);
      p.Get(("/api/poll?since=" + version + "&events=0").c_str());
    });
    std::promise<void> feeding;
    std::thread feed([port, &feeding] {
      httplib::Client f("127.0.0.1", port);
      f.set_read_timeout(60);
      bool first = true;
      f.Get("/api/stream?events=0", [&](const char*, size_t) {
        if (first) feeding.set_value();
        first = false;
        return true;
      });
      if (first) feeding.set_value();
    });
    feeding.get_future().wait();
    kill(child.pid, signal);
    EXPECT_EQ(child.Wait(60s), 0) << "signal " << signal;
    waiting.join();
    feed.join();
    EXPECT_NE(Child::Line(child.out, 1s).find("stopped"), std::string::npos);
  }
}

TEST(ServeProgram, APortInUseIsAOneLineErrorAndAFailure) {
  // Hold a port the way any other server would.
  const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  socklen_t length = sizeof address;
  getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string port = std::to_string(ntohs(address.sin_port));

  Child child = Child::Start({GAUGEBENCH, "serve", SAMPLE_PANEL, "--gauges", GAUGE_DIR, "--port", port});
  ASSERT_GT(child.pid, 0);
  EXPECT_EQ(child.Wait(60s), 1);
  std::string err = Child::Line(child.err, 1s);
  EXPECT_EQ(err, "gaugebench serve: port " + port + " on 127.0.0.1 is in use\n");
  close(holder);

  // A second server on the port of a running one fails the same way.
  Child first = Child::Start({GAUGEBENCH, "serve", SAMPLE_PANEL, "--gauges", GAUGE_DIR, "--port", "0"});
  const int taken = PortOf(Child::Line(first.out, 60s));
  ASSERT_GT(taken, 0);
  Child second = Child::Start({GAUGEBENCH, "serve", SAMPLE_PANEL, "--gauges", GAUGE_DIR, "--port", std::to_string(taken)});
  EXPECT_EQ(second.Wait(60s), 1);
  EXPECT_NE(Child::Line(second.err, 1s).find("is in use"), std::string::npos);
  kill(first.pid, SIGTERM);
  EXPECT_EQ(first.Wait(60s), 0);

  Child bad = Child::Start({GAUGEBENCH, "serve", SAMPLE_PANEL, "--gauges", GAUGE_DIR, "--port", "70000"});
  EXPECT_EQ(bad.Wait(60s), 2);
}

}  // namespace
