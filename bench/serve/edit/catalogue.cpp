/*
 * Lists .gau files under the gauges folder, reading each one's gauge name with
 * host::FileGaugeName. A file whose name cannot be read is still listed, with the error text in
 * problem. The list is sorted by relative path, and lineName turns an entry into the form a
 * panel.cfg gauge line uses.
 */
#include "serve/edit/catalogue.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "host/gauge_name.h"
#include "pe/pe.h"

namespace serve {
namespace {

namespace fs = std::filesystem;

bool IsGau(const fs::path& p) {
  std::string ext = p.extension().string();
  // Lowercasing makes ".GAU" count too.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".gau";
}

}  // namespace

std::string CatalogueEntry::lineName() const {
  // Drops the last four characters, the ".gau" every listed file has; a name that short is kept
  // whole.
  std::string module = file.size() > 4 ? file.substr(0, file.size() - 4) : file;
  std::replace(module.begin(), module.end(), '/', '\\');
  return module + "!" + gaugeName;
}

std::vector<CatalogueEntry> ListGauges(const std::string& gaugesDir) {
  std::vector<CatalogueEntry> out;
  std::error_code ec;
  const fs::path root(gaugesDir);
  if (!fs::is_directory(root, ec)) return out;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
  // An iteration error ends the list with what was found so far; the cap applies before sorting,
  // so directory order decides which files are kept.
  for (; !ec && it != end && out.size() < kMaxCatalogue; it.increment(ec)) {
    // Folders two levels down are listed but not entered, so the deepest file taken is like
    // gauges/a/b/x.gau.
    if (it.depth() >= 2) it.disable_recursion_pending();
    if (!it->is_regular_file(ec) || !IsGau(it->path())) continue;
    CatalogueEntry e;
    // generic_string uses '/' on every platform.
    e.file = it->path().lexically_relative(root).generic_string();
    try {
      e.gaugeName = host::FileGaugeName(it->path().string());
    } catch (const std::exception& ex) {
      e.problem = ex.what();
    }
    out.push_back(std::move(e));
  }
  std::sort(out.begin(), out.end(), [](const CatalogueEntry& a, const CatalogueEntry& b) { return a.file < b.file; });
  return out;
}

}  // namespace serve
