/*
 * Exercises two steps that update their image argument. standardise shifts and scales a whole
 * image so that its masked part gets a given mean and deviation; normaliseBaseImage turns a gray
 * image into a float one whose radial brightness is levelled. Flat regions, mismatched masks and
 * images of a few pixels must neither throw nor produce non-finite values.
 */
#include "background/base_normalisation.h"

#include "background/weight_model.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>

namespace hubvalve {
namespace {

// The centre is half the size, so a 240 x 200 image gets its disc at (120, 100), the point the
// radial test measures from.
cv::Mat discMask(cv::Size size, int radius) {
  cv::Mat mask = cv::Mat::zeros(size, CV_8UC1);
  cv::circle(mask, {size.width / 2, size.height / 2}, radius, cv::Scalar(255), cv::FILLED);
  return mask;
}

TEST(Standardise, MaskedRegionGetsTargetMeanAndDeviation) {
  cv::Mat image(60, 80, CV_32FC1);
  cv::randu(image, 0.0f, 255.0f);
  const cv::Mat mask = discMask(image.size(), 25);
  cv::Scalar mean;
  cv::Scalar deviation;
  cv::meanStdDev(image, mean, deviation, mask);
  // Read before the call overwrites it; (0, 0) is 50 pixels from the centre (40, 30), outside the
  // radius-25 disc.
  const float outside = image.at<float>(0, 0);

  ASSERT_TRUE(standardise(image, mask, 127.0, 20.0));
  cv::Scalar newMean;
  cv::Scalar newDeviation;
  cv::meanStdDev(image, newMean, newDeviation, mask);
  EXPECT_NEAR(newMean[0], 127.0, 1e-3);
  EXPECT_NEAR(newDeviation[0], 20.0, 1e-3);
  EXPECT_NEAR(image.at<float>(0, 0), (outside - mean[0]) * 20.0 / deviation[0] + 127.0, 1e-3)
      << "pixels outside the mask get the same scale and shift";
}

// Regression: a flat or empty region made the scale 1/0 and the image non-finite.
TEST(Standardise, ZeroDeviationOrEmptyRegionLeavesTheImage) {
  const cv::Mat flat(20, 20, CV_32FC1, cv::Scalar(42.0f));
  const cv::Mat full(20, 20, CV_8UC1, cv::Scalar(255));
  // With no pixel selected, meanStdDev reports a deviation of 0, the same zero divisor as the flat
  // image gives.
  const cv::Mat none = cv::Mat::zeros(20, 20, CV_8UC1);
  cv::Mat varied(20, 20, CV_32FC1);
  cv::randu(varied, 0.0f, 255.0f);
  const struct {
    cv::Mat image;
    cv::Mat mask;
  } cases[] = {{flat, full}, {varied, none}};
  for (const auto& c : cases) {
    // A clone is needed: a plain Mat copy shares pixels, so a wrong write would change the
    // reference too and the norm would still be 0.
    cv::Mat image = c.image.clone();
    EXPECT_FALSE(standardise(image, c.mask, 127.0, 20.0));
    EXPECT_EQ(cv::norm(image, c.image, cv::NORM_INF), 0.0);
  }
}

// Brightness that only falls off with the radius comes out at the flattening
// level 125 (not the standardisation mean 127) over the support ring.
TEST(NormaliseBaseImage, RadialFallOffFlattensTo125) {
  cv::Mat image(200, 240, CV_8UC1);
  for (int row = 0; row < image.rows; ++row) {
    for (int col = 0; col < image.cols; ++col) {
      const double r = std::hypot(col - 120.0, row - 100.0);
      // The farthest corner is 156.2 pixels out and gets about 75, so nothing clips. Rounding to
      // whole levels leaves errors of up to 0.5, so the flattened ring is not perfectly constant.
      image.at<uchar>(row, col) = cv::saturate_cast<uchar>(200.0 - 0.8 * r);
    }
  }
  cv::Mat ring = discMask(image.size(), 90);
  cv::circle(ring, {120, 100}, 30, cv::Scalar(0), cv::FILLED);

  normaliseBaseImage(image, ring, 127.0, 20.0, 256);
  ASSERT_EQ(image.type(), CV_32FC1);
  ASSERT_TRUE(cv::checkRange(image));
  // Radii 35 to 85 stay 5 pixels inside the support ring of 30 to 90, keeping its borders out of
  // the check.
  const cv::Mat inner = discMask(image.size(), 85) & ~discMask(image.size(), 35);
  double low = 0.0;
  double high = 0.0;
  cv::minMaxIdx(image, &low, &high, nullptr, nullptr, inner);
  EXPECT_NEAR(low, 125.0, 1.5);
  EXPECT_NEAR(high, 125.0, 1.5);
}

// Regression: a flat support region turned the whole base image into NaN.
TEST(NormaliseBaseImage, FlatImageStaysFinite) {
  cv::Mat image(100, 120, CV_8UC1, cv::Scalar(90));
  normaliseBaseImage(image, discMask(image.size(), 40), 127.0, 20.0, 256);
  ASSERT_EQ(image.type(), CV_32FC1);
  EXPECT_TRUE(cv::checkRange(image));
  // Row 50, column 80 lies 20 pixels from the centre (60, 50), inside the support.
  EXPECT_NEAR(image.at<float>(50, 80), 125.0, 1e-3);
}

TEST(NormaliseBaseImage, ReplacesTheImageWithoutWritingTheOldBuffer) {
  cv::Mat image(30, 30, CV_32FC1);
  cv::randu(image, 0.0f, 255.0f);
  const cv::Mat before = image.clone();
  // A second header on the same pixels. The input is already CV_32FC1, so a convertTo onto itself
  // would reuse this buffer and overwrite the caller's data.
  const cv::Mat callersBuffer = image;
  normaliseBaseImage(image, discMask(image.size(), 12), 127.0, 20.0, 256);
  EXPECT_NE(image.data, callersBuffer.data);
  EXPECT_EQ(cv::norm(callersBuffer, before, cv::NORM_INF), 0.0);
}

// Shapes the OpenCV calls would throw on are refused and the image left as it was.
TEST(NormaliseBaseImage, RefusedInputsLeaveTheImage) {
  const cv::Mat gray(20, 20, CV_8UC1, cv::Scalar(50));
  const struct {
    cv::Mat image;
    cv::Mat support;
    const char* why;
  } cases[] = {
      {cv::Mat(), cv::Mat(), "empty image"},
      {gray, cv::Mat(), "no support"},
      {gray, cv::Mat(20, 21, CV_8UC1, cv::Scalar(1)), "support of another size"},
      {gray, cv::Mat(20, 20, CV_8UC3, cv::Scalar::all(1)), "three-channel support"},
      {cv::Mat(20, 20, CV_8UC3, cv::Scalar::all(1)), gray, "three-channel image"},
  };
  for (const auto& c : cases) {
    cv::Mat image = c.image;
    EXPECT_NO_THROW(normaliseBaseImage(image, c.support, 127.0, 20.0, 256)) << c.why;
    // The header was shared, so an unchanged pointer shows that no new buffer was put in its
    // place.
    EXPECT_EQ(image.data, c.image.data) << c.why;
  }
}

TEST(NormaliseBaseImage, TinyImagesDoNotThrow) {
  // cv::Size is width first, so these are a single pixel, a row of two and a column of three.
  for (const cv::Size size : {cv::Size(1, 1), cv::Size(2, 1), cv::Size(1, 3)}) {
    cv::Mat image(size, CV_8UC1, cv::Scalar(10));
    const cv::Mat support(size, CV_8UC1, cv::Scalar(1));
    EXPECT_NO_THROW(normaliseBaseImage(image, support, 127.0, 20.0, 256)) << size;
    EXPECT_EQ(image.size(), size);
    EXPECT_TRUE(cv::checkRange(image)) << size;
  }
}

}  // namespace
}  // namespace hubvalve
