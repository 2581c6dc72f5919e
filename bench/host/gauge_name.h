// The gauge name a module file carries, read from the file without running it.
#pragma once

#include <string>

#include "pe/pe.h"

namespace host {

// Follows Linkage -> gauge list -> GaugeHeader -> name in the image's bytes. Throws
// std::runtime_error (one line) when the file does not hold a readable gauge name.
std::string StaticGaugeName(const pe::Image& image);

// The same for a module file, remembered by path, size and modification time: a folder of
// modules is read once, and a file again only when it changed. Throws as pe::load and
// StaticGaugeName do (the same message each time).
std::string FileGaugeName(const std::string& path);

}  // namespace host
