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
// Gauges are addressed as the file addresses them: the window's number (NN of `[WindowNN]`) and
// the gauge's number (NN of `gaugeNN=`), so an address stays valid across other edits. Where a
// window lists the same gaugeNN twice, the first line is the one addressed.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "config.h"

namespace panel {

// Where a gauge is on its window, as written on its line: w or h absent when the line leaves
// them out or empty.
struct GaugeBox {
  int x = 0, y = 0;
  std::optional<int> w, h;
};

class Document {
 public:
  // Far above any real panel.cfg (they run to tens of kilobytes).
  static constexpr size_t kMaxBytes = 4 * 1024 * 1024;
  // gaugeNN numbers the reader takes.
  static constexpr int kMaxGaugeNumber = 9999;

  // Reads a panel.cfg: a regular file of at most kMaxBytes, holding text (no NUL byte). Throws
  // std::runtime_error, one line naming the path once, when it cannot be read or is not that.
  static Document Read(const std::string& path);
  // `name` is the file name warnings carry.
  static Document FromBytes(std::string bytes, std::string name);

  const std::string& bytes() const { return bytes_; }
  const std::string& name() const { return name_; }
  // The configuration as the reader sees these bytes now (line numbers match the bytes).
  Config parse() const;

  // Each edit throws std::invalid_argument when the window or gauge does not exist.
  // Rewrites the position and size fields of the gauge's line; a size given as nullopt is left
  // as written (absent or empty). Fields after the size (a parameter text) stay as they are.
  void setBox(int window, int gauge, const GaugeBox& box);
  // Deletes the gauge's line, its line end included.
  void remove(int window, int gauge);
  // Adds `gaugeNN=name, x, y[, w[, h]]` after the window's last gauge line and returns NN, the
  // lowest number above every gauge number the window already uses (00 when it has none), written
  // with at least two digits. The line copies the indent, key letter case, spacing around `=` and
  // field separator of the window's last gauge line. Throws std::invalid_argument also for a name
  // that cannot stand on such a line (empty, or holding a comma, a line end or a comment).
  int add(int window, const std::string& gaugeName, const GaugeBox& box);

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
