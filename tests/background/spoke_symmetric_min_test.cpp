#include "background/spoke_symmetric_min.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>

namespace hubvalve {
namespace {

cv::Mat dilated3x3(const cv::Mat& src) {
  cv::Mat out;
  cv::dilate(src, out, cv::Mat::ones(3, 3, CV_32F));
  return out;
}

// With one spoke the only copy is the unrotated source: the fold is the dilation.
TEST(SpokeSymmetricMin, OneSpokeIsThe3x3Dilation) {
  for (const int type : {CV_8UC1, CV_32FC1}) {
    cv::Mat src(17, 31, type);
    cv::randu(src, 0, 255);  // the fold starts from 255: larger values would be capped
    cv::Mat dst;
    spokeSymmetricMin(src, dst, 1);
    ASSERT_EQ(dst.type(), type);
    EXPECT_EQ(cv::norm(dst, dilated3x3(src), cv::NORM_INF), 0.0) << "type " << type;
  }
}

// A wheel-like disc (value 100) about the rotation centre (100, 100) with bright
// marks (250) of radius 6 at 50 pixels from it.
cv::Mat discWithMarks(int markCount) {
  cv::Mat src = cv::Mat::zeros(200, 200, CV_8UC1);
  cv::circle(src, {100, 100}, 80, cv::Scalar(100), cv::FILLED);
  for (int k = 0; k < markCount; ++k) {
    const double angle = k * 72.0 * CV_PI / 180.0;
    const cv::Point mark(cvRound(100 + 50 * std::cos(angle)), cvRound(100 - 50 * std::sin(angle)));
    cv::circle(src, mark, 6, cv::Scalar(250), cv::FILLED);
  }
  return src;
}

TEST(SpokeSymmetricMin, FiveSpokesKeepOnlyWhatRepeats) {
  cv::Mat dst;
  spokeSymmetricMin(discWithMarks(1), dst, 5);
  EXPECT_NEAR(dst.at<uchar>(100, 150), 100, 2) << "a mark in one sector is folded away";
  EXPECT_NEAR(dst.at<uchar>(130, 100), 100, 2) << "the symmetric disc survives";
  EXPECT_EQ(dst.at<uchar>(2, 2), 0) << "corners rotate in from outside the source";

  spokeSymmetricMin(discWithMarks(5), dst, 5);
  EXPECT_GE(dst.at<uchar>(100, 150), 240) << "a mark at every spoke survives";
}

// The step is float(360 / n) and each angle a float product, not i * 360 / n in double.
TEST(SpokeSymmetricMin, AnglesUseTheSinglePrecisionStep) {
  struct Case {
    int i;
    int barNum;
    double angleDeg;
  };
  const Case cases[] = {
      {4, 5, 288.0},               // 72 is exact in float
      {1, 7, 51.42856979370117},   // float(360 / 7)
      {3, 7, 154.28570556640625},  // 3 * float step, rounded to float
      {6, 7, 308.5714111328125},   // double would give 308.571428...
  };
  for (const Case& c : cases) {
    EXPECT_EQ(spokeAngleDeg(c.i, c.barNum), c.angleDeg) << c.i << " of " << c.barNum;
  }
  EXPECT_NE(spokeAngleDeg(6, 7), 6 * 360.0 / 7);
}

TEST(SpokeSymmetricMin, DegenerateInputs) {
  const cv::Mat gray(9, 12, CV_8UC1, cv::Scalar(7));
  cv::Mat dst;
  for (const int barNum : {0, -3}) {
    spokeSymmetricMin(gray, dst, barNum);
    ASSERT_EQ(dst.size(), gray.size());
    ASSERT_EQ(dst.type(), gray.type());
    EXPECT_EQ(cv::countNonZero(dst != 255), 0) << "no spokes keep the all-255 start";
  }
  // Inputs the warp would throw on come back empty instead.
  const cv::Mat refused[] = {cv::Mat(), cv::Mat(9, 12, CV_32SC1, cv::Scalar(7)),
                             cv::Mat(9, 60, CV_8UC1, cv::Scalar(7)).reshape(5)};
  for (const cv::Mat& src : refused) {
    dst = gray;
    EXPECT_NO_THROW(spokeSymmetricMin(src, dst, 3));
    EXPECT_TRUE(dst.empty()) << "type " << src.type();
  }
}

}  // namespace
}  // namespace hubvalve
