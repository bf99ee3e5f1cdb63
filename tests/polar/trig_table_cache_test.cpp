#include "polar/trig_table_cache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

namespace hubvalve {
namespace {

// The cache is process-wide, so these cases run in one order in one test to pin slots.
TEST(TrigTableCache, RegistrationOrderAndContents) {
  ASSERT_EQ(TrigTableCache::registeredCount(), 0) << "another test registered first";
  EXPECT_TRUE(TrigTableCache::ensure(360));
  EXPECT_TRUE(TrigTableCache::ensure(360));  // known: nothing changes
  EXPECT_TRUE(TrigTableCache::ensure(3600));
  EXPECT_EQ(TrigTableCache::registeredCount(), 2);
  EXPECT_EQ(TrigTableCache::sampleCountAt(0), 360);
  EXPECT_EQ(TrigTableCache::sampleCountAt(1), 3600);

  const double* c = TrigTableCache::cosTable(360);
  const double* s = TrigTableCache::sinTable(360);
  ASSERT_NE(c, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(c[0], 1.0);
  EXPECT_EQ(s[0], 0.0);
  // Entry 90 is cos/sin of 90 * (2pi/360): not exactly zero.
  const double step = 6.283185307179586 / 360.0;
  EXPECT_EQ(c[90], std::cos(90.0 * step));
  EXPECT_NE(c[90], 0.0);
  EXPECT_EQ(s[90], 1.0);
  EXPECT_EQ(TrigTableCache::cosTable(3600)[3599], std::cos(3599.0 * (6.283185307179586 / 3600.0)));

  // Lookup is by exact key.
  EXPECT_EQ(TrigTableCache::cosTable(361), nullptr);
  EXPECT_EQ(TrigTableCache::sinTable(359), nullptr);

  // Zero registers with empty tables; negative is refused.
  EXPECT_TRUE(TrigTableCache::ensure(0));
  EXPECT_NE(TrigTableCache::cosTable(0), nullptr);
  EXPECT_FALSE(TrigTableCache::ensure(-5));

  // Fill every slot, then the next new count is refused cleanly.
  for (int n = 1; TrigTableCache::registeredCount() < TrigTableCache::kTrigTableSlots; ++n) {
    EXPECT_TRUE(TrigTableCache::ensure(n));
  }
  EXPECT_FALSE(TrigTableCache::ensure(100000));
  EXPECT_EQ(TrigTableCache::cosTable(100000), nullptr);
  EXPECT_TRUE(TrigTableCache::ensure(3600));  // known counts still answer
  EXPECT_EQ(TrigTableCache::registeredCount(), TrigTableCache::kTrigTableSlots);
}

}  // namespace
}  // namespace hubvalve
