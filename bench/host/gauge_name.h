// The gauge name a module file carries, read from the file without running it.
#pragma once

#include <string>

#include "pe/pe.h"

namespace host {

// Follows Linkage -> gauge list -> GaugeHeader -> name in the image's bytes. Throws
// std::runtime_error (one line) when the file does not hold a readable gauge name.
std::string StaticGaugeName(const pe::Image& image);

}  // namespace host
