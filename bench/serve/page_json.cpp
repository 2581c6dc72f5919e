/*
 * Serializes the panel, the live snapshot, the editor state, name lists, edit changes and the
 * catalogue into the JSON text the page reads, building each object by hand in a stream or string.
 * Every string goes through JsonString, and file text in code page bytes is first converted to
 * UTF-8. Doubles go through JsonNumber, so non-finite values become null. Arrays put a comma
 * before each element but the first, tracked by the index, or by a flag where elements may be
 * skipped.
 */
#include "page_json.h"

#include <algorithm>
#include <sstream>

#include "guest/machine.h"
#include "json.h"
#include "panel_cfg/cfg_keys.h"
#include "panel_cfg/config.h"
#include "panel_cfg/document.h"
#include "panel/panel.h"
#include "session.h"

namespace serve {
namespace {

using text::HexNumber;

// An absent width or height is written as JSON null instead of a number.
std::string Optional(const std::optional<int>& v) { return v ? std::to_string(*v) : "null"; }

const char* Bool(bool b) { return b ? "true" : "false"; }

// File text (code page bytes) as the page shows it.
std::string Shown(const std::string& bytes) { return JsonString(panel::CodePageToUtf8(bytes)); }

// "#rrggbb", as the page's colour field takes it.
std::string HexColour(const render::Rgba& c) {
  // Eight bytes hold '#', six hex digits and the terminator: r=255, g=128, b=0 gives "#ff8000".
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
  return text;
}

}  // namespace

std::string PanelJson(panel::Panel& p) {
  std::ostringstream j;
  j << "{\"windows\":[";
  for (size_t i = 0; i < p.windows().size(); ++i) {
    const panel::Window& w = p.windows()[i];
    // index is the position in windows() and differs from the window's own number. Title, ident
    // and file are converted from code page bytes.
    j << (i ? "," : "") << "{\"index\":" << i << ",\"number\":" << w.number << ",\"title\":" << JsonString(panel::CodePageToUtf8(w.title))
      << ",\"ident\":" << JsonString(panel::CodePageToUtf8(w.ident)) << ",\"file\":" << JsonString(panel::CodePageToUtf8(w.file))
      << ",\"width\":" << w.background.width << ",\"height\":" << w.background.height
      << ",\"visible\":" << (w.visible ? "true" : "false") << ",\"gauges\":[";
    for (size_t g = 0; g < w.gauges.size(); ++g) {
      const panel::Placement& pl = w.gauges[g];
      // The placement's name and error are written as they are, with no code page conversion.
      j << (g ? "," : "") << "{\"index\":" << g << ",\"name\":" << JsonString(pl.name) << ",\"line\":" << pl.line
        << ",\"x\":" << pl.x << ",\"y\":" << pl.y << ",\"w\":" << pl.w << ",\"h\":" << pl.h
        << ",\"error\":" << JsonString(pl.error);
      if (pl.module) {
        const host::Module& m = *pl.module;
        j << ",\"module\":" << JsonString(m.deliverable()) << ",\"gaugeName\":" << JsonString(m.gaugeName())
          << ",\"nativeWidth\":" << m.frame().width << ",\"nativeHeight\":" << m.frame().height << ",\"areas\":[";
        // The areas array stays empty until the module has registered its mouse areas. Areas with
        // no width or height are skipped, so a flag rather than the index places the commas.
        if (m.mouseAreasRegistered()) {
          bool firstArea = true;
          for (const host::MouseAreaView& a : m.mouseAreas()) {
            if (a.width <= 0 || a.height <= 0) continue;
            j << (firstArea ? "" : ",") << "{\"x\":" << a.x << ",\"y\":" << a.y << ",\"w\":" << a.width
              << ",\"h\":" << a.height << "}";
            firstArea = false;
          }
        }
        j << "]";
      } else {
        // A gauge without a module still gets an empty areas array, but no gaugeName and no native
        // size.
        j << ",\"module\":null,\"areas\":[]";
      }
      j << "}";
    }
    j << "]}";
  }
  j << "],\"warnings\":[";
  for (size_t i = 0; i < p.warnings().size(); ++i) j << (i ? "," : "") << JsonString(p.warnings()[i].text());
  j << "]}";
  return j.str();
}

std::string SnapshotJson(const Snapshot& s) {
  std::ostringstream j;
  j << "{\"version\":" << s.version << ",\"frames\":[";
  for (size_t i = 0; i < s.frames.size(); ++i) j << (i ? "," : "") << s.frames[i];
  j << "],\"nextEvent\":" << s.nextEvent << ",\"firstEvent\":" << s.firstEvent << ",\"events\":[";
  for (size_t i = 0; i < s.events.size(); ++i) {
    const LoggedEvent& e = s.events[i];
    // Every event kind other than Sound is labelled key.
    const bool sound = e.event.kind == host::Event::Kind::Sound;
    // bytes is the number of sound samples, and text is FormatEvent's rendering of the event.
    j << (i ? "," : "") << "{\"number\":" << e.number << ",\"kind\":\"" << (sound ? "sound" : "key")
      << "\",\"module\":" << JsonString(e.event.module) << ",\"id\":" << e.event.id << ",\"value\":" << e.event.value
      << ",\"bytes\":" << e.event.samples.size() << ",\"text\":" << JsonString(host::FormatEvent(e.event)) << "}";
  }
  j << "],\"variables\":{";
  bool first = true;
  // Variables become one object keyed by the id written with HexNumber, with each value passed
  // through JsonNumber.
  for (const auto& [id, value] : s.variables) {
    j << (first ? "" : ",") << JsonString(HexNumber(id)) << ":" << JsonNumber(value);
    first = false;
  }
  // The measured stats go through JsonNumber, so a NaN or infinite timing is written as null.
  j << "},\"warnings\":" << s.warnings << ",\"error\":" << JsonString(s.error) << ",\"layout\":" << s.layout
    << ",\"stats\":{\"ticks\":" << s.stats.ticks
    << ",\"frames\":" << s.stats.frames << ",\"pngs\":" << s.stats.pngs << ",\"updateMs\":" << JsonNumber(s.stats.updateMs)
    << ",\"drawMs\":" << JsonNumber(s.stats.drawMs) << ",\"encodeMs\":" << JsonNumber(s.stats.encodeMs)
    << ",\"pngBytes\":" << JsonNumber(s.stats.pngBytes)
    << ",\"ticksPerSecond\":" << JsonNumber(s.stats.ticksPerSecond)
    << ",\"framesPerSecond\":" << JsonNumber(s.stats.framesPerSecond) << "},\"rate\":" << s.rate << "}";
  return j.str();
}

std::string EditorJson(const EditorState& s, const panel::Config& config) {
  std::ostringstream j;
  j << "{\"file\":" << JsonString(s.file) << ",\"dirty\":" << Bool(s.dirty) << ",\"undo\":" << s.undo
    << ",\"redo\":" << s.redo << ",\"conflict\":" << Bool(s.conflict) << ",\"diskChanged\":" << Bool(s.diskChanged)
    << ",\"needsOverwrite\":" << Bool(s.needsOverwrite);
  // The limits are panel::kGaugeLineLimits and are sent with every editor answer alongside the
  // gauge lines.
  const panel::GaugeLineLimits& l = panel::kGaugeLineLimits;
  j << ",\"limits\":{\"minCoordinate\":" << l.minCoordinate << ",\"maxCoordinate\":" << l.maxCoordinate
    << ",\"minSize\":" << l.minSize << ",\"maxSize\":" << l.maxSize << "},\"problems\":[";
  for (size_t i = 0; i < s.problems.size(); ++i) j << (i ? "," : "") << JsonString(s.problems[i]);
  j << "],\"notice\":" << JsonString(s.notice) << ",\"windows\":[";
  for (size_t i = 0; i < config.windows.size(); ++i) {
    const panel::WindowConfig& wc = config.windows[i];
    // sizeMm is a single string: width 200 and height 150 give "200,150", a width with no height
    // gives "200", and no width gives null. backgroundColor is "#rrggbb" or null.
    j << (i ? "," : "") << "{\"number\":" << wc.number << ",\"headerLine\":" << wc.line << ",\"title\":" << Shown(wc.title)
      << ",\"ident\":" << Shown(wc.ident) << ",\"file\":" << Shown(wc.file) << ",\"backgroundColor\":"
      << (wc.backgroundColor ? JsonString(HexColour(*wc.backgroundColor)) : "null") << ",\"sizeMm\":"
      << (wc.sizeMmW ? JsonString(std::to_string(*wc.sizeMmW) + (wc.sizeMmH ? "," + std::to_string(*wc.sizeMmH) : "")) : "null")
      << ",\"position\":" << wc.positionCode << ",\"visible\":" << Bool(wc.visible) << ",\"gauges\":[";
    for (size_t k = 0; k < wc.gauges.size(); ++k) {
      const panel::GaugeLine& g = wc.gauges[k];
      // key is GaugeKey of the gauge number. w and h may be null, and name and parameter are
      // converted from code page bytes.
      j << (k ? "," : "") << "{\"line\":" << g.line << ",\"number\":" << g.number << ",\"key\":" << JsonString(panel::GaugeKey(g.number))
        << ",\"name\":" << Shown(g.name) << ",\"x\":" << g.x << ",\"y\":" << g.y << ",\"w\":" << Optional(g.w)
        << ",\"h\":" << Optional(g.h) << ",\"parameter\":" << Shown(g.parameter) << "}";
    }
    j << "]}";
  }
  j << "],\"selectNew\":[";
  bool first = true;
  // A selectNew pair is written only when config has a window with that number holding a gauge
  // with that number. The break stops at the first matching window, so each pair is written at
  // most once.
  for (const auto& [window, gauge] : s.selectNew)
    for (const panel::WindowConfig& wc : config.windows)
      if (wc.number == window && std::any_of(wc.gauges.begin(), wc.gauges.end(), [&](const panel::GaugeLine& g) { return g.number == gauge; })) {
        j << (first ? "" : ",") << "{\"window\":" << window << ",\"gauge\":" << gauge << "}";
        first = false;
        break;
      }
  j << "]}";
  return j.str();
}

std::string NamesJson(const std::vector<std::string>& names) {
  std::string j = "[";
  // An empty list gives "[]".
  for (size_t i = 0; i < names.size(); ++i) j += (i ? "," : "") + JsonString(names[i]);
  return j + "]";
}

std::string EditChangesJson(const std::string& file, const std::optional<std::string>& backup, const std::string& diff,
                            const std::string& unsaved) {
  // backup is JSON null when absent. The diff and the unsaved text are escaped as whole strings.
  return "{\"file\":" + JsonString(file) + ",\"backup\":" + (backup ? JsonString(*backup) : std::string("null")) +
         ",\"diff\":" + JsonString(diff) + ",\"unsaved\":" + JsonString(unsaved) + "}";
}

std::string CatalogueJson(const std::vector<CatalogueEntry>& entries) {
  std::ostringstream j;
  j << "[";
  bool first = true;
  for (const CatalogueEntry& e : entries) {
    // line is the empty string when the entry has no gauge name, and otherwise lineName().
    j << (first ? "" : ",") << "{\"file\":" << JsonString(e.file) << ",\"gauge\":" << JsonString(e.gaugeName)
      << ",\"line\":" << JsonString(e.gaugeName.empty() ? "" : e.lineName()) << ",\"problem\":" << JsonString(e.problem) << "}";
    first = false;
  }
  j << "]";
  return j.str();
}

}  // namespace serve
