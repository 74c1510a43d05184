/*
 * Tests the memory and disk helpers. MemoryNearlyFull is checked against a table of percentages,
 * and ParseMemInfo against meminfo-style text whose values are in kB. A last test reads the
 * running machine and checks only that the results are sane.
 */
#include "engine/info.h"

#include <gtest/gtest.h>

namespace vorl::engine {
namespace {

TEST(Info, NearlyFullIsExactlyTheTextNinetyNineNinetyNine) {
  struct Case {
    double percent;
    bool want;
  } cases[] = {
      {99.99, true}, {99.992, true}, {99.9849, false}, {99.996, false},  // 100.00
      {100.0, false}, {99.0, false}, {50.0, false},
  };
  for (const Case& c : cases) EXPECT_EQ(MemoryNearlyFull(c.percent), c.want) << c.percent;
}

TEST(Info, ParseMemInfo) {
  MemoryStats s;
  ASSERT_TRUE(ParseMemInfo("MemTotal:       1000 kB\nMemFree:         100 kB\n"
                           "MemAvailable:    250 kB\nBuffers: 5 kB\n",
                           &s)
                  .ok());
  // Values come back in bytes, so 1000 kB becomes 1024000. Used memory is total minus available:
  // 1000 - 250 = 750 kB, which is 75 percent.
  EXPECT_EQ(s.total, 1024000u);
  EXPECT_EQ(s.free, 102400u);
  EXPECT_EQ(s.used, 750u * 1024);
  EXPECT_DOUBLE_EQ(s.used_percent, 75.0);

  // Without MemAvailable, free memory counts as available.
  ASSERT_TRUE(ParseMemInfo("MemTotal: 200 kB\nMemFree: 50 kB\n", &s).ok());
  // 150 of 200 kB are used, so the result is again 75 percent.
  EXPECT_DOUBLE_EQ(s.used_percent, 75.0);

  EXPECT_FALSE(ParseMemInfo("garbage\n", &s).ok());
}

TEST(Info, ReadsTheRunningSystem) {
  MemoryStats s;
  ASSERT_TRUE(ReadMemoryStats(&s).ok());
  EXPECT_GT(s.total, 0u);
  EXPECT_LE(s.used, s.total);
  uint64_t used = 0;
  EXPECT_TRUE(ReadDiskUsed(&used).ok());
}

}  // namespace
}  // namespace vorl::engine
