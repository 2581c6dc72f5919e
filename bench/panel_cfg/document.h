// A panel.cfg as bytes, edited in place.
//
// Panel builders keep their panel.cfg for years: comments, the order of sections and keys,
// sections and keys this bench never reads, spacing, CR LF or LF, Latin-1 or Windows code page
// bytes. A Document keeps every byte of the file as read and changes only the lines an edit
// touches: moving or resizing a gauge rewrites only the numbers of its `gaugeNN=` line (the
// spacing around them stays), removing one deletes its line, adding one inserts a line after the
// window's last gauge line (or after the section header when it has none) with the next free
// gauge number, in the line-end style the file already uses.
//
// Window keys (size_mm=, position=, visible=, ident=, file=, background_color=) are rewritten in
// place when the window has them (the last line of the key, the one the reader takes), keeping
// the key's case, the spacing and any comment; a key the window lacks is added after its last
// key line before the gauge lines (real files put file=, size_mm=... first), written like that
// line. A title is the windowNN= entry of [Window Titles]; when the file has no such section,
// one is made just before the file's first section.
//
// Text values (titles, ident, file, gauge names and parameters) are bytes as the file holds them:
// panel files are written in the Windows code page 1252 (Latin-1 and a few more), so a caller
// holding UTF-8 converts with Utf8ToCodePage before an edit and CodePageToUtf8 after parse().
//
// A removed window takes every line of each of its sections (blank lines and commented-out keys
// inside it too), the comment lines directly above its header (they describe it; a blank line
// ends them) and its [Window Titles] entries. The comment lines directly above the next section's
// header stay with that section, and the blank lines before the removed section stay as the
// break after the one before it (when the removed section is the file's last, they go too).
//
// Gauges are addressed as the file addresses them: the window's number (NN of `[WindowNN]`) and
// the gauge's number (NN of `gaugeNN=`), and the line (from 1, as parse() counts them) when the
// caller knows it: a window may list the same gaugeNN twice (the reader warns of it), and the
// line says which is meant; an address whose line is not that gauge's is refused. Without a line
// (0), the first line carrying the number is the one addressed. Drawing order is line order,
// across every section of the window.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "panel_cfg/config.h"
#include "files/user_file.h"

namespace panel {

// Panel files hold text in the Windows code page 1252. Utf8ToCodePage throws
// std::invalid_argument naming the first character that page cannot hold (or bytes that are not
// UTF-8); CodePageToUtf8 takes every byte (the five the page leaves unassigned, 0x81 0x8D 0x8F
// 0x90 0x9D, become U+0081... as Windows reads them, and convert back).
std::string Utf8ToCodePage(std::string_view utf8);
std::string CodePageToUtf8(std::string_view bytes);

class Document {
 public:
  // Far above any real panel.cfg (they run to tens of kilobytes).
  static constexpr size_t kMaxBytes = 4 * 1024 * 1024;
  // gaugeNN numbers the reader takes.
  static constexpr int kMaxGaugeNumber = kGaugeLineLimits.maxNumber;

  // Reads a panel.cfg: a regular file of at most kMaxBytes, holding text (no NUL byte). Throws
  // std::runtime_error, one line naming the path once, when it cannot be read or is not that.
  static Document Read(const std::string& path);
  // The same, also giving the version read (its identity and bytes), for a write that must
  // replace only that version (files::Replace with `seen`).
  static Document Read(const std::string& path, files::Seen& seen);
  // `name` is the file name warnings carry.
  static Document FromBytes(std::string bytes, std::string name);

  const std::string& bytes() const { return bytes_; }
  const std::string& name() const { return name_; }
  // The configuration as the reader sees these bytes now (line numbers match the bytes).
  Config parse() const;

  // The gauge line as the reader takes it (name, box, parameter, line number): what a copy of it
  // needs, for add(window, g.name, g.box(), g.parameter).
  GaugeLine gauge(int window, int gauge, int line = 0) const;

