// What an install did, kept as plain text in the aircraft's panel folder so that a person can
// read it and `gaugebench uninstall` can take it back. One fact a line, fields separated by tabs;
// the installs made on this aircraft follow one another, each from its `install` line:
//
//   install            2026-12-12 21:58:03
//   gauges folder made Gauges
//   module copied      Gauges/rpm_gauge.gau  81920 bytes  fnv64 0123456789abcdef  [old file kept as  Gauges/RPM_GAUGE.GAU.bak2]
//   panel.cfg kept as  Aircraft/Twin/Panel/panel.cfg.bak
//   line added         [Window00]  gauge04  line 17  gauge04=rpm_gauge!..., 10, 20, 213
//   window line added  [Window05]  line 40  [Window05]
//
// Paths are relative to the simulator folder (absolute when outside it); the added line's text
// comes last, tabs and all. `window line added` is each line of a pop-up window the install made
// for the gauges (its section and its [Window Titles] entry, blank lines too), in file order:
// lines with consecutive numbers were inserted together. Lines starting with `;` are comments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace install {

struct InstallRecord {
  struct Module {
    std::string path;                  // the file written
    uint64_t size = 0;
    std::string hash;                  // of its bytes (Hash)
    std::optional<std::string> kept;   // the file that was there, renamed to this backup
  };
  struct Line {
    int window = 0, number = 0, line = 0;  // [WindowNN], gaugeNN, its line when added
    std::string text;                       // the line as written, without its line end
  };
  std::string when;
  bool madeGauges = false;
  std::vector<Module> modules;
  std::vector<std::string> panelBackups;
  std::vector<Line> lines;
  std::vector<Line> windowLines;  // number is unused
};

// Every install of the text in order; throws std::runtime_error naming the line it cannot read.
std::vector<InstallRecord> ParseRecords(std::string_view text, const std::string& name);
// The text of `records`, with the heading comment.
std::string RecordText(const std::vector<InstallRecord>& records);

// A 64-bit FNV-1a of `bytes`, in hexadecimal: tells our module from one changed since.
std::string Hash(std::string_view bytes);

}  // namespace install
