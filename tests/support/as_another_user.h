// Runs a step in a forked child acting as another user (when the test runs as root), so that a
// file's owner and mode really keep it out; returns what the step said: its own answer, or
// "error: " and the reason it threw. Not root, the step runs as the one running.
#pragma once

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <functional>
#include <string>

inline std::string AsAnotherUser(uid_t user, const std::function<std::string()>& step) {
  int said[2];
  EXPECT_EQ(::pipe(said), 0);
  const pid_t child = ::fork();
  EXPECT_GE(child, 0);
  if (child == 0) {
    ::close(said[0]);
    std::string what;
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(user, user, user) != 0 || ::setresuid(user, user, user) != 0)) {
      what = "cannot act as another user";
    } else {
      try {
        what = step();
      } catch (const std::exception& e) {
        what = std::string("error: ") + e.what();
      }
    }
    (void)!::write(said[1], what.data(), what.size());
    ::_exit(0);
  }
  ::close(said[1]);
  std::string what;
  char buffer[4096];
  for (ssize_t n; (n = ::read(said[0], buffer, sizeof buffer)) > 0;) what.append(buffer, static_cast<size_t>(n));
  ::close(said[0]);
  ::waitpid(child, nullptr, 0);
  return what;
}
