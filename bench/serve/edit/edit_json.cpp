/*
 * Builds the editor's JSON answers as text, streaming each field in a fixed order. EditorJson
 * writes the edit state, the reader's gauge-line limits, the problems and notice, then every
 * window of `config` with its gauge lines, then the new selections that `config` can still match.
 * Names, titles and parameters taken from the file are turned from code-page bytes to UTF-8 before
 * they are escaped. The other three functions wrap a list of names, the file's changes or the
 * module catalogue the same way.
 */
#include "serve/edit/edit_json.h"

#include <algorithm>
#include <sstream>

#include "panel_cfg/cfg_keys.h"
#include "panel_cfg/config.h"
#include "panel_cfg/document.h"
#include "serve/http/json_write.h"

namespace serve {
namespace {

// An absent size becomes JSON null: an unset w gives "null", and w=40 gives "40".
std::string Optional(const std::optional<int>& v) { return v ? std::to_string(*v) : "null"; }

const char* Bool(bool b) { return b ? "true" : "false"; }

// File text (code page bytes) as the page shows it.
std::string Shown(const std::string& bytes) { return JsonString(panel::CodePageToUtf8(bytes)); }

// "#rrggbb", as the page's colour field takes it.
std::string HexColour(const render::Rgba& c) {
  // Eight bytes hold '#', six hex digits and the closing NUL; r=255, g=128, b=0 gives "#ff8000".
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
  return text;
}

}  // namespace

std::string EditorJson(const EditorState& s, const panel::Config& config) {
  std::ostringstream j;
  j << "{\"file\":" << JsonString(s.file) << ",\"dirty\":" << Bool(s.dirty) << ",\"undo\":" << s.undo
    << ",\"redo\":" << s.redo << ",\"conflict\":" << Bool(s.conflict) << ",\"diskChanged\":" << Bool(s.diskChanged)
    << ",\"needsOverwrite\":" << Bool(s.needsOverwrite);
  const panel::GaugeLineLimits& l = panel::kGaugeLineLimits;
  j << ",\"limits\":{\"minCoordinate\":" << l.minCoordinate << ",\"maxCoordinate\":" << l.maxCoordinate
    << ",\"minSize\":" << l.minSize << ",\"maxSize\":" << l.maxSize << "},\"problems\":[";
  // A comma goes before each element except the first, so an empty list gives "[]".
  for (size_t i = 0; i < s.problems.size(); ++i) j << (i ? "," : "") << JsonString(s.problems[i]);
  j << "],\"notice\":" << JsonString(s.notice) << ",\"windows\":[";
  for (size_t i = 0; i < config.windows.size(); ++i) {
    const panel::WindowConfig& wc = config.windows[i];
    j << (i ? "," : "") << "{\"number\":" << wc.number << ",\"headerLine\":" << wc.line << ",\"title\":" << Shown(wc.title)
      << ",\"ident\":" << Shown(wc.ident) << ",\"file\":" << Shown(wc.file) << ",\"backgroundColor\":"
      << (wc.backgroundColor ? JsonString(HexColour(*wc.backgroundColor)) : "null") << ",\"sizeMm\":"
      << (wc.sizeMmW ? JsonString(std::to_string(*wc.sizeMmW) + (wc.sizeMmH ? "," + std::to_string(*wc.sizeMmH) : "")) : "null")
      << ",\"position\":" << wc.positionCode << ",\"visible\":" << Bool(wc.visible) << ",\"gauges\":[";
    for (size_t k = 0; k < wc.gauges.size(); ++k) {
      const panel::GaugeLine& g = wc.gauges[k];
      j << (k ? "," : "") << "{\"line\":" << g.line << ",\"number\":" << g.number << ",\"key\":" << JsonString(panel::GaugeKey(g.number))
        << ",\"name\":" << Shown(g.name) << ",\"x\":" << g.x << ",\"y\":" << g.y << ",\"w\":" << Optional(g.w)
        << ",\"h\":" << Optional(g.h) << ",\"parameter\":" << Shown(g.parameter) << "}";
    }
    j << "]}";
  }
  j << "],\"selectNew\":[";
  bool first = true;
  // A pair is written only when some window of that number lists a gauge of that number. The break
  // keeps a window number that appears twice from writing the pair twice. `first` tracks commas
  // because skipped pairs leave gaps in the index.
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
  for (size_t i = 0; i < names.size(); ++i) j += (i ? "," : "") + JsonString(names[i]);
  return j + "]";
}

std::string EditChangesJson(const std::string& file, const std::optional<std::string>& backup, const std::string& diff,
                            const std::string& unsaved) {
  // A missing backup path is written as JSON null, not as an empty string.
  return "{\"file\":" + JsonString(file) + ",\"backup\":" + (backup ? JsonString(*backup) : std::string("null")) +
         ",\"diff\":" + JsonString(diff) + ",\"unsaved\":" + JsonString(unsaved) + "}";
}

std::string CatalogueJson(const std::vector<CatalogueEntry>& entries) {
  std::ostringstream j;
  j << "[";
  bool first = true;
  for (const CatalogueEntry& e : entries) {
    j << (first ? "" : ",") << "{\"file\":" << JsonString(e.file) << ",\"gauge\":" << JsonString(e.gaugeName)
      << ",\"line\":" << JsonString(e.gaugeName.empty() ? "" : e.lineName()) << ",\"problem\":" << JsonString(e.problem) << "}";
    first = false;
  }
  j << "]";
  return j.str();
}

}  // namespace serve
