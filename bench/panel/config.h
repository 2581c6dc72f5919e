// The panel.cfg format as panel builders write it.
//
// INI-like text: `[Window Titles]` with `windowNN=title`; one `[WindowNN]` section per window
// with `file=` (the background BMP, relative to the cfg's folder; without it the window is
// `background_color=R,G,B`, black when absent), `size_mm=W[,H]` (the design size in millimetres),
// `pixel_size=W,H`, `window_size_ratio=`, `position=`, `visible=`, `ident=` and
// `gaugeNN=NAME, x, y[, w[, h[, parameter]]]`, where an empty w or h means "not given". Lines
// starting with `;` or `//` are comments, and so is whatever follows `//` on a line; keys and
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
#include "warning.h"

namespace panel {

struct GaugeLine {
  int number = 0;  // NN of gaugeNN
  std::string name;
  int x = 0, y = 0;
  std::optional<int> w, h;
  std::string parameter;  // the sixth field, kept as written (trimmed)
  int line = 0;
  std::string error;  // why the line cannot be used (the position is still valid)
};

struct WindowConfig {
  int number = 0;
  int line = 0;  // of the section header
  std::string title, ident, file;
  std::optional<int> sizeMmW, sizeMmH;  // size_mm=W leaves the height out
  std::optional<int> pixelW, pixelH;    // pixel_size=W,H
  std::optional<render::Rgba> backgroundColor;
  double sizeRatio = 1.0;
  int positionCode = 0;
  bool visible = true;
  std::vector<GaugeLine> gauges;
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

}  // namespace panel
