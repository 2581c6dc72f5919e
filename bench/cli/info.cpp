/*
 * Renders a loaded gauge module as text for the info command: the PE summary, the gauge records
 * read from emulated memory, the element tree with each kind's own fields, the WAVE sounds and the
 * mouse areas. Describe reads memory through the module's guest machine at addresses taken from
 * the records. The layout tables give field positions as 32-bit word indexes, hence the 4 *
 * multipliers. Its last step installs the gauge and kills it again; a failure there is written
 * into the text instead of thrown.
 */
#include "cli/info.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "layout.h"
#include "host/records_check.h"
#include "wave_riff.h"

namespace cli {
namespace {

using text::HexNumber;

// v is the address of a host-variable record. Id 0 is shown as a variable the gauge owns itself,
// and any other id in hex.
std::string Variable(guest::Machine& g, uint32_t v) {
  std::ostringstream s;
  const uint32_t id = g.read32(v + 4 * layout::host_variable::id);
  s << "variable " << (id == 0 ? std::string("0 (owned by the gauge)") : HexNumber(id))
    << " value " << g.readDouble(v + 4 * layout::host_variable::value);
  return s.str();
}

// A zero routine word means none; any other address is named through the module.
std::string Routine(host::Module& m, uint32_t address) {
  return address == 0 ? std::string("none") : m.routineName(address);
}

}  // namespace

// Summarises a WAVE resource from its format record without playing it; anything ParseWaveRiff
// rejects is reported by size alone.
std::string DescribeWave(std::span<const uint8_t> bytes) {
  std::ostringstream s;
  const void* format = nullptr;
  const void* data = nullptr;
  unsigned int length = 0;
  if (!ParseWaveRiff(bytes.data(), static_cast<unsigned int>(bytes.size()), &format, &data, &length)) {
    s << "not a playable RIFF/WAVE image (" << bytes.size() << " bytes)";
    return s.str();
  }
  // The format record is the body of the "fmt " chunk: 14 bytes at least (WAVEFORMAT), 16 with
  // the sample size; read no further than the chunk and the resource both reach.
  const auto* f = static_cast<const uint8_t*>(format);
  const size_t at = static_cast<size_t>(f - bytes.data());
  // The chunk's little-endian size is the four bytes just before the body that ParseWaveRiff
  // pointed at.
  const uint32_t chunk = bytes[at - 4] | bytes[at - 3] << 8 | bytes[at - 2] << 16 | static_cast<uint32_t>(bytes[at - 1]) << 24;
  // Clamped to what is left of the resource, so a size field larger than the bytes present cannot
  // carry the reads below past them; bits are read only when 16 bytes are there.
  const size_t formatBytes = std::min<size_t>(chunk, bytes.size() - at);
  if (formatBytes < 14) {
    s << "a format record of " << formatBytes << " bytes (" << bytes.size() << " bytes)";
    return s.str();
  }
  // Little-endian fields of the format record: tag at 0, channels at 2, rate at 4, frame size at
  // 12, bits at 14.
  auto u16 = [&](int at) { return static_cast<unsigned>(f[at] | f[at + 1] << 8); };
  const unsigned rate = f[4] | f[5] << 8 | f[6] << 16 | static_cast<unsigned>(f[7]) << 24;
  // A zero frame size is read as 1, so the frame count never divides by zero.
  const unsigned frameBytes = u16(12) == 0 ? 1 : u16(12);
  s << "format tag " << u16(0) << ", " << u16(2) << " channel(s), " << rate << " samples/s, ";
  if (formatBytes >= 16) s << u16(14) << " bits, ";
  // For example, 44100 data bytes with frame size 2 at 22050 samples/s give 22050 frames and 1000
  // ms; a zero rate prints 0 ms.
  s << length << " data bytes (" << length / frameBytes << " frames, "
    << (rate == 0 ? 0 : 1000.0 * (length / frameBytes) / rate) << " ms)";
  return s.str();
}

std::string Describe(host::Module& m) {
  std::ostringstream s;
  guest::Machine& g = m.machine();
  s << pe::describe(m.image()) << "\n";

  s << "Gauge module\n";
  // The Linkage words printed are the module id at 0, init at 4 and deinit at 8; the word at 28 is
  // printed beside the GaugeHeader address.
  s << "  Linkage at " << HexNumber(m.linkage()) << ": module id " << HexNumber(g.read32(m.linkage()))
    << ", ModuleInit " << Routine(m, g.read32(m.linkage() + 4)) << ", ModuleDeinit "
    << Routine(m, g.read32(m.linkage() + 8)) << ", gauge list [" << HexNumber(m.gaugeHeader()) << ", "
    << HexNumber(g.read32(m.linkage() + 28)) << "]\n";
  s << "  ImportTable at " << HexNumber(m.importTable()) << ": entry " << HexNumber(g.read32(m.importTable()))
    << " (HostServiceTable, filled by the host)\n";
  namespace gh = layout::gauge_header;
  s << "  GaugeHeader at " << HexNumber(m.gaugeHeader()) << ": version " << m.headerWord(gh::version) << ", name \""
    << m.gaugeName() << "\", header word 11 = " << m.headerWord(gh::word11) << "\n";
  s << "    rootElement variable at " << HexNumber(m.headerWord(gh::rootElement)) << " -> " << HexNumber(m.rootElement()) << "\n";
  const char* names[] = {"GaugeQuery", "GaugeInstall", "GaugeInitialize", "GaugeUpdate", "GaugeGenerate", "GaugeDraw", "GaugeKill"};
  // The seven routine words follow one another from gh::query, in the order of names.
  for (unsigned i = 0; i < 7; ++i) s << "    " << names[i] << ": " << Routine(m, m.headerWord(gh::query + i)) << "\n";

  s << "\nElement tree\n";
  for (const host::ElementView& e : m.elements()) {
    // The indent grows by two spaces per tree level, starting from two at the root.
    const std::string indent(2 + 2 * e.depth, ' ');
    s << indent << host::ElementKindName(e.kind) << " at " << HexNumber(e.address) << ": bitmap " << e.resourceId << ", position ("
      << e.x << ", " << e.y << "), pivot (" << e.pivotX << ", " << e.pivotY << "), drawFlags " << HexNumber(e.drawFlags)
      << ", children " << HexNumber(e.children) << ", failures " << HexNumber(e.failures);
    if (e.failures != 0) {
      // As many entries as `check` reads before it calls the list unterminated.
      s << " [";
      bool closed = false;
      // Failure entries are two words each, and a (0, 0) pair ends the list. At most
      // kMaxFailureEntries are read, so an unterminated list is flagged and not followed.
      for (int i = 0; i < host::kMaxFailureEntries && !closed; ++i) {
        const uint32_t p = e.failures + 8 * static_cast<uint32_t>(i);
        closed = g.read32(p) == 0 && g.read32(p + 4) == 0;
        if (!closed) s << "(" << g.read32(p) << ", " << g.read32(p + 4) << ") ";
      }
      s << (closed ? "(0, 0)]" : "... no (0, 0) end within " + std::to_string(host::kMaxFailureEntries) + " entries]");
    }
    s << "\n";
    const uint32_t a = e.address;
    switch (e.kind) {
      case layout::element::kNeedle: {
        namespace n = layout::needle;
        s << indent << "  " << Variable(g, a + 4 * n::variable) << ", updateCallback "
          << Routine(m, g.read32(a + 4 * n::updateCallback)) << ", word 30 = " << g.read32(a + 4 * n::word30) << "\n";
        // Calibration rows are 24 bytes: two signed words, the value double at 8 and a second
        // double at 16 that is flagged when it is not zero. At most 64 rows are printed, whatever
        // the count says.
        const uint32_t rows = g.read32(a + 4 * n::calibrationRows), table = g.read32(a + 4 * n::calibration);
        s << indent << "  calibration at " << HexNumber(table) << ", " << rows << " rows:";
        for (uint32_t i = 0; i < rows && i < 64; ++i) {
          const uint32_t r = table + 24 * i;
          s << " (" << static_cast<int32_t>(g.read32(r)) << ", " << static_cast<int32_t>(g.read32(r + 4)) << ") = "
            << g.readDouble(r + 8) << (g.readDouble(r + 16) != 0.0 ? " [second float not 0]" : "") << ";";
        }
        s << "\n";
        break;
      }
      case layout::element::kIcon: {
        namespace i = layout::icon;
        s << indent << "  " << Variable(g, a + 4 * i::variable) << ", updateCallback "
          << Routine(m, g.read32(a + 4 * i::updateCallback)) << ", " << g.read32(a + 4 * i::pictureCount)
          << " pictures (bitmaps";
        // Pictures are listed as bitmap ids stepping by 3 from the element's own: resourceId 100
        // with three pictures lists 100 103 106. At most 64 are listed.
        for (uint32_t k = 0; k < g.read32(a + 4 * i::pictureCount) && k < 64; ++k) s << " " << e.resourceId + 3 * k;
        s << ")\n";
        break;
      }
      case layout::element::kSlider: {
        for (unsigned axis : {layout::slider::xAxis, layout::slider::yAxis}) {
          const uint32_t x = a + 4 * axis;
          s << indent << "  " << (axis == layout::slider::xAxis ? "xAxis " : "yAxis ") << Variable(g, x)
            << ", updateCallback " << Routine(m, g.read32(x + 4 * layout::slider_axis::updateCallback)) << ", scale "
            << g.readDouble(x + 4 * layout::slider_axis::scale) << "\n";
        }
        break;
      }
      default: break;
    }
  }

  // The click sounds, walked as the module's player walks them.
  s << "\nSounds\n";
  bool anySound = false;
  for (const pe::Resource& r : m.image().resources) {
    // Only resources whose type is the name WAVE count; numbered types are skipped.
    if (r.type.isId || r.type.name != "WAVE") continue;
    anySound = true;
    s << "  WAVE " << r.name.str() << ": ";
    s << DescribeWave(m.image().resourceData(r)) << "\n";
  }
  if (!anySound) s << "  none\n";
  // Printed only when the module has a SoundStatus symbol, with the value read as a signed word.
  if (const auto status = m.symbolAddress("SoundStatus")) {
    s << "  SoundStatus (module variable at " << HexNumber(*status) << "): " << static_cast<int32_t>(g.read32(*status)) << "\n";
  }

  // The mouse areas reach the host only when the gauge installs itself.
  s << "\nMouse areas\n";
  try {
    // Mouse areas are read between install and kill. An exception skips the rest of this section,
    // kill included, and becomes one line of text, so info still returns everything read before
    // it.
    m.install();
    if (!m.mouseAreasRegistered()) {
      s << "  none (the gauge registers no mouse areas)\n";
    } else {
      for (const host::MouseAreaView& a : m.mouseAreas()) {
        const std::string indent(2 + 2 * a.depth, ' ');
        switch (a.kind) {
          case layout::mouse_area::kParent:
            s << indent << "parent at (" << a.x << ", " << a.y << ") size " << a.width << " x " << a.height
              << ", helpId " << HexNumber(a.helpId) << "\n";
            break;
          case layout::mouse_area::kChild:
            // Child ranges are inclusive and computed in 64 bits, so a large width cannot
            // overflow: x 10 with width 20 prints 10..29.
            s << indent << "child x " << a.x << ".." << int64_t{a.x} + a.width - 1 << ", y " << a.y << ".." << int64_t{a.y} + a.height - 1
              << ", cursor " << a.cursor << ", mouseFlags " << HexNumber(a.mouseFlags)
              << (a.mouseFlags & layout::mouse_area::kDragFlags ? " (drag)" : a.mouseFlags & layout::mouse_area::kClickFlags ? " (click)" : "")
              << ", handler " << Routine(m, a.handler) << "\n";
            break;
          case layout::mouse_area::kEndOfParent: s << indent << "end of parent\n"; break;
          default: s << indent << "end of list\n"; break;
        }
      }
    }
    m.kill();
  } catch (const std::exception& e) {
    s << "  cannot install the gauge: " << e.what() << "\n";
  }
  return s.str();
}

}  // namespace cli
