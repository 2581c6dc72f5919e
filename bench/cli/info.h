// The readable dump of `gaugebench info`.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "host/module.h"

namespace cli {

std::string Describe(host::Module& module);

// One line about a WAVE resource as the module's sound player walks it: its format and length.
std::string DescribeWave(std::span<const uint8_t> bytes);

}  // namespace cli
