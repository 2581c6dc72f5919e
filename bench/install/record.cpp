/*
 * Reads and writes the install record's text and fingerprints module bytes. ParseRecords splits
 * each line that is not a comment on tabs and adds its fact to the install opened most recently by
 * an `install` line. RecordText writes records back in the same field layout. Number and Two turn
 * window, gauge and line numbers from text such as "[Window05]" into ints and back. A field that
 * does not fit throws inside the parse and comes out as one runtime_error naming the file and
 * line.
 */
#include "record.h"

#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace install {
namespace {

// Keeps empty fields, so "a\t\tb" gives "a", "", "b"; a line without tabs gives one field, so f[0]
// always exists.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> f;
  size_t start = 0;
  for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) f.push_back(line.substr(start, tab - start));
  f.push_back(line.substr(start));
  return f;
}

// Accepts only prefix, one to six digits, then suffix, so Number("[Window05]", "[Window", "]") is
// 5; the six-digit limit keeps stoi within int.
int Number(const std::string& text, const std::string& prefix, const std::string& suffix) {
  if (text.size() <= prefix.size() + suffix.size() || text.rfind(prefix, 0) != 0 || !text.ends_with(suffix))
    throw std::invalid_argument(text);
  const std::string digits = text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
  if (digits.empty() || digits.size() > 6 || digits.find_first_not_of("0123456789") != std::string::npos) throw std::invalid_argument(text);
  return std::stoi(digits);
}

// Pads to two digits so window 5 is written "[Window05]"; numbers of 100 or more are written in
// full, and Number still reads them.
std::string Two(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

}  // namespace

std::string Hash(std::string_view bytes) {
  uint64_t h = 1469598103934665603ull;
  // Each byte is XORed in before the multiply, and the product wraps modulo 2^64 as uint64_t
  // arithmetic does.
  for (const char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  char text[17];
  // Sixteen hex digits and the terminator fill the 17 chars exactly.
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

std::vector<InstallRecord> ParseRecords(std::string_view text, const std::string& name) {
  std::vector<InstallRecord> records;
  std::istringstream in{std::string(text)};
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    // Drops a trailing CR so a file with CRLF line ends parses the same.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == ';') continue;
    const std::vector<std::string> f = Fields(line);
    try {
      // Each `install` line opens a new record, and every fact after it belongs to that record.
      if (f[0] == "install" && f.size() == 2) {
        records.push_back({});
        records.back().when = f[1];
        continue;
      }
      if (records.empty()) throw std::invalid_argument("before any install line");
      InstallRecord& r = records.back();
      if (f[0] == "gauges folder made" && f.size() == 2) {
        r.madeGauges = true;
      } else if (f[0] == "module copied" && (f.size() == 4 || (f.size() == 6 && f[4] == "old file kept as"))) {
        InstallRecord::Module m;
        m.path = f[1];
        // The six-digit limit in Number means a size of a million bytes or more is refused.
        m.size = static_cast<uint64_t>(Number(f[2], "", " bytes"));
        if (f[3].rfind("fnv64 ", 0) != 0) throw std::invalid_argument(f[3]);
        m.hash = f[3].substr(6);
        if (f.size() == 6) m.kept = f[5];
        r.modules.push_back(m);
      } else if (f[0] == "panel.cfg kept as" && f.size() == 2) {
        r.panelBackups.push_back(f[1]);
      } else if (f[0] == "line added" && f.size() >= 5) {
        // The line's own text comes last and may hold tabs of its own.
        std::string text = f[4];
        // Joins the remaining fields back with tabs, since Fields also split the tabs inside the
        // line's own text.
        for (size_t i = 5; i < f.size(); ++i) text += "\t" + f[i];
        r.lines.push_back({Number(f[1], "[Window", "]"), Number(f[2], "gauge", ""), Number(f[3], "line ", ""), text});
      } else if (f[0] == "window line added" && f.size() >= 4) {
        std::string text = f[3];
        for (size_t i = 4; i < f.size(); ++i) text += "\t" + f[i];
        // The gauge number stays 0 because a window line has no gauge field.
        r.windowLines.push_back({Number(f[1], "[Window", "]"), 0, Number(f[2], "line ", ""), text});
      } else {
        throw std::invalid_argument(f[0]);
      }
    } catch (const std::invalid_argument&) {
      // Line numbers start at 1 and also count blank and comment lines, so they match the file as
      // a person sees it.
      throw std::runtime_error(name + ":" + std::to_string(number) + ": not a line of an install record; nothing was changed");
    } catch (const std::out_of_range&) {
      throw std::runtime_error(name + ":" + std::to_string(number) + ": not a line of an install record; nothing was changed");
    }
  }
  return records;
}

std::string RecordText(const std::vector<InstallRecord>& records) {
  std::string t =
      "; What `gaugebench install` did to this aircraft, so that `gaugebench uninstall` can take it back.\n"
      "; One fact a line, fields separated by tabs; paths are relative to the simulator folder.\n";
  for (const InstallRecord& r : records) {
    t += "install\t" + r.when + "\n";
    if (r.madeGauges) t += "gauges folder made\tGauges\n";
    for (const InstallRecord::Module& m : r.modules) {
      t += "module copied\t" + m.path + "\t" + std::to_string(m.size) + " bytes\tfnv64 " + m.hash;
      if (m.kept) t += "\told file kept as\t" + *m.kept;
      t += "\n";
    }
    for (const std::string& b : r.panelBackups) t += "panel.cfg kept as\t" + b + "\n";
    for (const InstallRecord::Line& l : r.lines)
      t += "line added\t[Window" + Two(l.window) + "]\tgauge" + Two(l.number) + "\tline " + std::to_string(l.line) + "\t" + l.text + "\n";
    for (const InstallRecord::Line& l : r.windowLines)
      t += "window line added\t[Window" + Two(l.window) + "]\tline " + std::to_string(l.line) + "\t" + l.text + "\n";
  }
  return t;
}

}  // namespace install
