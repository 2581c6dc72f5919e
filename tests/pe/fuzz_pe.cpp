// libFuzzer target for the PE reader: any input either parses into an Image whose every query
// works and whose facts hold within the file (tests/support/pe_checks.h), or throws pe::Error.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "pe/pe.h"
#include "pe_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    const pe::Image img = pe::parse(std::vector<uint8_t>(data, data + size));
    const std::string broken = pe_checks::Exercise(img, {data, size});
    if (!broken.empty()) {
      std::fprintf(stderr, "parsed, but %s\n", broken.c_str());
      std::abort();
    }
  } catch (const pe::Error&) {
  }
  return 0;
}
