// The page's Record button: POST /api/record writes the session as a scenario file in the
// folder the bench runs in and answers {"path": ..., "scenario": ...}.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <httplib.h>

#include "json.h"
#include "record.h"
#include "text.h"
#include "session.h"

namespace serve {
namespace {

// The stamp is local time to the second, so two recordings in the same second share it and rely on
// the numbered suffixes below.
std::string Stamp() { return text::LocalTime("%Y%m%d-%H%M%S"); }

}  // namespace

Recording WriteRecording(Session& session, const std::string& folder) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::absolute(folder).lexically_normal();
  const std::string stamp = Stamp();
  // Tries session-STAMP.txt and then -2 to -99. symlink_status makes a dangling symlink count as
  // taken.
  for (int n = 1; n <= 99; ++n) {
    const fs::path target = dir / ("session-" + stamp + (n == 1 ? "" : "-" + std::to_string(n)) + ".txt");
    std::error_code ec;
    if (fs::exists(fs::symlink_status(target, ec))) continue;
    const std::string text = session.recording(target.string());
    // The temporary name starts with a dot and carries the process id. O_EXCL and O_NOFOLLOW make
    // open fail rather than reuse or follow an existing file.
    const fs::path temporary = dir / ("." + target.filename().string() + "." + std::to_string(::getpid()) + ".writing");
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot write " + temporary.string() + ": " + std::strerror(errno));
    size_t written = 0;
    // write may take only part of the text, so it loops. EINTR retries, while zero or any other
    // failure stops the loop with written short.
    while (written < text.size()) {
      const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
      if (n <= 0 && errno != EINTR) break;
      if (n > 0) written += static_cast<size_t>(n);
    }
    // fsync runs before linking, so the final name appears only for complete, flushed data.
    const bool complete = written == text.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!complete) {
      ::unlink(temporary.c_str());
      throw std::runtime_error("cannot write " + temporary.string() + ": " + std::strerror(errno));
    }
    // link() never replaces a file: a name taken meanwhile goes on to the next one.
    const int linked = ::link(temporary.c_str(), target.c_str());
    // errno is saved before unlink can overwrite it. The temporary is removed whether or not the
    // link succeeded.
    const int linkError = errno;
    ::unlink(temporary.c_str());
    if (linked == 0) return {target.string(), text};
    // EEXIST means the name was taken since the check, so the loop moves on to the next suffix.
    if (linkError != EEXIST) throw std::runtime_error("cannot write " + target.string() + ": " + std::strerror(linkError));
  }
  throw std::runtime_error("no free name for the recording in " + dir.string());
}

void AddRecordRoutes(httplib::Server& http, Session& session) {
  // Writes into the working directory. Any failure throws out of the handler, with no JSON answer
  // built.
  http.Post("/api/record", [&session](const httplib::Request&, httplib::Response& res) {
    const Recording written = WriteRecording(session, ".");
    res.set_content("{\"path\":" + JsonString(written.path) + ",\"scenario\":" + JsonString(written.text) + "}",
                    "application/json");
  });
}

}  // namespace serve
