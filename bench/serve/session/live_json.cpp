/*
 * Builds two JSON texts by hand on an ostringstream: PanelJson walks the panel's windows and each
 * window's gauge placements, and SnapshotJson writes a reader's Snapshot. Text goes through
 * JsonString, after window titles, idents and files are converted from the code page to UTF-8, and
 * doubles go through JsonNumber. A comma is written before every element but the first, chosen by
 * index or by a first flag.
 */
#include "serve/session/live_json.h"

#include <sstream>

#include "guest/machine.h"
#include "panel_cfg/document.h"
#include "panel/panel.h"
#include "serve/http/json_write.h"
#include "serve/session/session.h"

namespace serve {

using text::HexNumber;

std::string PanelJson(panel::Panel& p) {
  std::ostringstream j;
  j << "{\"windows\":[";
  // "index" is the position in windows(); "number" is the window's own number field.
  for (size_t i = 0; i < p.windows().size(); ++i) {
    const panel::Window& w = p.windows()[i];
    j << (i ? "," : "") << "{\"index\":" << i << ",\"number\":" << w.number << ",\"title\":" << JsonString(panel::CodePageToUtf8(w.title))
      << ",\"ident\":" << JsonString(panel::CodePageToUtf8(w.ident)) << ",\"file\":" << JsonString(panel::CodePageToUtf8(w.file))
      << ",\"width\":" << w.background.width << ",\"height\":" << w.background.height
      << ",\"visible\":" << (w.visible ? "true" : "false") << ",\"gauges\":[";
    for (size_t g = 0; g < w.gauges.size(); ++g) {
      const panel::Placement& pl = w.gauges[g];
      j << (g ? "," : "") << "{\"index\":" << g << ",\"name\":" << JsonString(pl.name) << ",\"line\":" << pl.line
        << ",\"x\":" << pl.x << ",\"y\":" << pl.y << ",\"w\":" << pl.w << ",\"h\":" << pl.h
        << ",\"error\":" << JsonString(pl.error);
      // A placement without a module gets "module":null and an empty areas list; gaugeName and the
      // native size are left out.
      if (pl.module) {
        const host::Module& m = *pl.module;
        j << ",\"module\":" << JsonString(m.deliverable()) << ",\"gaugeName\":" << JsonString(m.gaugeName())
          << ",\"nativeWidth\":" << m.frame().width << ",\"nativeHeight\":" << m.frame().height << ",\"areas\":[";
        // Areas are listed only once the module has registered them; areas with zero or negative
        // width or height are skipped, so a flag, not the index, decides the comma.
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
  // One plain number per window, in window order.
  for (size_t i = 0; i < s.frames.size(); ++i) j << (i ? "," : "") << s.frames[i];
  j << "],\"nextEvent\":" << s.nextEvent << ",\"firstEvent\":" << s.firstEvent << ",\"events\":[";
  for (size_t i = 0; i < s.events.size(); ++i) {
    const LoggedEvent& e = s.events[i];
    // Sound events are "sound"; every other kind is written as "key".
    const bool sound = e.event.kind == host::Event::Kind::Sound;
    j << (i ? "," : "") << "{\"number\":" << e.number << ",\"kind\":\"" << (sound ? "sound" : "key")
      << "\",\"module\":" << JsonString(e.event.module) << ",\"id\":" << e.event.id << ",\"value\":" << e.event.value
      << ",\"bytes\":" << e.event.samples.size() << ",\"text\":" << JsonString(host::FormatEvent(e.event)) << "}";
  }
  j << "],\"variables\":{";
  bool first = true;
  for (const auto& [id, value] : s.variables) {
    // Ids become string keys through HexNumber; the std::map writes them in ascending id order.
    j << (first ? "" : ",") << JsonString(HexNumber(id)) << ":" << JsonNumber(value);
    first = false;
  }
  // Counts such as ticks, frames and pngs are written as integers directly, while averages and
  // rates pass through JsonNumber.
  j << "},\"warnings\":" << s.warnings << ",\"error\":" << JsonString(s.error) << ",\"layout\":" << s.layout
    << ",\"stats\":{\"ticks\":" << s.stats.ticks
    << ",\"frames\":" << s.stats.frames << ",\"pngs\":" << s.stats.pngs << ",\"updateMs\":" << JsonNumber(s.stats.updateMs)
    << ",\"drawMs\":" << JsonNumber(s.stats.drawMs) << ",\"encodeMs\":" << JsonNumber(s.stats.encodeMs)
    << ",\"pngBytes\":" << JsonNumber(s.stats.pngBytes)
    << ",\"ticksPerSecond\":" << JsonNumber(s.stats.ticksPerSecond)
    << ",\"framesPerSecond\":" << JsonNumber(s.stats.framesPerSecond) << "},\"rate\":" << s.rate << "}";
  return j.str();
}

}  // namespace serve
