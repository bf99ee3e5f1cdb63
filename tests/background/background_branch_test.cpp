#include "background/background_branch.h"

#include "background/weight_model.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace hubvalve {
namespace {

TEST(ToGrayBackground, ConvertsByChannelCount) {
  const struct {
    cv::Mat src;
    int gray;
    const char* why;
  } cases[] = {
      {cv::Mat(2, 3, CV_8UC3, cv::Scalar(255, 0, 0)), 76, "first channel weighted as red"},
      {cv::Mat(2, 3, CV_8UC4, cv::Scalar(255, 0, 0, 0)), 76, "RGBA, first channel red"},
      {cv::Mat(2, 3, CV_8UC1, cv::Scalar(33)), 33, "one channel copied"},
  };
  for (const auto& c : cases) {
    cv::Mat dst;
    toGrayBackground(c.src, dst);
    ASSERT_EQ(dst.type(), CV_8UC1) << c.why;
    EXPECT_EQ(dst.at<uchar>(1, 2), c.gray) << c.why;
    EXPECT_NE(dst.data, c.src.data) << c.why;
  }
}

TEST(ToGrayBackground, LeavesOtherShapesAlone) {
  cv::Mat dst(1, 1, CV_8UC1, cv::Scalar(9));
  toGrayBackground(cv::Mat(), dst);
  EXPECT_TRUE(dst.empty()) << "an empty source is an empty one-channel image";

  const cv::Mat untouchable[] = {cv::Mat(2, 2, CV_8UC2, cv::Scalar::all(1)),
                                 cv::Mat(2, 2, CV_64FC3, cv::Scalar::all(1))};
  for (const cv::Mat& src : untouchable) {
    const cv::Mat previous(1, 1, CV_8UC1, cv::Scalar(9));
    dst = previous;
    EXPECT_NO_THROW(toGrayBackground(src, dst));
    EXPECT_EQ(dst.data, previous.data) << "type " << src.type();
  }
}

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

TEST(MakeRingMask, RadiiAndTypes) {
  const cv::Mat reference(200, 300, CV_8UC1);  // default inner: trunc(35.6) = 35
  const cv::Point2f centre(150.0f, 100.0f);
  cv::Mat mask;
  makeRingMask(mask, reference, centre, -1.0f, 50.0f, 0);
  ASSERT_EQ(mask.type(), CV_8UC1);
  EXPECT_EQ(mask.at<uchar>(100, 150 + 50), 255) << "outer 50 kept";
  EXPECT_EQ(mask.at<uchar>(100, 150 + 51), 0);
  EXPECT_EQ(mask.at<uchar>(100, 150 + 35), 0) << "inner from the default";
  EXPECT_EQ(mask.at<uchar>(100, 150 + 36), 255);

  makeRingMask(mask, reference, centre, -1.0f, 50.0f, CV_32F);
  ASSERT_EQ(mask.type(), CV_32FC1);
  EXPECT_EQ(mask.at<float>(100, 150 + 40), 1.0f);

  makeRingMask(mask, reference, centre, 60.0f, 50.0f, CV_32F);
  EXPECT_EQ(cv::countNonZero(mask), 0) << "the hole is drawn last and wins";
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
      {{30.0f, 20.0f}, 0.0f, -5.0f, 0},       // negative outer: no disc
      {{30.0f, 20.0f}, nan, 1e30f, 40 * 60},  // radius past every corner: all
      {{30.0f, 20.0f}, -2.0f, nan, 0},        // NaN outer
      {{nan, 20.0f}, -1.0f, -1.0f, 0},        // NaN centre
      {{1e9f, -1e9f}, 0.0f, 3e9f, 0},         // centre far off the image
  };
  for (const auto& c : cases) {
    cv::Mat mask;
    EXPECT_NO_THROW(makeRingMask(mask, reference, c.centre, c.inner, c.outer, 0));
    EXPECT_EQ(cv::countNonZero(mask), c.nonZero) << c.centre << " " << c.inner << " " << c.outer;
  }
  const int cube[] = {4, 4, 4};
  for (const cv::Mat& unusable : {cv::Mat(), cv::Mat(3, cube, CV_8UC1, cv::Scalar(0))}) {
    cv::Mat mask(3, 3, CV_8UC1);
    EXPECT_TRUE(makeRingMask(mask, unusable, {0.0f, 0.0f}, -1.0f, -1.0f, CV_32F).empty());
  }
}

