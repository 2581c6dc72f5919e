/*
 * Lists the .gau modules under a directory, down to two levels below it, each with the gauge name
 * from its first GaugeHeader. When a name cannot be read, the entry keeps the error text instead.
 * HeaderGaugeName follows absolute addresses from the Linkage export, turning each into an offset
 * from imageBase before reading it. A failure is recorded on its own entry, so one bad module does
 * not hide the rest.
 */
#include "catalogue.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "layout.h"
#include "pe/pe.h"

namespace serve {
namespace {

namespace fs = std::filesystem;

uint32_t Word(std::span<const uint8_t> bytes) {
  uint32_t v;
  // memcpy avoids an unaligned read; the word is taken in host byte order.
  std::memcpy(&v, bytes.data(), 4);
  return v;
}

// The name in the module's first GaugeHeader: Linkage -> gauge list -> header -> name.
std::string HeaderGaugeName(const pe::Image& image) {
  const pe::Export* linkage = image.findExport("Linkage");
  if (linkage == nullptr) throw std::runtime_error("no `Linkage` export; not a gauge module");
  const auto rva = [&](uint32_t address, const char* what) {
    // An address below imageBase is rejected before the subtraction, which would otherwise wrap
    // around as unsigned.
    if (address < image.imageBase) throw std::runtime_error(std::string(what) + " address outside the image");
    return address - image.imageBase;
  };
  const uint32_t header = Word(image.rvaBytes(linkage->rva + 4 * layout::linkage::gaugeList, 4));
  if (header == 0) throw std::runtime_error("`Linkage` lists no gauge");
  const uint32_t name = rva(Word(image.rvaBytes(rva(header, "GaugeHeader") + 4 * layout::gauge_header::name, 4)), "gauge name");
  std::string out;
  // The name is read one byte at a time and may run to 256 bytes; with no terminator in that span,
  // reading stops with an error.
  for (uint32_t i = 0; i < 256; ++i) {
    const char c = static_cast<char>(image.rvaBytes(name + i, 1)[0]);
    if (c == '\0') return out;
    out += c;
  }
  throw std::runtime_error("the gauge name is not terminated");
}

bool IsGau(const fs::path& p) {
  std::string ext = p.extension().string();
  // The extension is lowercased first, so ".GAU" also matches.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".gau";
}

}  // namespace

std::string CatalogueEntry::lineName() const {
  // Drops the last four characters, the extension. For example, "sub/clock.gau" with gauge "Clock"
  // gives "sub\clock!Clock".
  std::string module = file.size() > 4 ? file.substr(0, file.size() - 4) : file;
  std::replace(module.begin(), module.end(), '/', '\\');
  return module + "!" + gaugeName;
}

std::vector<CatalogueEntry> ListGauges(const std::string& gaugesDir) {
  std::vector<CatalogueEntry> out;
  std::error_code ec;
  const fs::path root(gaugesDir);
  // A missing or unreadable directory yields an empty list, not an error.
  if (!fs::is_directory(root, ec)) return out;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
  // The walk stops at kMaxCatalogue entries or at the first iteration error, and what was found so
  // far is kept.
  for (; !ec && it != end && out.size() < kMaxCatalogue; it.increment(ec)) {
    if (it.depth() >= 2) it.disable_recursion_pending();
    if (!it->is_regular_file(ec) || !IsGau(it->path())) continue;
    CatalogueEntry e;
    e.file = it->path().lexically_relative(root).generic_string();
    try {
      e.gaugeName = HeaderGaugeName(pe::load(it->path().string()));
    } catch (const std::exception& ex) {
      e.problem = ex.what();
    }
    out.push_back(std::move(e));
  }
  // The cap applies during the walk, before sorting, so which modules are kept depends on the
  // directory order. The result is then ordered by relative path.
  std::sort(out.begin(), out.end(), [](const CatalogueEntry& a, const CatalogueEntry& b) { return a.file < b.file; });
  return out;
}

}  // namespace serve
