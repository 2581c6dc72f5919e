// Waiting in tests for something another thread makes true, without timing it: the limit is one
// only a hang reaches.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace testing_support {

// Checks `done` until it holds, for at most a minute.
inline bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace testing_support
