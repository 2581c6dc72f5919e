// RIFF WAVE images for tests, built chunk by chunk: "RIFF", the length, "WAVE" and the chunks,
// each padded to an even length. A chunk may carry a length word that lies about its body, and
// the image a RIFF length that lies about the whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

inline void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

struct Chunk {
  std::string id;
  std::vector<uint8_t> body;
  std::optional<uint32_t> length = std::nullopt;  // the length word, when it lies about the body
};

// The RIFF length is the true one unless given.
inline std::vector<uint8_t> Riff(const std::vector<Chunk>& chunks, std::optional<uint32_t> riffLength = std::nullopt) {
  std::vector<uint8_t> out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  for (const Chunk& c : chunks) {
    out.insert(out.end(), c.id.begin(), c.id.end());
    Put32(out, c.length.value_or(static_cast<uint32_t>(c.body.size())));
    out.insert(out.end(), c.body.begin(), c.body.end());
    if (c.body.size() % 2 != 0) out.push_back(0);
  }
  const uint32_t l = riffLength.value_or(static_cast<uint32_t>(out.size() - 8));
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(l >> (8 * i));
  return out;
}

}  // namespace testing_support
