/*
 * Checks the ring masks of makeRingMask by probing single pixels on either side of the expected
 * edges and by counting nonzero pixels. The masks are a filled disc with a smaller disc cleared
 * from it, sized like a reference image, and the cases cover radii, output types, centre rounding
 * and unusable arguments.
 */
#include "background/ring_mask.h"

#include <gtest/gtest.h>

#include <limits>

namespace hubvalve {
namespace {

TEST(MakeRingMask, RadiiAndTypes) {
  // The reference's pixels are never set, so the expected values can rest only on its shape.
  const cv::Mat reference(200, 300, CV_8UC1);  // default inner: trunc(35.6) = 35
  const cv::Point2f centre(150.0f, 100.0f);
  cv::Mat mask;
  makeRingMask(mask, reference, centre, kDefaultRingRadius, 50.0f, kRingMaskBytes);
  ASSERT_EQ(mask.type(), CV_8UC1);
  EXPECT_EQ(mask.at<uchar>(100, 150 + 50), 255) << "outer 50 kept";
  EXPECT_EQ(mask.at<uchar>(100, 150 + 51), 0);
  EXPECT_EQ(mask.at<uchar>(100, 150 + 35), 0) << "inner from the default";
  EXPECT_EQ(mask.at<uchar>(100, 150 + 36), 255);

  makeRingMask(mask, reference, centre, kDefaultRingRadius, 50.0f, CV_32F);
  ASSERT_EQ(mask.type(), CV_32FC1);
  // Column 190 lies between the radii 35 and 50; a float mask holds 1 there, not 255, so it can
  // serve directly as a weight.
  EXPECT_EQ(mask.at<float>(100, 150 + 40), 1.0f);

  makeRingMask(mask, reference, centre, 60.0f, 50.0f, CV_32F);
  EXPECT_EQ(cv::countNonZero(mask), 0) << "the hole is drawn last and wins";
}

// The centre is rounded to the nearest pixel, ties to even, before drawing.
TEST(MakeRingMask, FractionalCentreIsRounded) {
  const cv::Mat reference(200, 300, CV_8UC1);
  const struct {
    cv::Point2f centre;
    int centreColumn;
  } cases[] = {
      {{150.6f, 100.0f}, 151},  // truncation would draw about 150
      {{150.5f, 100.0f}, 150},  // ties to even
      {{151.5f, 100.0f}, 152},
  };
  for (const auto& c : cases) {
    cv::Mat mask;
    makeRingMask(mask, reference, c.centre, 0.0f, 50.0f, kRingMaskBytes);
    // Both ends of the row are probed because a centre one pixel off fails at one of them: 150.6
    // must keep columns 101 to 201, while a disc about 150 would end at 200.
    EXPECT_EQ(mask.at<uchar>(100, c.centreColumn + 50), 255) << c.centre;
    EXPECT_EQ(mask.at<uchar>(100, c.centreColumn + 51), 0) << c.centre;
    EXPECT_EQ(mask.at<uchar>(100, c.centreColumn - 50), 255) << c.centre;
    EXPECT_EQ(mask.at<uchar>(100, c.centreColumn - 51), 0) << c.centre;
  }
}

TEST(MakeRingMask, OddArgumentsDrawNothingOrEverything) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const cv::Mat reference(40, 60, CV_8UC1);
  const struct {
    cv::Point2f centre;
    float inner;
    float outer;
    int nonZero;
  } cases[] = {
      {{30.0f, 20.0f}, 0.0f, -5.0f, 0},                           // negative outer: no disc
      {{30.0f, 20.0f}, nan, 1e30f, 40 * 60},                      // radius past every corner: all
      {{30.0f, 20.0f}, -2.0f, nan, 0},                            // NaN outer
      {{nan, 20.0f}, kDefaultRingRadius, kDefaultRingRadius, 0},  // NaN centre
      {{1e9f, -1e9f}, 0.0f, 3e9f, 0},                             // centre far off the image
  };
  for (const auto& c : cases) {
    cv::Mat mask;
    EXPECT_NO_THROW(makeRingMask(mask, reference, c.centre, c.inner, c.outer, kRingMaskBytes));
    EXPECT_EQ(cv::countNonZero(mask), c.nonZero) << c.centre << " " << c.inner << " " << c.outer;
  }
  const int cube[] = {4, 4, 4};
  // A Mat with three dimensions has rows and cols of -1, so it gives no usable mask size although
  // it is not empty.
  for (const cv::Mat& unusable : {cv::Mat(), cv::Mat(3, cube, CV_8UC1, cv::Scalar(0))}) {
    // The mask starts non-empty, so the empty result cannot be a leftover of its initial state.
    cv::Mat mask(3, 3, CV_8UC1);
    EXPECT_TRUE(
        makeRingMask(mask, unusable, {0.0f, 0.0f}, kDefaultRingRadius, kDefaultRingRadius, CV_32F)
            .empty());
  }
}

}  // namespace
}  // namespace hubvalve