  // Each edit throws std::invalid_argument when the window or gauge does not exist, or when a
  // value cannot stand on its line (see CheckGaugeBox and its neighbours in config.h); a refused
  // edit changes nothing.
  // Rewrites the position and size fields of the gauge's line; a size given as nullopt is left
  // as written (absent or empty). Fields after the size (a parameter text) stay as they are.
  void setBox(int window, int gauge, const GaugeBox& box, int line = 0);
  // Deletes the gauge's line, its line end included.
  void remove(int window, int gauge, int line = 0);
  // Adds `gaugeNN=name, x, y[, w[, h]]` after the window's last gauge line and returns NN, the
  // lowest number above every gauge number the window already uses (on lines the reader skips
  // too; 00 when it has none), written with at least two digits. The line copies the indent, key letter case, spacing around `=` and
  // field separator of the window's last gauge line. Throws std::invalid_argument also for a name
  // that cannot stand on such a line (empty, or holding a comma, a line end or a comment).
  // A non-empty `parameter` is written as the sixth field (w and h are then written, empty when
  // not given).
  int add(int window, const std::string& gaugeName, const GaugeBox& box, const std::string& parameter = "");

  // Rewrites the name field of the gauge's line; the numbers and the parameter stay as written.
  void setGaugeName(int window, int gauge, const std::string& gaugeName, int line = 0);
  // Rewrites the parameter text (everything after the fifth comma); "" takes it away with its
  // comma. Empty w and h fields are written first when the line has none. A `; comment` after
  // the numbers is kept as a `// comment`, since a `;` after the parameter is parameter text.
  void setParameter(int window, int gauge, const std::string& parameter, int line = 0);

  // Moves the gauge's line (its bytes as they are) to just before, or just after, the line of
  // gauge `target` of the same window: the drawing order.
  void moveGauge(int window, int gauge, int target, bool after, int line = 0, int targetLine = 0);

  // Renumbers every gaugeNN= line of the window in line order from 0 without gaps, each key
  // keeping the digit count it has (gauge05 -> gauge02, gauge7 -> gauge1), more when the number
  // needs it. Lines the reader skips are numbered too, so no number is used twice.
  struct Renumbered {
    int line = 0, from = 0, to = 0;
  };
  std::vector<Renumbered> renumber(int window);

  // Window keys. Values as the reader takes them: size_mm W (or W,H) from 1 to 16384, position
  // 0 to 1000; ident and file are text (no line end, NUL, `//` or blanks at either end).
  void setSizeMm(int window, int w, std::optional<int> h);
  void setPosition(int window, int code);
  void setVisible(int window, bool visible);
  void setIdent(int window, const std::string& ident);
  void setFile(int window, const std::string& file);
  void setBackgroundColor(int window, render::Rgba color);
  // Deletes every line of `key` (case-insensitive) in the window's sections, e.g. file= so that
  // the window is drawn in its background colour. Gauge lines are taken away with remove().
  void removeWindowKey(int window, const std::string& key);
  // Sets the window's [Window Titles] entry (bytes in the file's code page; may be empty).
  void setTitle(int window, const std::string& title);

  // A new window: [WindowNN] with NN above every window number the file uses, placed after the
  // last window section (a blank line before it), holding the keys given in the order real files
  // write them (file, background_color, size_mm, position, visible, ident), and its title entry.
  struct NewWindow {
    std::string title, file, ident;
    std::optional<int> sizeMmW, sizeMmH;
    std::optional<render::Rgba> backgroundColor;
    std::optional<int> position;
    std::optional<bool> visible;
  };
  int addWindow(const NewWindow& window);
  // Deletes every section of the window and its title entries (see above for comments).
  void removeWindow(int window);
  // Deletes whole lines by number (from 1, as parse() counts them), their line ends too; the
  // line that comes to stand last keeps the file's final state. For taking back exactly the
  // lines an earlier edit inserted. Throws std::invalid_argument for a number past the file.
  void removeLines(const std::vector<int>& lines);

  // Writes the bytes to `path` (see files/user_file.h): when `keepBackup` and a file is there,
  // it is kept first under the first free name of panel.cfg.bak, .bak2...; then the new bytes
  // replace the file in one rename (a link at `path` stays, its target is replaced). Returns the
  // backup made, if any. Throws std::runtime_error naming the path and the reason on failure,
  // leaving the old file and every backup as they were.
  std::optional<std::string> save(const std::string& path, bool keepBackup = true) const;

 private:
  std::string bytes_, name_;
};

}  // namespace panel