// Every failure stores nothing: the record keeps the background as loaded.
TEST(BackgroundBranch, FailuresStoreNothing) {
  const cv::Mat loaded(480, 640, CV_8UC1, cv::Scalar(40));
  const struct {
    cv::Mat gray;
    cv::Mat background;
    int barNum;
    const char* why;
  } cases[] = {
      {cv::Mat(480, 640, CV_8UC1, cv::Scalar(90)), cv::Mat(), 5, "no background"},
      {cv::Mat(300, 400, CV_8UC1, cv::Scalar(90)), loaded, 5, "narrower than 500 columns"},
      {cv::Mat(480, 640, CV_8UC1, cv::Scalar(90)), loaded, 3601, "more spokes than samples"},
      {cv::Mat(), loaded, 5, "no working image"},
  };
  for (const auto& c : cases) {
    BackgroundImages images;
    images.background = c.background;
    EXPECT_FALSE(runBackgroundBranch(c.gray, 30, c.barNum, images)) << c.why;
    EXPECT_TRUE(images.baseImage.empty()) << c.why;
    EXPECT_TRUE(images.weightMat.empty()) << c.why;
    EXPECT_EQ(images.background.data, c.background.data) << c.why;
  }
}

// A bright wheel with five spokes on a flat station: the branch stores all three
// images, the background as a copy of its own.
TEST(BackgroundBranch, WheelOnFlatStationStoresThreeImages) {
  const cv::Mat station(800, 1000, CV_8UC1, cv::Scalar(40));
  cv::Mat gray = station.clone();
  cv::circle(gray, {500, 400}, 300, cv::Scalar(150), cv::FILLED);
  for (int k = 0; k < 5; ++k) {
    const double angle = k * 72.0 * CV_PI / 180.0;
    const cv::Point rim(cvRound(500 + 260 * std::cos(angle)), cvRound(400 - 260 * std::sin(angle)));
    cv::line(gray, {500, 400}, rim, cv::Scalar(230), 30);
  }
  std::srand(1);  // the circle fit draws from rand()
  BackgroundImages images;
  images.background = station;
  ASSERT_TRUE(runBackgroundBranch(gray, 30, 5, images));

  const cv::Mat& weight = images.weightMat;
  ASSERT_EQ(images.baseImage.type(), CV_32FC1);
  ASSERT_EQ(weight.type(), CV_32FC1);
  ASSERT_EQ(images.baseImage.size(), weight.size());
  EXPECT_NEAR(weight.cols, 251, 3) << "the wheel scaled to 416 columns: radius ~125";
  EXPECT_TRUE(cv::checkRange(images.baseImage));
  EXPECT_EQ(cv::countNonZero((weight > 0) & (weight < 20)), 0) << "the floor of 20";
  const int cx = weight.cols / 2;
  const int cy = weight.rows / 2;
  const int r = weight.rows * 3 / 10;  // mid-ring
  EXPECT_NEAR(weight.at<float>(cy, cx + r), 230.0f, 5.0f) << "the spokes repeat";
  const double between = 36.0 * CV_PI / 180.0;
  EXPECT_NEAR(
      weight.at<float>(cvRound(cy - r * std::sin(between)), cvRound(cx + r * std::cos(between))),
      150.0f, 5.0f)
      << "the disc between spokes";
  EXPECT_EQ(weight.at<float>(cy, cx), 0.0f) << "the hub hole of the ring";
  EXPECT_NE(images.background.data, station.data);
  EXPECT_EQ(cv::norm(images.background, station, cv::NORM_INF), 0.0);
}

}  // namespace
}  // namespace hubvalve
