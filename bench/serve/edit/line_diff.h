// A line-by-line difference between two texts, for showing what an edit changed in a file.
#pragma once

#include <string>

namespace serve {

// The lines of `after` that differ from `before`, as "-N: text" (line N of before, gone) and
// "+N: text" (line N of after, new). Common lines at both ends are passed over; the lines between
// are matched by longest common subsequence when that is cheap, else shown as all replaced.
std::string LineDiff(const std::string& before, const std::string& after);

}  // namespace serve
