#include "background/weight_model.h"

#include <gtest/gtest.h>

namespace hubvalve {
namespace {

// The weight of a flat 255 foreground folded over one spoke is 255 exactly on
// the ring, so it shows the ring's centre and radii: on each axis the pixel at
// the radius is drawn, the next one is not.
TEST(WeightModel, RingCentreAndRadiiFollowTheRowCount) {
  const struct {
    cv::Size size;
    cv::Point centre;
    int inner;  // trunc(rows * 0.178)
    int outer;  // trunc(rows * 0.425)
  } cases[] = {
      {{416, 400}, {208, 200}, 71, 170},  // 71.2 and 170.0
      {{417, 401}, {208, 200}, 71, 170},  // 71.378 and 170.425; halves truncated
  };
  for (const auto& c : cases) {
    const cv::Mat foreground(c.size, CV_8UC1, cv::Scalar(255));
    const WeightModel model = buildWeightModel(foreground, 1);
    ASSERT_EQ(model.weightMat.type(), CV_32FC1);
    const auto weightAt = [&](int dx, int dy) {
      return model.weightMat.at<float>(c.centre.y + dy, c.centre.x + dx);
    };
    for (const int sign : {-1, 1}) {
      EXPECT_EQ(weightAt(sign * c.outer, 0), 255.0f) << c.size;
      EXPECT_EQ(weightAt(sign * (c.outer + 1), 0), 0.0f) << c.size;
      EXPECT_EQ(weightAt(0, sign * c.outer), 255.0f) << c.size;
      EXPECT_EQ(weightAt(0, sign * (c.outer + 1)), 0.0f) << c.size;
      EXPECT_EQ(weightAt(sign * c.inner, 0), 0.0f) << c.size;
      EXPECT_EQ(weightAt(sign * (c.inner + 1), 0), 255.0f) << c.size;
      EXPECT_EQ(weightAt(0, sign * (c.inner + 1)), 255.0f) << c.size;
    }
    EXPECT_EQ(model.baseImage.type(), CV_32FC1);
    EXPECT_TRUE(cv::checkRange(model.baseImage)) << "a flat foreground is not standardised";
  }
}

TEST(WeightModel, WeightsBelowTwentyAreDropped) {
  cv::Mat foreground(400, 416, CV_8UC1, cv::Scalar(19));
  foreground.colRange(208, 416).setTo(20);
  const WeightModel model = buildWeightModel(foreground, 1);
  EXPECT_EQ(model.weightMat.at<float>(200, 208 - 120), 0.0f) << "19 on the ring";
  EXPECT_EQ(model.weightMat.at<float>(200, 208 + 120), 20.0f) << "20 on the ring";
  EXPECT_EQ(model.weightMat.at<float>(200, 208 + 20), 0.0f) << "in the hole";
  EXPECT_EQ(model.weightMat.at<float>(5, 410), 0.0f) << "outside the ring";
}

TEST(WeightModel, UnusableForegroundGivesNothing) {
  for (const cv::Mat& foreground : {cv::Mat(), cv::Mat(40, 40, CV_8UC3, cv::Scalar::all(1))}) {
    const WeightModel model = buildWeightModel(foreground, 5);
    EXPECT_TRUE(model.baseImage.empty());
    EXPECT_TRUE(model.weightMat.empty());
  }
}

}  // namespace
}  // namespace hubvalve
