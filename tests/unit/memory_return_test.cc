// When a wave of clients has gone: the decision of the return of freed pages,
// on the figures of the memory the allocator keeps free, look after look.
#include "system/memory_return.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace corvane {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kWave = 8 * kMiB;

struct Look {
  std::size_t keptFree;
  bool due;
  std::size_t afterReturn;  // what a return that is due leaves kept free
};

struct Case {
  const char* name;
  std::vector<Look> looks;
};

TEST(WaveReturn, ReturnsOnceAWaveHasLeftMemoryFreeAndNotAgainUntilTheNext) {
  const Case cases[] = {
      {"the first look only marks", {{40 * kMiB, false, 0}}},
      {"growth under a wave is kept", {{4 * kMiB, false, 0}, {11 * kMiB, false, 0}, {11 * kMiB, false, 0}}},
      {"a wave gone is returned once",
       {{4 * kMiB, false, 0}, {12 * kMiB, true, 5 * kMiB}, {12 * kMiB, false, 0}, {13 * kMiB, true, 5 * kMiB}}},
      {"memory that shrank by itself lowers the mark",
       {{20 * kMiB, false, 0}, {2 * kMiB, false, 0}, {10 * kMiB, true, 2 * kMiB}}},
      {"a return that gave little back marks the new level",
       {{4 * kMiB, false, 0}, {30 * kMiB, true, 29 * kMiB}, {36 * kMiB, false, 0}, {37 * kMiB, true, 30 * kMiB}}},
  };
  for (const Case& c : cases) {
    WaveReturn waves(kWave);
    for (std::size_t i = 0; i < c.looks.size(); ++i) {
      const Look& look = c.looks[i];
      EXPECT_EQ(waves.due(look.keptFree), look.due) << c.name << ", look " << i;
      if (look.due) waves.returned(look.afterReturn);
    }
  }
}

TEST(WaveReturn, ReadsThisProcessFigures) {
  const MemoryFigures figures = memoryFigures();
  EXPECT_GT(figures.resident, 0u);
  EXPECT_LE(figures.keptFree, figures.resident);
}

}  // namespace
}  // namespace corvane
