// What an install did, kept as plain text in the aircraft's panel folder so that a person can
// read it and `gaugebench uninstall` can take it back. One fact a line, fields separated by tabs;
// the installs made on this aircraft follow one another, each a step from its `install` line,
// the newest last:
//
//   install            2026-12-12 21:58:03
//   gauges folder made Gauges
//   module copied      rpm_gauge.gau  81920 bytes  sha256 HEX  [old file kept as  rpm_gauge.gau.bak2  sha256 HEX]
//   panel.cfg kept as  panel.cfg.bak  sha256 HEX
//   line added         [Window00]  gauge04  line 17  gauge04=rpm_gauge!..., 10, 20, 213
//   window line added  [Window05]  line 40  [Window05]
//
// Every file is a plain name (no folder, no `..`): a module and the old file it replaced are in
// the simulator's Gauges folder, a copy of panel.cfg beside panel.cfg (the file a link there
// leads to). Each comes with the SHA-256 of its bytes: the module as copied, the old file as it
// was kept, panel.cfg as it was before the install. A kept file's name is its file's name and
// `.bak`, `.bak2`... The added line's text comes last, tabs and all. `window line added` is each
// line of a pop-up window the install made for the gauges (its section and its [Window Titles]
// entry, blank lines too), in file order: lines with consecutive numbers were inserted together.
// Lines starting with `;` are comments.
//
// The record is a file in the user's folder, so it is read as untrusted input: ParseRecords
// refuses a record with any line install would not have written, naming it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace install {

struct InstallRecord {
  struct Module {
    std::string name;                  // in Gauges
    uint64_t size = 0;
    std::string hash;                  // SHA-256 of what was copied
    std::optional<std::string> kept;   // the file that was there, kept under this name
    std::string keptHash;              // and its SHA-256
    int at = 0;                        // the record's line
  };
  struct Copy {
    std::string name;  // beside panel.cfg
    std::string hash;  // panel.cfg as it was before this install
    int at = 0;
  };
  struct Line {
    int window = 0, number = 0, line = 0;  // [WindowNN], gaugeNN, its line when added
    std::string text;                       // the line as written, without its line end
    int at = 0;
  };
  std::string when;
  bool madeGauges = false;
  std::vector<Module> modules;
  std::optional<Copy> panelBefore;  // the copy of panel.cfg made before its lines were added
  std::vector<Line> lines;
  std::vector<Line> windowLines;  // number is unused
};

// Every install of the text in order, oldest first; throws std::runtime_error naming the line
// (`name:N`) that is not one an install writes.
std::vector<InstallRecord> ParseRecords(std::string_view text, const std::string& name);
// The text of `records`, with the heading comment.
std::string RecordText(const std::vector<InstallRecord>& records);

// Whether `name` is one file name, as the record holds them: not empty, not . or .., no
// separator, no control character, at most 255 bytes.
bool PlainName(std::string_view name);
// Whether `backup` is a name files::FreeBackupName gives for `file`: file.bak, file.bak2...
// (`file` in any letter case when `anyCase`).
bool BackupNameOf(std::string_view backup, std::string_view file, bool anyCase = false);

}  // namespace install
