// Record rules of a loaded gauge module, beside the file rules of pe::checkModule.
#pragma once

#include <vector>

#include "module.h"
#include "pe/pe.h"

namespace host {

// Entries read of an Element's FailureList before it counts as having no (0, 0) end record.
constexpr int kMaxFailureEntries = 64;

// How a module is judged. The release's own gauges are held to every rule the panel they were
// made for keeps (header word 11 one of its widths 25, 40 or 100, our record conventions); any
// other module to what the host itself needs, with our conventions as warnings.
enum class Judgement { Release, Host };

// Rules: linkage, import-table, gauge-header, elements, mouse-areas, sound, records.
std::vector<pe::Violation> CheckRecords(Module& module, Judgement judgement = Judgement::Release);

}  // namespace host
