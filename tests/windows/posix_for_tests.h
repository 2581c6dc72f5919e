// The few POSIX calls the shared test sources make to set up their scratch folders, for the
// Windows build of those tests (included before each of their files).
#pragma once

#include <direct.h>
#include <process.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

// mkdtemp: replaces the trailing XXXXXX of `pattern` and makes that folder, or returns null.
inline char* mkdtemp(char* pattern) {
  const size_t n = std::strlen(pattern);
  if (n < 6 || std::strcmp(pattern + n - 6, "XXXXXX") != 0) return nullptr;
  static std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(_getpid()));
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    for (size_t i = n - 6; i < n; ++i) pattern[i] = kLetters[random() % (sizeof kLetters - 1)];
    if (_mkdir(pattern) == 0) return pattern;
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

inline int getpid() { return _getpid(); }
