// libFuzzer target for the PE reader: any input either parses into an Image whose every query
// works and whose facts hold within the file (tests/support/pe_checks.h), or throws pe::Error.
// Only the parse may refuse: the queries run outside its catch, so one that throws after a
// good parse ends the run as a crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <vector>

#include "pe/pe.h"
#include "pe_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::optional<pe::Image> img;
  try {
    img.emplace(pe::parse(std::vector<uint8_t>(data, data + size)));
  } catch (const pe::Error&) {
    return 0;  // refused, as it may be
  }
  std::string broken;
  try {
    broken = pe_checks::Exercise(*img, {data, size});
  } catch (const std::exception& e) {
    broken = std::string("a query threw: ") + e.what();
  }
  if (!broken.empty()) {
    std::fprintf(stderr, "parsed, but %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
