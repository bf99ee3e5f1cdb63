#include "background/cubic_warp.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <string>

namespace hubvalve {
namespace {

// The faster warp must give cv::warpAffine's pixels exactly, border included.
struct WarpCase {
  const char* name;
  int cols;
  int rows;
  double angleDeg;
  double scale;
  double shiftX;  // added to the matrix's translation
  bool disc;      // a bright disc on black (the foreground), else random bytes
};

const WarpCase kCases[] = {
    {"IdentityWeightsSaturate", 200, 200, 0.0, 1.0, 0.0, false},
    {"QuarterTurn", 200, 200, 90.0, 1.0, 0.0, false},
    {"FiveSpokeStep", 348, 348, 72.0, 1.0, 0.0, true},
    {"SevenSpokeFloatStep", 349, 331, double(float(360.0 / 7) * 3.0f), 1.0, 0.0, true},
    {"OddSizeSmallAngle", 151, 342, 0.5, 1.0, 0.0, false},
    {"NegativeAngle", 369, 7, -368.1188, 1.0, 0.0, false},
    {"ScaledAndShifted", 120, 90, 37.0, 1.7, -23.5, false},
    {"TinyImage", 2, 8, -23.2, 1.0, 0.0, false},
    {"FourByFour", 4, 4, -270.3, 1.0, 0.0, false},
    {"OnePixel", 1, 1, 45.0, 1.0, 0.0, false},
};

class CubicWarpMatchesOpenCv : public ::testing::TestWithParam<WarpCase> {};

TEST_P(CubicWarpMatchesOpenCv, BitExact) {
  const WarpCase& c = GetParam();
  cv::Mat src(c.rows, c.cols, CV_8UC1);
  if (c.disc) {
    src.setTo(cv::Scalar(0));
    cv::circle(src, cv::Point(c.cols / 2, c.rows / 2), std::min(c.cols, c.rows) / 2 - 2,
               cv::Scalar(220), cv::FILLED);
    cv::circle(src, cv::Point(c.cols / 3, c.rows / 3), 9, cv::Scalar(40), cv::FILLED);
  } else {
    cv::RNG rng(c.cols * 1000 + c.rows);
    rng.fill(src, cv::RNG::UNIFORM, 0, 256);
  }
  cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(float(c.cols * 0.5), float(c.rows * 0.5)),
                                      c.angleDeg, c.scale);
  m.at<double>(0, 2) += c.shiftX;
  cv::Mat expected, actual;
  cv::warpAffine(src, expected, m, src.size(), cv::INTER_CUBIC, cv::BORDER_CONSTANT,
                 cv::Scalar::all(0));
  // Else the comparison would be OpenCV's against itself.
  ASSERT_TRUE(fastCubicWarpEnabled()) << "the probe disagrees with this OpenCV";
  ASSERT_TRUE(warpAffineCubic8u(src, actual, m, src.size()));
  ASSERT_EQ(actual.size(), expected.size());
  EXPECT_EQ(cv::countNonZero(actual != expected), 0);
}

INSTANTIATE_TEST_SUITE_P(Warps, CubicWarpMatchesOpenCv, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<WarpCase>& p) {
                           return std::string(p.param.name);
                         });

TEST(CubicWarp, OtherInputsAreLeftToOpenCv) {
  const cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(5, 5), 30.0, 1.0);
  cv::Mat dst;
  EXPECT_FALSE(warpAffineCubic8u(cv::Mat(10, 10, CV_32FC1, cv::Scalar(1)), dst, m, {10, 10}));
  EXPECT_FALSE(warpAffineCubic8u(cv::Mat(10, 10, CV_8UC3, cv::Scalar::all(1)), dst, m, {10, 10}));
  EXPECT_FALSE(warpAffineCubic8u(cv::Mat(), dst, m, {10, 10}));
  EXPECT_FALSE(
      warpAffineCubic8u(cv::Mat(10, 10, CV_8UC1), dst, cv::Mat::eye(3, 3, CV_64F), {10, 10}));
  EXPECT_TRUE(dst.empty());
}

// A reference that disagrees on the probe (here one that brightens every
// pixel) turns the fast warp off: every call then gives the real OpenCV's
// pixels, those of a float matrix and of an output of another size included.
TEST(CubicWarp, DisagreeingReferenceTurnsTheFastWarpOff) {
  recheckFastCubicWarp([](const cv::Mat& src, cv::Mat& dst, const cv::Mat& M, cv::Size size) {
    openCvCubicWarp(src, dst, M, size);
    dst += 1;
  });
  EXPECT_FALSE(fastCubicWarpEnabled());
  cv::Mat src(41, 53, CV_8UC1);
  cv::RNG(41).fill(src, cv::RNG::UNIFORM, 0, 256);
  cv::Mat floatMatrix;
  cv::getRotationMatrix2D(cv::Point2f(26.0f, 20.0f), 51.4f, 1.0).convertTo(floatMatrix, CV_32F);
  for (const cv::Size size : {src.size(), cv::Size(30, 70)}) {
    cv::Mat expected, actual;
    openCvCubicWarp(src, expected, floatMatrix, size);
    ASSERT_TRUE(warpAffineCubic8u(src, actual, floatMatrix, size));
    ASSERT_EQ(actual.size(), expected.size());
    EXPECT_EQ(cv::countNonZero(actual != expected), 0) << size;
  }
  recheckFastCubicWarp(openCvCubicWarp);
  EXPECT_TRUE(fastCubicWarpEnabled());
}

}  // namespace
}  // namespace hubvalve
