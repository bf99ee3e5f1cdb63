#include "polar/trig_table_cache.h"

#include <gtest/gtest.h>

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
  // Entry k holds cos and sin of k * double(2pi / N) (not of k * 2pi / N: the
  // last bits decide truncated pixel positions), correctly rounded. Quarter
  // turns are not exactly zero; sin of step 3599 is not minus sin of step 1.
  const struct {
    int n;
    int k;
    double cos;
    double sin;
  } golden[] = {
      {360, 1, 0x1.ffec097f5af8ap-1, 0x1.1df0b2b89dd1ep-6},
      {360, 45, 0x1.6a09e667f3bcdp-1, 0x1.6a09e667f3bccp-1},
      {360, 90, 0x1.1a62633145c07p-54, 1.0},
      {360, 180, -1.0, 0x1.1a62633145c07p-53},
      {360, 270, -0x1.a79394c9e8a0ap-53, -1.0},
      {3600, 1, 0x1.ffffcce4c8e64p-1, 0x1.c98701025eb1fp-10},
      {3600, 3599, 0x1.ffffcce4c8e64p-1, -0x1.c98701025ed94p-10},
  };
  for (const auto& g : golden) {
    EXPECT_EQ(TrigTableCache::cosTable(g.n)[g.k], g.cos) << g.n << " samples, entry " << g.k;
    EXPECT_EQ(TrigTableCache::sinTable(g.n)[g.k], g.sin) << g.n << " samples, entry " << g.k;
  }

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
