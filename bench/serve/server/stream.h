// The page's live feed: one long answer that carries every change as soon as the panel thread
// has published it, instead of a poll and a picture request per change.
//
// GET /api/stream?events=N answers a chunked application/octet-stream of messages, each
//   u32 kind, u32 length (little-endian), then `length` bytes:
//   kind 1  the state as /api/poll answers it (JSON), events from number N on
//   kind 2  a frame of a window: u32 window, frame number, whole (1) or parts (0), width and
//           height of the whole picture, number of parts, then for each part u32 x, y, width,
//           height, format (0 PNG, 1 bare RGBA rows), length and the bytes; the first frame of
//           each window is the whole picture (one part, PNG), every later one the parts changed
//           since the frame sent before
// A message goes out whenever anything changed (at least every few seconds); while the reader
// is still taking an earlier message, later changes merge into one.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <functional>
#include <string>

#include "serve/session/session.h"

namespace serve {

// Sets `res` up to carry the feed of `session` to a reader that has the log up to `eventsFrom`
// (the state as JSON made by `stateJson`); `ended` runs once the feed is over.
void StartStream(Session& session, uint64_t eventsFrom, httplib::Response& res,
                 std::function<std::string(const Snapshot&)> stateJson, std::function<void()> ended);

}  // namespace serve
