// Addresses of words inside guest records.
#pragma once

#include <cstdint>

namespace host {

// The address of 32-bit word `word` of the record at `record`.
inline uint32_t Word(uint32_t record, unsigned word) { return record + 4 * word; }

}  // namespace host
