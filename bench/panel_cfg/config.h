// The panel.cfg format as panel builders write it.
//
// INI-like text: `[Window Titles]` with `windowNN=title`; one `[WindowNN]` section per window
// with `file=` (the background BMP, relative to the cfg's folder; panels made for several screen
// sizes give `file_640=`, `file_800=`, `file_1024=`, `file_1280=`, `file_1600=` instead or as well:
// the background is `file=` when given, else the `file_NNN=` closest to 1024, the wider on a tie;
// without any the window is `background_color=R,G,B`, black when absent), `size_mm=W[,H]` (the design size in millimetres),
// `pixel_size=W,H`, `window_size_ratio=`, `position=`, `visible=`, `ident=` and
// `gaugeNN=NAME, x, y[, w[, h[, parameter]]]`, where an empty w or h means "not given". Lines
// starting with `;` or `//` are comments, and so is whatever follows `//` on a line. A `;` after
// a value is a comment only where the value is numbers: in the x, y, w and h fields of a gauge
// line (`gauge00=A, 26, 70, 130 ; pilot side`) and in the values of size_mm, pixel_size,
// position, visible, background_color and window_size_ratio. In text (a title, ident, file, a
// gauge's name or its parameter, which runs to the line's end) a `;` is part of the text, as the
// simulator reads it: `window01=Radio; Nav` is titled "Radio; Nav". Keys and
// section names are case-insensitive; spaces and tabs around names, values and commas do not
// matter; LF or CR LF line ends, a UTF-8 byte order mark and bytes of any code page are taken.
// Other sections ([VCockpitNN], [Views]...) and other keys belong to the simulator: they are
// passed over silently and listed in Config::passedOver.
//
// Parsing never fails: whatever cannot be read becomes a Warning with its line, and the rest is
// kept. A gauge line whose position reads but whose size or name does not is kept with an
// `error`, so the panel can mark where it would have been. At most kMaxWindows windows and
// kMaxGauges gauge lines are read, far above any real panel; past them, one warning.
#pragma once

#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "render/image.h"
#include "panel_cfg/warning.h"

namespace panel {

// Where a gauge is on its window, as written on its line: w or h absent when the line leaves
// them out or empty.
struct GaugeBox {
  int x = 0, y = 0;
  std::optional<int> w, h;
};

// What a gauge line may hold: one rule for the reader, the editor and the page's fields.
struct GaugeLineLimits {
  int minCoordinate = -100000, maxCoordinate = 100000;  // x and y, in window pixels
  int minSize = 1, maxSize = 16384;                     // w and h, when given
  int maxNumber = 9999;                                 // NN of gaugeNN
};
inline constexpr GaugeLineLimits kGaugeLineLimits{};

// Why `box` cannot stand on a gauge line ("the width 20000 is not a whole number from 1 to
// 16384"), or "" when it can.
std::string CheckGaugeBox(const GaugeBox& box);
// Why `name` cannot be a gauge line's name (empty, blanks at either end, a comma, a line end,
// a NUL, `//`, or a leading `;`), or "" when it can.
std::string CheckGaugeName(const std::string& name);
// Why `parameter` cannot be a gauge line's parameter text (blanks at either end, a line end, a
// NUL or `//`), or "" when it can. Commas and `;` are part of a parameter.
std::string CheckGaugeParameter(const std::string& parameter);

struct GaugeLine {
  int number = 0;  // NN of gaugeNN
  std::string name;
  int x = 0, y = 0;
  std::optional<int> w, h;
  std::string parameter;  // the sixth field, kept as written (trimmed)
  int line = 0;
  std::string error;  // why the line cannot be used (the position is still valid)
  GaugeBox box() const { return {x, y, w, h}; }
};

struct WindowConfig {
  int number = 0;
  int line = 0;       // of the section header
  int titleLine = 0;  // of its windowNN= in [Window Titles], 0 when it has none
  std::string title, ident, file;  // as the file's bytes (its code page), trimmed
  std::string fileKey;             // the key `file` came from: "file", "file_1024"...; "" without one
  std::optional<int> sizeMmW, sizeMmH;  // size_mm=W leaves the height out
  std::optional<int> pixelW, pixelH;    // pixel_size=W,H
  std::optional<render::Rgba> backgroundColor;
  double sizeRatio = 1.0;
  int positionCode = 0;
  bool visible = true;
  std::vector<GaugeLine> gauges;  // in file order (drawing order)
};

inline constexpr size_t kMaxWindows = 256;
inline constexpr size_t kMaxGauges = 4096;

struct Config {
  std::vector<WindowConfig> windows;  // by window number
  std::vector<Warning> warnings;
  std::vector<Warning> passedOver;    // sections and keys the bench does not use, one a line
};

// `file` is the name the warnings carry.
Config ParseConfig(std::string_view bytes, const std::string& file);
Config ParseConfig(std::istream& in, const std::string& file);

// The values of `key` in every section named `section` (the simulator's own sections, such as
// [fltsim], which ParseConfig passes over), in file order, each trimmed. Lines, comments, section
// headers and keys are read as ParseConfig reads them: names without regard to letter case or
// blanks (`[ FltSim ]`), a byte order mark, LF or CR LF.
std::vector<std::string> SectionValues(std::string_view bytes, std::string_view section, std::string_view key);

}  // namespace panel
