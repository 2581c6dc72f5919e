/*
 * Edits a panel.cfg held as raw bytes: before each edit it parses the bytes again to find the
 * addressed line, then splices only that line's bytes. Read loads and checks the file; setBox,
 * remove and add each locate their line through parse and cfgtext's line and field spans, so edits
 * can follow each other in any order, each seeing the bytes the previous one left. save hands the
 * bytes to files::Replace.
 */
#include "document.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "cfg_text.h"
#include "files/user_file.h"

namespace panel {
namespace {

std::string Errno() { return std::strerror(errno); }

const WindowConfig& FindWindow(const Config& config, int window) {
  for (const WindowConfig& w : config.windows)
    if (w.number == window) return w;
  // Pads to two digits like the section names: window 5 is reported as [Window05].
  throw std::invalid_argument("the panel has no [Window" + std::string(window >= 0 && window < 10 ? "0" : "") + std::to_string(window) + "]");
}

// The first line of the window that carries gaugeNN (the one the simulator reads).
const GaugeLine& FindGauge(const WindowConfig& w, int gauge) {
  for (const GaugeLine& g : w.gauges)
    if (g.number == gauge) return g;
  throw std::invalid_argument("window " + std::to_string(w.number) + " has no gauge" + (gauge >= 0 && gauge < 10 ? "0" : "") +
                              std::to_string(gauge));
}

std::string Number(int v) { return std::to_string(v); }

}  // namespace

Document Document::Read(const std::string& path) {
  // O_NONBLOCK keeps the open of a FIFO from blocking before the regular-file check below refuses
  // it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw std::runtime_error(path + ": cannot open: " + Errno());
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const std::string why = Errno();
    ::close(fd);
    throw std::runtime_error(path + ": cannot read: " + why);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    throw std::runtime_error(path + ": not a regular file");
  }
  // The size is checked before any buffer is allocated for it.
  if (st.st_size > static_cast<off_t>(kMaxBytes)) {
    ::close(fd);
    throw std::runtime_error(path + ": " + std::to_string(st.st_size) + " bytes; a panel configuration is at most " +
                             std::to_string(kMaxBytes / (1024 * 1024)) + " MB");
  }
  std::string bytes(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const std::string why = Errno();
      ::close(fd);
      throw std::runtime_error(path + ": cannot read: " + why);
    }
    // The resize below then cuts off the part that was never filled.
    if (n == 0) break;  // shrank while reading: keep what is there
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  bytes.resize(got);
  // An embedded NUL is refused here, so the parser never sees one.
  if (bytes.find('\0') != std::string::npos)
    throw std::runtime_error(path + ": not a text file (it holds NUL bytes); a panel configuration is text");
  return FromBytes(std::move(bytes), path);
}

Document Document::FromBytes(std::string bytes, std::string name) {
  Document d;
  d.bytes_ = std::move(bytes);
  d.name_ = std::move(name);
  return d;
}

Config Document::parse() const { return ParseConfig(std::string_view(bytes_), name_); }

void Document::setBox(int window, int gauge, const GaugeBox& box) {
  const Config config = parse();
  const GaugeLine& g = FindGauge(FindWindow(config, window), gauge);
  const std::string_view bytes = bytes_;
  const auto lines = cfgtext::SplitLines(bytes);
  const cfgtext::Line& line = lines.at(static_cast<size_t>(g.line - 1));
  const cfgtext::Span content = cfgtext::Content(bytes, line, g.line == 1);
  const size_t eq = bytes.find('=', content.begin);
  // f[0] is the name, f[1] x and f[2] y, followed by w and h when they are written.
  const auto f = cfgtext::Fields(bytes, {eq + 1, content.end});  // the reader saw at least NAME, x, y

  // The separator as this line writes it between x and y (", " or "," or "\t,  "...).
  const std::string sep(bytes.substr(f[1].end, f[2].begin - f[1].end));
  struct Change {
    cfgtext::Span span;
    std::string text;
  };
  std::vector<Change> changes{{f[1], Number(box.x)}, {f[2], Number(box.y)}};
  if (box.w || box.h) {
    const std::string w = box.w ? Number(*box.w) : "";
    const std::string h = box.h ? Number(*box.h) : "";
    // With w and h both written, each one given replaces its own field in place.
    if (f.size() > 4) {
      if (box.w) changes.push_back({f[3], w});
      if (box.h) changes.push_back({f[4], h});
    } else if (f.size() == 4) {
      const std::string written(f[3].of(bytes));
      // Only w written: it is kept or replaced and h appended after it; "…, 2, 30" with h=40 and
      // no w becomes "…, 2, 30, 40".
      changes.push_back({f[3], (box.w ? w : written) + (box.h ? sep + h : "")});
    } else {
      // No size written: it is inserted after y; no w with h=40 gives ", , 40", leaving w empty.
      changes.push_back({{f[2].end, f[2].end}, sep + w + (box.h ? sep + h : "")});
    }
  }
  // Apply from the end so earlier offsets hold.
  std::sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) { return a.span.begin > b.span.begin; });
  for (const Change& c : changes) bytes_.replace(c.span.begin, c.span.end - c.span.begin, c.text);
}

