// Record rules of a loaded gauge module, beside the file rules of pe::checkModule.
#pragma once

#include <vector>

#include "module.h"
#include "pe/pe.h"

namespace host {

// Entries read of an Element's FailureList before it counts as having no (0, 0) end record.
constexpr int kMaxFailureEntries = 64;

std::vector<pe::Violation> CheckRecords(Module& module);

}  // namespace host
