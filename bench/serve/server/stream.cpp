/*
 * Turns a Session into the chunked binary feed that the header describes. Each time the HTTP
 * library wants a chunk, one Send round runs. It blocks in Session::poll until the version moves
 * or the heartbeat passes, then writes one state message and one picture message for each window
 * the reader lags on. A Reader is shared with the content-provider lambda. It remembers the
 * version, the next event number and the frame number of each window already sent, so the next
 * round asks only for what changed. The Reader's destructor runs `ended` once the last holder of
 * it, the provider lambda, is destroyed.
 */
#include "serve/server/stream.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace serve {
namespace {

constexpr auto kHeartbeat = std::chrono::milliseconds(5000);

enum Kind : uint32_t { kState = 1, kPicture = 2 };

// Writes the low 32 bits little-endian whatever the host byte order; higher bits are dropped, so
// 0x100000002 goes out as 02 00 00 00.
void PutU32(std::string& out, uint64_t value) {
  const auto v = static_cast<uint32_t>(value);
  const char bytes[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                         static_cast<char>(v >> 24)};
  out.append(bytes, 4);
}

// The length field covers head and body together; Send always passes a null body of size 0, so the
// whole payload travels in `head`.
void PutMessage(std::string& out, Kind kind, const std::string& head, const uint8_t* body, size_t size) {
  PutU32(out, kind);
  PutU32(out, head.size() + size);
  out += head;
  out.append(reinterpret_cast<const char*>(body), size);
}

struct Reader {
  uint64_t version = 0, events = 0;
  std::vector<uint64_t> have;  // frame number of each window the reader has
  std::function<void()> ended;
  ~Reader() {
    if (ended) ended();
  }
};

// One round of the feed: waits for news (or the heartbeat), then sends the state and every
// window the reader is behind on.
bool Send(Session& session, Reader& reader, const std::function<std::string(const Snapshot&)>& stateJson,
          httplib::DataSink& sink) {
  // Blocks until the session's version differs from the reader's or kHeartbeat (5 s) passes; a
  // timeout still yields a snapshot, so a state message goes out at least every five seconds.
  const Snapshot s = session.poll(reader.version, reader.events, kHeartbeat);
  // Returning true after done() lets the library finish the chunked answer normally once the
  // session has stopped.
  if (session.stopped()) {
    sink.done();
    return true;
  }
  std::string out;
  PutMessage(out, kState, stateJson(s), nullptr, 0);
  reader.version = s.version;
  reader.events = s.nextEvent;
  // Windows new to this reader start at frame 0, meaning nothing sent yet; resize keeps the
  // numbers of windows already known.
  reader.have.resize(s.frames.size(), 0);
  for (size_t i = 0; i < s.frames.size(); ++i) {
    // Frame 0 means the window was never drawn; an equal number means the reader already has this
    // frame.
    if (s.frames[i] == 0 || s.frames[i] == reader.have[i]) continue;
    const FrameParts f = session.parts(static_cast<int>(i), reader.have[i]);
    // The reader takes the number parts() reports even when no parts come back, so the next round
    // compares against it.
    reader.have[i] = f.number;
    if (f.parts.empty()) continue;
    std::string body;
    // Reserves the exact size: six u32 header fields make 24 bytes, and each part adds six u32
    // fields (24 bytes) plus its data; two parts of 100 and 300 bytes reserve 24 + 124 + 324 =
    // 472.
    size_t bytes = 24;
    for (const FrameParts::Part& p : f.parts) bytes += 24 + p.bytes->size();
    body.reserve(bytes);
    for (uint64_t v : {static_cast<uint64_t>(i), f.number, static_cast<uint64_t>(f.whole), static_cast<uint64_t>(f.width),
                       static_cast<uint64_t>(f.height), static_cast<uint64_t>(f.parts.size())})
      PutU32(body, v);
    for (const FrameParts::Part& p : f.parts) {
      for (int v : {p.rect.x, p.rect.y, p.rect.width, p.rect.height}) PutU32(body, static_cast<uint64_t>(v));
      PutU32(body, static_cast<uint32_t>(p.format));
      PutU32(body, p.bytes->size());
      body.append(reinterpret_cast<const char*>(p.bytes->data()), p.bytes->size());
    }
    PutMessage(out, kPicture, body, nullptr, 0);
  }
  // A false return from write makes the provider return false, which ends the feed.
  return sink.write(out.data(), out.size());
}

}  // namespace

void StartStream(Session& session, uint64_t eventsFrom, httplib::Response& res,
                 std::function<std::string(const Snapshot&)> stateJson, std::function<void()> ended) {
  // The Reader is owned by the provider lambda below, so `ended` fires when the library discards
  // that lambda.
  auto reader = std::make_shared<Reader>();
  reader->ended = std::move(ended);
  reader->events = eventsFrom;
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_chunked_content_provider(
      "application/octet-stream", [&session, reader, stateJson](size_t, httplib::DataSink& sink) {
        // Runs outside the routes' exception handling: a failure ends the feed (the page opens
        // another).
        try {
          return Send(session, *reader, stateJson, sink);
        } catch (const std::exception&) {
          return false;
        }
      });
}

}  // namespace serve
