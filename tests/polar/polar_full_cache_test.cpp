#include <gtest/gtest.h>

#include <vector>

#include "polar/polar_sampling.h"
#include "polar/trig_table_cache.h"

namespace hubvalve {
namespace {

// With every cache slot taken, a new sample count has no tables: the samplers
// must degrade to "nothing sampled" instead of reading through a null table.
TEST(PolarSamplingFullCache, RefusedCountSamplesNothing) {
  const cv::Mat image(50, 50, CV_8UC1, cv::Scalar(255));
  for (int n = 1; TrigTableCache::registeredCount() < TrigTableCache::kTrigTableSlots; ++n) {
    ASSERT_TRUE(TrigTableCache::ensure(n));
  }
  ASSERT_FALSE(TrigTableCache::ensure(3600));

  cv::Mat strip(11, 3600, CV_8UC1, cv::Scalar(9));
  polarUnwrap(image, strip, cv::Point(25, 25), 0, 10, 3600);
  ASSERT_EQ(strip.size(), cv::Size(3600, 11));
  EXPECT_EQ(cv::countNonZero(strip), 0);

  cv::Mat radii;
  std::vector<cv::Point> hits(4);
  castRadialRays(image, radii, hits, cv::Point(25, 25), 0, 10, 3600, kRaysInward);
  EXPECT_TRUE(hits.empty());
  EXPECT_EQ(radii.size(), cv::Size(3600, 1));

  // Registered counts still sample normally.
  polarUnwrap(image, strip, cv::Point(25, 25), 0, 10, 7);
  EXPECT_EQ(cv::countNonZero(strip), 11 * 7);
  castRadialRays(image, radii, hits, cv::Point(25, 25), 0, 10, 7, kRaysInward);
  EXPECT_EQ(hits.size(), 7u);
}

}  // namespace
}  // namespace hubvalve
