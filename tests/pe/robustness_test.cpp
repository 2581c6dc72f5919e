// Corrupted modules: whatever the bytes, the reader either returns an Image whose queries all
// work and whose facts hold within the file, or throws pe::Error. Run under the sanitizers this also proves no read leaves the buffer.
#include <gtest/gtest.h>

#include <random>

#include "pe/pe.h"
#include "pe_builder.h"
#include "pe_checks.h"

using namespace pe_test;

namespace {

// Corrupts a copy of seed: overwrites words with awkward values, flips bytes, or cuts the file,
// mostly inside the headers and the generated tables where the structure lives.
Bytes mutate(const Built& seed, std::mt19937& rng) {
  Bytes b = seed.bytes;
  std::vector<std::pair<uint32_t, uint32_t>> hot = {{0, 0x400}};
  for (const char* s : {".edata", ".idata", ".rsrc", ".reloc"})
    hot.push_back({seed.sections.at(s).fileOffset, seed.sections.at(s).rawSize});
  hot.push_back({seed.symbolTable, static_cast<uint32_t>(b.size()) - seed.symbolTable});
  auto position = [&]() -> size_t {
    if (rng() % 4 == 0) return rng() % b.size();
    auto [start, size] = hot[rng() % hot.size()];
    return start + rng() % size;
  };
  const uint32_t awkward[] = {0, 1, 0xFF, 0xFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x80000000u | 0x10,
                              static_cast<uint32_t>(b.size()), 0x7000, 0x6FFC, 0x1000};
  for (int n = 1 + static_cast<int>(rng() % 4); n > 0; --n) {
    switch (rng() % 5) {
      case 0:
      case 1: {
        size_t at = position() & ~size_t{3};
        uint32_t v = awkward[rng() % std::size(awkward)];
        for (int i = 0; i < 4 && at + i < b.size(); ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
        break;
      }
      case 2:
      case 3:
        b[position()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        break;
      default:
        if (rng() % 4 == 0) b.resize(rng() % b.size());
        break;
    }
  }
  return b;
}

TEST(PeRobustness, CorruptedModulesParseOrFailCleanly) {
  ModulePlan plan = gaugeModule();
  plan.sections.push_back({".gcc_except_table", 0x40000040, {1, 2, 3, 4}, 0});
  Built seed = build(plan);
  std::mt19937 rng(20240611);
  int parsed = 0;
  for (int i = 0; i < 4000; ++i) {
    Bytes bytes = mutate(seed, rng);
    try {
      pe::Image img = pe::parse(bytes);
      ++parsed;
      EXPECT_EQ(pe_checks::Exercise(img, bytes), "") << "mutation " << i;
    } catch (const pe::Error&) {
    }
  }
  // Both outcomes must have been exercised for the run to mean anything.
  EXPECT_GT(parsed, 400);
  EXPECT_LT(parsed, 3600);
}

}  // namespace

namespace {

// Resource names are copied into every resource under them: their total is bounded, so a small
// file cannot make the reader copy gigabytes. Many long names over the bound fail cleanly;
// ordinary ones pass.
TEST(PeRobustness, LongResourceNamesAreBoundedInTotal) {
  auto withNames = [](int count, size_t length) {
    ModulePlan plan = gaugeModule();
    for (int i = 0; i < count; ++i) {
      std::string name(length, 'N');
      name += std::to_string(i);
      plan.resources.push_back({pe::ResName::fromName("WAVE"), pe::ResName::fromName(name), 0x409, {1, 2, 3, 4}});
    }
    return build(plan).bytes;
  };
  EXPECT_NO_THROW(pe::parse(withNames(40, 200)));
  try {
    pe::parse(withNames(400, 1000));
    FAIL() << "parsed";
  } catch (const pe::Error& e) {
    EXPECT_NE(std::string(e.what()).find("resource names take more than 1048576 bytes in all"), std::string::npos) << e.what();
  }
}

}  // namespace
