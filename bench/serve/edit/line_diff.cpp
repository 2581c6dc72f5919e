/*
 * Finds the changed lines between two texts. It strips the matching lines at both ends, fills a
 * table of longest-common-subsequence lengths over the middle, and walks that table to list each
 * line as gone or added, in order.
 */
#include "serve/edit/line_diff.h"

#include <algorithm>
#include <sstream>
#include <vector>

namespace serve {

std::string LineDiff(const std::string& before, const std::string& after) {
  auto split = [](const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
      if (!l.empty() && l.back() == '\r') l.pop_back();
      lines.push_back(std::move(l));
    }
    return lines;
  };
  const std::vector<std::string> a = split(before), b = split(after);
  size_t head = 0, tail = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;
  const size_t n = a.size() - head - tail, m = b.size() - head - tail;
  std::ostringstream out;
  auto gone = [&](size_t i) { out << "-" << i + 1 << ": " << a[i] << "\n"; };
  auto added = [&](size_t k) { out << "+" << k + 1 << ": " << b[k] << "\n"; };
  // Beyond four million cells the table is skipped.
  if (n * m > 4'000'000) {
    for (size_t i = 0; i < n; ++i) gone(head + i);
    for (size_t k = 0; k < m; ++k) added(head + k);
    return out.str();
  }
  // common[i][k]: the longest common run of a[head+i..] and b[head+k..].
  std::vector<uint32_t> common((n + 1) * (m + 1), 0);
  auto at = [&](size_t i, size_t k) -> uint32_t& { return common[i * (m + 1) + k]; };
  for (size_t i = n; i-- > 0;)
    for (size_t k = m; k-- > 0;)
      at(i, k) = a[head + i] == b[head + k] ? at(i + 1, k + 1) + 1 : std::max(at(i + 1, k), at(i, k + 1));
  size_t i = 0, k = 0;
  while (i < n || k < m) {
    if (i < n && k < m && a[head + i] == b[head + k]) {
      ++i, ++k;
    } else if (i < n && (k == m || at(i + 1, k) >= at(i, k + 1))) {
      gone(head + i++);
    } else {
      added(head + k++);
    }
  }
  return out.str();
}

}  // namespace serve
