/*
 * Reads and writes the tab-separated install record. ParseRecords splits each line with Fields and
 * checks each field with Number, Size, Hash and Name, which throw Refused. It turns any Refused
 * into a std::runtime_error naming the file and line, and it attaches each fact to the latest
 * install line above it. RecordText writes records back in the field layout ParseRecords accepts.
 * PlainName and BackupNameOf check the file names a record may hold.
 */
#include "install/install_record.h"

#include <sstream>
#include <stdexcept>

#include "panel_cfg/cfg_keys.h"
#include "text/text.h"

namespace install {
namespace {

// Splits at every tab and keeps empty fields, so "a\t\tb" gives "a", "", "b". A line without tabs
// gives one field, so f[0] always exists.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> f;
  size_t start = 0;
  for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) f.push_back(line.substr(start, tab - start));
  f.push_back(line.substr(start));
  return f;
}

// A line refused, and why.
struct Refused {
  std::string why;
};

// Accepts only the prefix, then 1 to 6 digits, then the suffix: "[Window05]" with "[Window" and
// "]" gives 5. The six-digit cap keeps std::stoi in range, and a sign or a space is refused.
int Number(const std::string& text, const std::string& prefix, const std::string& suffix) {
  if (text.size() <= prefix.size() + suffix.size() || text.rfind(prefix, 0) != 0 || !text.ends_with(suffix))
    throw Refused{"\"" + text + "\" is not " + prefix + "NUMBER" + suffix};
  const std::string digits = text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
  if (digits.size() > 6 || digits.find_first_not_of("0123456789") != std::string::npos)
    throw Refused{"\"" + text + "\" is not " + prefix + "NUMBER" + suffix};
  return std::stoi(digits);
}

// "N bytes": a module's size, up to far more than any module install copies.
uint64_t Size(const std::string& field) {
  // digits stays empty when " bytes" is missing, so such a field is refused. The ten-digit cap
  // keeps std::stoull in range.
  const std::string digits = field.ends_with(" bytes") ? field.substr(0, field.size() - 6) : "";
  if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos)
    throw Refused{"\"" + field + "\" is not NUMBER bytes"};
  return std::stoull(digits);
}

std::string Hash(const std::string& field) {
  // substr(7) skips "sha256 ". Only exactly 64 lowercase hexadecimal digits pass; uppercase is
  // refused.
  const std::string hex = field.rfind("sha256 ", 0) == 0 ? field.substr(7) : "";
  if (hex.size() != 64 || hex.find_first_not_of("0123456789abcdef") != std::string::npos)
    throw Refused{"\"" + field + "\" is not sha256 and 64 hexadecimal digits"};
  return hex;
}

std::string Name(const std::string& field) {
  if (!PlainName(field)) throw Refused{"\"" + field + "\" is not one file name (no folder, no .., not empty)"};
  return field;
}

// The line's text: the fields from `from` on, joined by the tabs that split them.
std::string Rest(const std::vector<std::string>& f, size_t from) {
  // f[from] must exist, and callers check f.size() first. Joining with tabs gives back the text as
  // written, because Fields split it at every tab.
  std::string text = f[from];
  for (size_t i = from + 1; i < f.size(); ++i) text += "\t" + f[i];
  return text;
}

}  // namespace

bool PlainName(std::string_view name) {
  // The 255-byte limit and the control-character test (below 0x20, and 0x7f) keep each name a
  // single printable file name.
  if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
  for (const char c : name)
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  return true;
}

// backup must be file, then ".bak", then nothing or a number from 2 to 99999 without a leading
// zero. For "x.gau", "x.gau.bak" and "x.gau.bak2" pass, while "x.gau.bak1" and "x.gau.bak02" fail.
bool BackupNameOf(std::string_view backup, std::string_view file, bool anyCase) {
  // Ensures that the substr calls below stay in range and that there is room for ".bak".
  if (backup.size() < file.size() + 4) return false;
  const std::string_view head = backup.substr(0, file.size());
  if (anyCase ? text::Lower(std::string(head)) != text::Lower(std::string(file)) : head != file) return false;
  const std::string_view tail = backup.substr(file.size());
  if (tail.substr(0, 4) != ".bak") return false;
  const std::string_view n = tail.substr(4);
  if (n.empty()) return true;
  return n.size() <= 5 && n[0] >= '1' && n.find_first_not_of("0123456789") == std::string_view::npos && n != "1";
}

