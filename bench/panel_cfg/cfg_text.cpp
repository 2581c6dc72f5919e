/*
 * Splits panel.cfg bytes into lines and carves each line into byte-offset spans, so the reader and
 * the editor agree on exactly which bytes a value came from. SplitLines runs first; Content then
 * strips one line of its byte order mark, blanks and comments, and Fields cuts that content at
 * commas. NumberComment finds a `;` comment only where a value holds numbers.
 */
#include "panel_cfg/cfg_text.h"

namespace panel::cfgtext {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

Span Trimmed(std::string_view bytes, Span s) {
  while (s.begin < s.end && IsBlank(bytes[s.begin])) ++s.begin;
  while (s.end > s.begin && IsBlank(bytes[s.end - 1])) --s.end;
  return s;
}

std::vector<Line> SplitLines(std::string_view bytes) {
  std::vector<Line> lines;
  size_t at = 0;
  while (at < bytes.size()) {
    const size_t lf = bytes.find('\n', at);
    Line line;
    line.begin = at;
    line.next = lf == std::string_view::npos ? bytes.size() : lf + 1;
    line.end = lf == std::string_view::npos ? bytes.size() : lf;
    line.ended = lf != std::string_view::npos;
    // An LF-ended line loses only one CR, so "a\r\r\n" keeps one CR in its text.
    if (line.end > line.begin && bytes[line.end - 1] == '\r') --line.end;
    // After a last line without its LF, every CR is the file's end, kept there by edits.
    while (!line.ended && line.end > line.begin && bytes[line.end - 1] == '\r') --line.end;
    lines.push_back(line);
    at = line.next;
  }
  return lines;
}

Span Content(std::string_view bytes, const Line& line, bool first) {
  Span s{line.begin, line.end};
  if (first && bytes.substr(s.begin, s.end - s.begin).starts_with(kByteOrderMark)) s.begin += kByteOrderMark.size();
  s = Trimmed(bytes, s);
  // Covers `//` at the start as well, since the search below then finds it at offset 0.
  if (s.empty() || bytes[s.begin] == ';') return {s.begin, s.begin};
  const size_t comment = bytes.substr(s.begin, s.end - s.begin).find("//");
  if (comment != std::string_view::npos) s.end = s.begin + comment;
  return Trimmed(bytes, s);
}

std::vector<Span> Fields(std::string_view bytes, Span span) {
  std::vector<Span> out;
  size_t start = span.begin;
  for (;;) {
    size_t comma = start;
    while (comma < span.end && bytes[comma] != ',') ++comma;
    Span field = Trimmed(bytes, {start, comma});
    if (field.empty()) field.begin = field.end = comma;  // an empty field sits just before its closing comma
    out.push_back(field);
    if (comma >= span.end) return out;
    start = comma + 1;
  }
}

size_t NumberComment(std::string_view value, bool gaugeLine) {
  size_t from = 0, to = value.size();
  if (gaugeLine) {
    const size_t first = value.find(',');
    if (first == std::string_view::npos) return std::string_view::npos;
    from = first + 1;
    size_t fifth = first;
    // Finds commas two to five after the first; with fewer, the numbers run to the end. In
    // "knob,1,2,3,4,x;y" only "1,2,3,4" is searched, so the `;` in the parameter stays text.
    for (int commas = 1; commas < 5 && fifth != std::string_view::npos; ++commas) fifth = value.find(',', fifth + 1);
    if (fifth != std::string_view::npos) to = fifth;
  }
  const size_t semicolon = value.substr(from, to - from).find(';');
  return semicolon == std::string_view::npos ? semicolon : from + semicolon;
}

bool NumbersKey(std::string_view key) {
  return key == "size_mm" || key == "pixel_size" || key == "position" || key == "visible" || key == "background_color" ||
         key == "window_size_ratio";
}

}  // namespace panel::cfgtext
