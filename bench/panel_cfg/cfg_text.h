// The lines of a panel.cfg as the reader and the editor both see them, as byte offsets into the
// file, so that an edit touches exactly the bytes the reader took a value from.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace panel::cfgtext {

// The UTF-8 byte order mark an editor may put before a file's first line.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// One line: [begin, end) is its text without the line end (LF, or CR LF; for a last line without
// an LF, the CRs it ends in); `next` is where the following line starts. Lines are counted from 1
// in the order returned.
struct Line {
  size_t begin = 0, end = 0, next = 0;
  bool ended = false;  // false for a last line without its LF
};
std::vector<Line> SplitLines(std::string_view bytes);

// A range of bytes.
struct Span {
  size_t begin = 0, end = 0;
  bool empty() const { return begin == end; }
  std::string_view of(std::string_view bytes) const { return bytes.substr(begin, end - begin); }
};

// The part of a line that means something, trimmed of blanks: without the byte order mark on the
// first line, and without its comment: a line whose first non-blank character is `;` or that
// starts with `//` is all comment; `//` anywhere ends the text.
Span Content(std::string_view bytes, const Line& line, bool first);

// The comma-separated fields of [span.begin, span.end), each trimmed of blanks. An empty (or
// blank) field is an empty span just before the comma that ends it, or at span.end.
std::vector<Span> Fields(std::string_view bytes, Span span);

// Where a `;` comment starts in a value made of numbers, as an offset into `value`, or npos. On a
// gauge line (`gaugeLine`) the numbers are the fields between the first comma (after the name)
// and the fifth (before the parameter); for the other keys whose value is numbers (NumbersKey)
// it is the whole value. A `;` in text is text.
size_t NumberComment(std::string_view value, bool gaugeLine);
// Whether a window key (in lower case) takes numbers: size_mm, pixel_size, position, visible,
// background_color, window_size_ratio.
bool NumbersKey(std::string_view key);

// Blanks are spaces, tabs and stray control whitespace.
bool IsBlank(char c);
Span Trimmed(std::string_view bytes, Span span);

}  // namespace panel::cfgtext
