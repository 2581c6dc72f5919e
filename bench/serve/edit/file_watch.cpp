// Watching the files a panel is built from: the kernel's notices on the folders where it gives
// them, and a look at every file's time and size every `watchEvery` for what it does not cover.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "serve/edit/edit.h"
#include "serve/edit/edit_work.h"
#include "serve/session/session.h"
#include "text/text.h"

namespace serve {
namespace {

namespace fs = std::filesystem;

// Folders under the gauges folder the kernel is asked to watch, and how long a burst of change
// notices must be quiet before the change is taken.
constexpr size_t kMaxWatchedFolders = 64;
constexpr std::chrono::milliseconds kSettle{15};

constexpr size_t kMaxWatched = 4000;  // files looked at per look, bitmaps and modules together

using text::Lower;

}  // namespace

std::pair<int64_t, uintmax_t> Editor::Files::Stamp(const fs::path& path) {
  std::error_code ec;
  const auto time = fs::last_write_time(path, ec);
  if (ec) return {-1, 0};
  const uintmax_t size = fs::file_size(path, ec);
  return {static_cast<int64_t>(time.time_since_epoch().count()), ec ? 0 : size};
}

void Editor::Files::add(const fs::path& folder, const char* extension) {
  std::error_code ec;
  if (folder.empty() || !fs::is_directory(folder, ec)) return;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end && stamps.size() < kMaxWatched; it.increment(ec)) {
    if (it.depth() >= 2) it.disable_recursion_pending();
    if (!it->is_regular_file(ec) || Lower(it->path().extension().string()) != extension) continue;
    stamps[it->path().string()] = Stamp(it->path());
  }
}

Editor::Files Editor::Files::Look(const std::string& cfgPath, const std::string& gaugesDir) {
  Files f;
  f.cfg = Stamp(cfgPath);
  const fs::path folder = fs::path(cfgPath).parent_path();
  f.add(folder.empty() ? fs::path(".") : folder, ".bmp");
  f.add(gaugesDir, ".gau");
  return f;
}

void Editor::startWatching() {
  seen_ = std::make_unique<Files>(Files::Look(cfgPath_, gaugesDir_));
  // The kernel tells of changes in the folders as they happen; the periodic look stays for what
  // it does not cover (deeper folders, file systems without notification).
  notify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (notify_ >= 0) {
    constexpr uint32_t kEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_ATTRIB;
    const fs::path folder = fs::path(cfgPath_).parent_path();
    inotify_add_watch(notify_, folder.empty() ? "." : folder.c_str(), kEvents);
    std::error_code ec;
    if (!gaugesDir_.empty() && fs::is_directory(gaugesDir_, ec)) {
      inotify_add_watch(notify_, gaugesDir_.c_str(), kEvents);
      size_t folders = 0;
      for (fs::directory_iterator it(gaugesDir_, ec), end; !ec && it != end && folders < kMaxWatchedFolders; it.increment(ec))
        if (it->is_directory(ec) && inotify_add_watch(notify_, it->path().c_str(), kEvents) >= 0) ++folders;
    }
  }
  watcher_ = std::thread([this] { watch(); });
}

Editor::~Editor() {
  {
    std::lock_guard lock(stopMutex_);
    stopping_ = true;
  }
  stopChanged_.notify_all();
  if (wake_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
  }
  if (watcher_.joinable()) watcher_.join();
  if (notify_ >= 0) ::close(notify_);
  if (wake_ >= 0) ::close(wake_);
}

// Waits up to `timeout` for the kernel to tell of a change in the watched folders; true when it
// did (the events read and dropped: what changed is found by looking).
bool Editor::waitForChange(std::chrono::milliseconds timeout) {
  if (notify_ < 0 || wake_ < 0) {
    std::unique_lock lock(stopMutex_);
    stopChanged_.wait_for(lock, timeout, [this] { return stopping_; });
    return false;
  }
  pollfd fds[2] = {{notify_, POLLIN, 0}, {wake_, POLLIN, 0}};
  if (::poll(fds, 2, static_cast<int>(timeout.count())) <= 0 || !(fds[0].revents & POLLIN)) return false;
  alignas(inotify_event) char buffer[4096];
  while (::read(notify_, buffer, sizeof buffer) > 0) {
  }
  return true;
}

void Editor::checkFiles() {
  std::lock_guard lock(watchMutex_);
  Files now = Files::Look(cfgPath_, gaugesDir_);
  if (now == *seen_) return;
  const bool cfgChanged = now.cfg != seen_->cfg;
  const bool othersChanged = now.stamps != seen_->stamps;
  *seen_ = std::move(now);
  session_.withPanel([&](panel::Panel& p) { reload(p, cfgChanged, othersChanged); }, true);
}

void Editor::watch() {
  std::optional<Files> settling;  // a change seen once, taken when it holds still
  const auto stopping = [this] {
    std::lock_guard lock(stopMutex_);
    return stopping_;
  };
  for (;;) {
    const bool told = waitForChange(settings_.watchEvery);
    if (stopping()) return;
    if (told) {
      // A file written in several steps tells of each: take the change once they stop.
      while (waitForChange(kSettle)) {
        if (stopping()) return;
      }
      if (stopping()) return;
      settling.reset();
      try {
        checkFiles();
      } catch (const std::exception&) {
        if (session_.stopped()) return;
      }
      continue;
    }
    try {
      Files now = Files::Look(cfgPath_, gaugesDir_);
      bool take = false;
      {
        std::lock_guard lock(watchMutex_);
        if (now == *seen_) {
          settling.reset();
        } else if (settling && *settling == now) {
          take = true;
        } else {
          settling = std::move(now);
        }
      }
      if (take) {
        settling.reset();
        checkFiles();
      }
    } catch (const std::exception&) {
      if (session_.stopped()) return;  // the panel thread is gone; nothing left to reload
    }
  }
}

}  // namespace serve