void Document::remove(int window, int gauge) {
  const Config config = parse();
  const GaugeLine& g = FindGauge(FindWindow(config, window), gauge);
  const auto lines = cfgtext::SplitLines(bytes_);
  const cfgtext::Line& line = lines.at(static_cast<size_t>(g.line - 1));
  // erase(pos) cuts to the end of the bytes, so "a\nb" without its second line becomes "a".
  if (!line.ended && g.line > 1) {
    // The last line, without a line end: take the previous line's end with it, so the file
    // still ends as it did.
    bytes_.erase(lines[static_cast<size_t>(g.line - 2)].end);
    return;
  }
  // Removes the line from its start to the next line's start, its line end included.
  bytes_.erase(line.begin, line.next - line.begin);
}

int Document::add(int window, const std::string& gaugeName, const GaugeBox& box) {
  // Each of these would end the name early or make the line a comment or split it when read back.
  if (gaugeName.empty() || gaugeName.find_first_of(",\r\n") != std::string::npos ||
      gaugeName.find("//") != std::string::npos || gaugeName.front() == ';' ||
      gaugeName.find('\0') != std::string::npos)
    throw std::invalid_argument("\"" + gaugeName + "\" cannot be written as a gauge name on a gaugeNN= line");
  const Config config = parse();
  const WindowConfig& w = FindWindow(config, window);
  int number = 0;
  const GaugeLine* last = nullptr;
  for (const GaugeLine& g : w.gauges) {
    // One above the highest number in use, not the first gap: numbers 00, 01 and 05 give 06.
    number = std::max(number, g.number + 1);
    // The highest line number, not the highest gauge number, since the new line goes after the
    // gauge line furthest down.
    if (last == nullptr || g.line > last->line) last = &g;
  }
  if (number > kMaxGaugeNumber)
    throw std::invalid_argument("window " + std::to_string(window) + " already uses gauge number " + std::to_string(kMaxGaugeNumber));
  const std::string_view bytes = bytes_;
  const auto lines = cfgtext::SplitLines(bytes);

  // Written like the window's last gauge line: its indent, its key's letter case, what stands
  // between the key and the name, and its separator; else the plain form.
  std::string indent, prefix = "gauge", assign = "=", sep = ", ";
  if (last != nullptr) {
    const cfgtext::Line& l = lines.at(static_cast<size_t>(last->line - 1));
    const cfgtext::Span c = cfgtext::Content(bytes, l, last->line == 1);
    size_t at = l.begin;
    // The first line may begin with a UTF-8 byte order mark, which is not part of the indent.
    if (last->line == 1 && bytes.substr(at).starts_with("\xEF\xBB\xBF")) at += 3;
    for (const char ch : bytes.substr(at, c.begin - at))
      if (ch == ' ' || ch == '\t') indent += ch;
    // The key's five letters as written, so "Gauge" keeps its capital.
    prefix = std::string(bytes.substr(c.begin, 5));
    const size_t eq = bytes.find('=', c.begin);
    const auto f = cfgtext::Fields(bytes, {eq + 1, c.end});
    size_t keyEnd = c.begin + 5;
    while (keyEnd < eq && bytes[keyEnd] >= '0' && bytes[keyEnd] <= '9') ++keyEnd;
    // Whatever stands between the key's digits and the name, for example " = ".
    assign = std::string(bytes.substr(keyEnd, f[0].begin - keyEnd));
    sep = std::string(bytes.substr(f[1].end, f[2].begin - f[1].end));
  }
  std::string nn = std::to_string(number);
  // Padded to two digits: 7 is written 07, and 123 stays as it is.
  if (nn.size() < 2) nn.insert(0, 2 - nn.size(), '0');
  std::string text = indent + prefix + nn + assign + gaugeName + sep + Number(box.x) + sep + Number(box.y);
  if (box.w || box.h) text += sep + (box.w ? Number(*box.w) : "");
  if (box.h) text += sep + Number(*box.h);

  // One CR LF anywhere in the file makes the inserted line end with CR LF.
  const std::string eol = bytes.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  const int after = last != nullptr ? last->line : w.line;
  const cfgtext::Line& l = lines.at(static_cast<size_t>(after - 1));
  if (!l.ended) {  // the file's last line has no line end: give it one
    bytes_.insert(l.end, eol + text);
  } else {
    bytes_.insert(l.next, text + eol);
  }
  return number;
}

std::optional<std::string> Document::save(const std::string& path, bool keepBackup) const {
  return files::Replace(path, bytes_, keepBackup ? files::Backup::kFirstFree : files::Backup::kNone).backup;
}

}  // namespace panel
