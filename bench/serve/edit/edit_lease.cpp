/*
 * Grants the edit lease to one page at a time under a mutex, timing it with a steady clock.
 */
#include "serve/edit/edit_lease.h"

namespace serve {

bool EditLease::take(const std::string& page, bool takeOver) {
  std::lock_guard lock(mutex_);
  const Clock::time_point now = Clock::now();
  // Refusal needs all four conditions; a lapsed lease or takeOver lets the page take it, and each
  // grant moves the expiry to now plus hold.
  if (held_ && page_ != page && now < until_ && !takeOver) return false;
  held_ = true;
  page_ = page;
  until_ = now + hold_;
  return true;
}

void EditLease::release(const std::string& page) {
  std::lock_guard lock(mutex_);
  if (held_ && page_ == page) held_ = false;
}

bool EditLease::heldByOther(const std::string& page) const {
  std::lock_guard lock(mutex_);
  return held_ && page_ != page && Clock::now() < until_;
}

}  // namespace serve
