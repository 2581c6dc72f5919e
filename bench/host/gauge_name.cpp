/*
 * Reads the gauge name from a module's image without running it, going from the `Linkage` export
 * to the GaugeHeader and then to its name string. FileGaugeName caches results by path, size and
 * write time, and stores failures as their messages so they throw again the same way. The shared
 * map is locked only around lookup and store, so pe::load runs outside the lock.
 */
#include "gauge_name.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <span>
#include <stdexcept>

#include "layout.h"

namespace host {
namespace {

constexpr size_t kMaxKnownFiles = 65536;  // files remembered by FileGaugeName

uint32_t Word(std::span<const uint8_t> bytes) {
  uint32_t v;
  std::memcpy(&v, bytes.data(), 4);
  return v;
}

}  // namespace

std::string StaticGaugeName(const pe::Image& image) {
  const pe::Export* linkage = image.findExport("Linkage");
  if (linkage == nullptr) throw std::runtime_error("no `Linkage` export; not a gauge module");
  // Turns an absolute address stored in the image into an RVA. An address below imageBase throws,
  // naming the field it came from.
  const auto rva = [&](uint32_t address, const char* what) {
    if (address < image.imageBase) throw std::runtime_error(std::string(what) + " address outside the image");
    return address - image.imageBase;
  };
  // The word at the gauge list slot of `Linkage` is taken as the GaugeHeader's absolute address; 0
  // means there is no gauge.
  const uint32_t header = Word(image.rvaBytes(linkage->rva + 4 * layout::linkage::gaugeList, 4));
  if (header == 0) throw std::runtime_error("`Linkage` lists no gauge");
  const uint32_t name = rva(Word(image.rvaBytes(rva(header, "GaugeHeader") + 4 * layout::gauge_header::name, 4)), "gauge name");
  std::string out;
  // The name is read one byte at a time for at most 256 bytes, so a name with no 0 in that span
  // throws.
  for (uint32_t i = 0; i < 256; ++i) {
    const char c = static_cast<char>(image.rvaBytes(name + i, 1)[0]);
    if (c == '\0') return out;
    out += c;
  }
  throw std::runtime_error("the gauge name is not terminated");
}

std::string FileGaugeName(const std::string& path) {
  namespace fs = std::filesystem;
  struct Known {
    uintmax_t size;
    fs::file_time_type written;
    std::string name, problem;
  };
  static std::mutex mutex;
  static std::map<std::string, Known> known;
  std::error_code ec;
  const uintmax_t size = fs::file_size(path, ec);
  // When size or time can't be read, ec stays set and the map is skipped, so such a file is parsed
  // on every call.
  const fs::file_time_type written = ec ? fs::file_time_type{} : fs::last_write_time(path, ec);
  if (!ec) {
    const std::lock_guard<std::mutex> lock(mutex);
    if (auto it = known.find(path); it != known.end() && it->second.size == size && it->second.written == written) {
      if (!it->second.problem.empty()) throw std::runtime_error(it->second.problem);
      return it->second.name;
    }
  }
  Known k{size, written, {}, {}};
  try {
    k.name = StaticGaugeName(pe::load(path));
  } catch (const std::exception& e) {
    k.problem = e.what();
  }
  if (!ec) {
    const std::lock_guard<std::mutex> lock(mutex);
    // Once full, the whole map is dropped, not trimmed.
    if (known.size() >= kMaxKnownFiles) known.clear();
    known[path] = k;
  }
  if (!k.problem.empty()) throw std::runtime_error(k.problem);
  return k.name;
}

}  // namespace host
