// One page edits the panel at a time. A page that enters edit mode takes the lease and keeps it
// by asking again within `hold` (every edit and a beat from the page do); another page asking is
// told who holds it, and may take it over, after which the first page's edits are refused and it
// is told so. A lease not renewed lapses, so a closed tab never locks the panel. Requests that
// name no page count as one page of their own (scripts, tests).
#pragma once

#include <chrono>
#include <mutex>
#include <string>

namespace serve {

class EditLease {
 public:
  using Clock = std::chrono::steady_clock;
  explicit EditLease(std::chrono::milliseconds hold = std::chrono::seconds(15)) : hold_(hold) {}

  // True when `page` holds the lease now (taken or renewed): it was free, lapsed, already
  // `page`'s, or `takeOver` was asked. False, and nothing changes, when another page holds it.
  bool take(const std::string& page, bool takeOver = false);
  // Gives the lease up when `page` holds it.
  void release(const std::string& page);
  // Whether another page than `page` holds the lease now.
  bool heldByOther(const std::string& page) const;

 private:
  const std::chrono::milliseconds hold_;
  mutable std::mutex mutex_;
  bool held_ = false;
  std::string page_;
  Clock::time_point until_{};
};

}  // namespace serve
