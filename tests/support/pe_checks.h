// Everything a caller may do with a parsed PE image, and the facts a successful parse promises
// about it, checked from the outside: shared by the reader's robustness test and its fuzz target.
// Depends on the PE reader only (no test framework), so the fuzz target can use it as it is.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pe/pe.h"

namespace pe_checks {

// True when `part` lies wholly inside `whole` (an empty part holds no byte, wherever it points).
inline bool Inside(std::span<const uint8_t> part, const std::vector<uint8_t>& whole) {
  if (part.empty()) return true;
  const uint8_t* begin = whole.data();
  return part.data() >= begin && part.data() + part.size() <= begin + whole.size();
}

// Runs every query on `img`, parsed from `input`, and returns the first fact that does not hold
// (empty when all do): the image holds the input's bytes; each section lies inside the image and
// its file data, if any, inside the file, and no two overlap; every resource's and export's bytes handed
// out lie inside the file and are as long as asked; the laid-out image is SizeOfImage bytes.
inline std::string Exercise(const pe::Image& img, std::span<const uint8_t> input) {
  if (!std::equal(input.begin(), input.end(), img.file.begin(), img.file.end())) return "the image's bytes are not the input";
  if (img.sizeOfImage > pe::kMaxImageSize) return "SizeOfImage past the limit";
  std::vector<const pe::Section*> byAddress;
  for (const pe::Section& s : img.sections) {
    if (uint64_t{s.virtualAddress} + s.extent() > img.sizeOfImage) return "section " + s.name + " ends past SizeOfImage";
    // (A section with no file data may point anywhere: nothing is read there.)
    if (s.fileBacked() != 0 && uint64_t{s.rawOffset} + s.fileBacked() > img.file.size())
      return "section " + s.name + "'s data ends past the file";
    byAddress.push_back(&s);
  }
  std::sort(byAddress.begin(), byAddress.end(), [](auto* a, auto* b) { return a->virtualAddress < b->virtualAddress; });
  for (size_t i = 1; i < byAddress.size(); ++i)
    if (uint64_t{byAddress[i - 1]->virtualAddress} + byAddress[i - 1]->extent() > byAddress[i]->virtualAddress)
      return "sections " + byAddress[i - 1]->name + " and " + byAddress[i]->name + " overlap";

  (void)pe::describe(img);
  (void)pe::checkModule(img);
  for (const pe::Resource& r : img.resources) {
    try {
      const std::span<const uint8_t> data = img.resourceData(r);
      if (data.size() != r.size || !Inside(data, img.file)) return "resource " + r.name.str() + " is not inside the file";
    } catch (const pe::Error&) {
    }
  }
  (void)img.findResource(pe::ResName::fromName("WAVE"), pe::ResName::fromId(5));
  (void)img.symbolRva("Linkage");
  for (const pe::Export& e : img.exports) {
    try {
      const std::span<const uint8_t> code = img.rvaBytes(e.rva, 64);
      if (code.size() != 64 || !Inside(code, img.file)) return "export " + e.name + "'s bytes are not inside the file";
    } catch (const pe::Error&) {
    }
  }
  if (img.sizeOfImage <= (1u << 20) && img.layout().size() != img.sizeOfImage) return "the laid-out image is not SizeOfImage bytes";
  return {};
}

}  // namespace pe_checks