std::vector<InstallRecord> ParseRecords(std::string_view text, const std::string& name) {
  std::vector<InstallRecord> records;
  std::istringstream in{std::string(text)};
  int number = 0;
  // number counts blank and comment lines too, so errors and each `at` point at the line as it
  // stands in the file.
  for (std::string line; std::getline(in, line);) {
    ++number;
    // Drops the CR of a CRLF line end, so a record saved with Windows line ends still parses.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == ';') continue;
    const std::vector<std::string> f = Fields(line);
    try {
      // An install line takes exactly one field, the time, and opens a new record for the facts
      // below it.
      if (f[0] == "install" && f.size() == 2) {
        records.push_back({});
        records.back().when = f[1];
        continue;
      }
      // A fact with no install line above it has no record to belong to.
      if (records.empty()) throw Refused{"it comes before any install line"};
      InstallRecord& r = records.back();
      if (f[0] == "gauges folder made" && f.size() == 2) {
        // The name must be plain and equal "gauges" in any letter case.
        if (text::Lower(Name(f[1])) != "gauges") throw Refused{"the folder install makes is Gauges"};
        r.madeGauges = true;
      } else if (f[0] == "module copied" && (f.size() == 4 || (f.size() == 7 && f[4] == "old file kept as"))) {
        InstallRecord::Module m;
        m.name = Name(f[1]);
        if (!text::Lower(m.name).ends_with(".gau")) throw Refused{"\"" + m.name + "\" is not a module (NAME.gau)"};
        m.size = Size(f[2]);
        m.hash = Hash(f[3]);
        if (f.size() == 7) {
          m.kept = Name(f[5]);
          // The backup name must match the module name in exact case, because anyCase is left
          // false.
          if (!BackupNameOf(*m.kept, m.name)) throw Refused{"\"" + *m.kept + "\" is not a name install keeps " + m.name + " under"};
          m.keptHash = Hash(f[6]);
        }
        m.at = number;
        // Duplicates are compared in any letter case, so "A.gau" and "a.gau" in one install are
        // refused.
        for (const InstallRecord::Module& other : r.modules)
          if (text::Lower(other.name) == text::Lower(m.name)) throw Refused{m.name + " is listed twice in one install"};
        r.modules.push_back(m);
      } else if (f[0] == "panel.cfg kept as" && f.size() == 3) {
        if (r.panelBefore) throw Refused{"an install keeps one copy of panel.cfg, this is a second"};
        r.panelBefore = InstallRecord::Copy{Name(f[1]), Hash(f[2]), number};
      } else if (f[0] == "line added" && f.size() >= 5) {
        // Rest(f, 4) keeps any tabs inside the added line's text.
        r.lines.push_back({Number(f[1], "[Window", "]"), Number(f[2], "gauge", ""), Number(f[3], "line ", ""), Rest(f, 4), number});
      } else if (f[0] == "window line added" && f.size() >= 4) {
        // Window lines carry 0 as their gauge number.
        r.windowLines.push_back({Number(f[1], "[Window", "]"), 0, Number(f[2], "line ", ""), Rest(f, 3), number});
      } else {
        throw Refused{"\"" + f[0] + "\" with " + std::to_string(f.size() - 1) + " fields is no fact an install records"};
      }
    } catch (const Refused& r) {
      // One bad line refuses the whole record; no partial list is returned.
      throw std::runtime_error(name + ":" + std::to_string(number) + ": not a line of an install record: " + r.why +
                               "; the record is refused, nothing was changed");
    }
  }
  // Checked only after every line is read, since the panel.cfg copy may come after the added
  // lines. The error names the install's first added line, taking gauge lines before window lines.
  for (const InstallRecord& r : records)
    if ((!r.lines.empty() || !r.windowLines.empty()) && !r.panelBefore)
      throw std::runtime_error(name + ":" + std::to_string(r.lines.empty() ? r.windowLines.front().at : r.lines.front().at) +
                               ": a line added with no copy of panel.cfg as it was before (panel.cfg kept as): nothing shows "
                               "the line was not there already; the record is refused, nothing was changed");
  return records;
}

std::string RecordText(const std::vector<InstallRecord>& records) {
  // The heading lines start with ';', so ParseRecords skips them when it reads the text back.
  std::string t =
      "; What `gaugebench install` did to this aircraft, so that `gaugebench uninstall` can take it back.\n"
      "; One fact a line, fields separated by tabs; modules are in the Gauges folder, panel.cfg's copy beside it.\n";
  for (const InstallRecord& r : records) {
    t += "install\t" + r.when + "\n";
    if (r.madeGauges) t += "gauges folder made\tGauges\n";
    for (const InstallRecord::Module& m : r.modules) {
      t += "module copied\t" + m.name + "\t" + std::to_string(m.size) + " bytes\tsha256 " + m.hash;
      if (m.kept) t += "\told file kept as\t" + *m.kept + "\tsha256 " + m.keptHash;
      t += "\n";
    }
    if (r.panelBefore) t += "panel.cfg kept as\t" + r.panelBefore->name + "\tsha256 " + r.panelBefore->hash + "\n";
    // ParseRecords reads these fields back only in the forms [WindowN], gaugeN and "line N".
    for (const InstallRecord::Line& l : r.lines)
      t += "line added\t" + panel::WindowSection(l.window) + "\t" + panel::GaugeKey(l.number) + "\tline " + std::to_string(l.line) + "\t" + l.text + "\n";
    for (const InstallRecord::Line& l : r.windowLines)
      t += "window line added\t" + panel::WindowSection(l.window) + "\tline " + std::to_string(l.line) + "\t" + l.text + "\n";
  }
  return t;
}

}  // namespace install
