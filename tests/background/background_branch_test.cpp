/*
 * Drives runBackgroundBranch from start to finish on synthetic gray pictures and checks what it
 * leaves in BackgroundImages. The caller sets background before the call; success adds baseImage
 * and weightMat beside it, while a refusal leaves both empty. Buffer addresses are compared as
 * well as pixels, to tell a shared background from a copied one.
 */
#include "background/background_branch.h"
#include "background/run_random.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdlib>

namespace hubvalve {
namespace {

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
    // Assigning a cv::Mat shares its pixels, so equal data pointers mean the record still refers
    // to the caller's buffer; both are null in the first case.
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
    // Spoke 0 points right, which the sample at cx + r relies on; y is subtracted because image
    // rows grow downward.
    const double angle = k * 72.0 * CV_PI / 180.0;
    const cv::Point rim(cvRound(500 + 260 * std::cos(angle)), cvRound(400 - 260 * std::sin(angle)));
    cv::line(gray, {500, 400}, rim, cv::Scalar(230), 30);
  }
  hubvalve::seedRunRandom(1);  // the circle fit draws from rand()
  BackgroundImages images;
  images.background = station;
  ASSERT_TRUE(runBackgroundBranch(gray, 30, 5, images));

  const cv::Mat& weight = images.weightMat;
  ASSERT_EQ(images.baseImage.type(), CV_32FC1);
  ASSERT_EQ(weight.type(), CV_32FC1);
  ASSERT_EQ(images.baseImage.size(), weight.size());
  // 1000 columns become 416, so radius 300 becomes 124.8 and the square around the wheel about 2 *
  // 125 + 1 = 251.
  EXPECT_NEAR(weight.cols, 251, 3) << "the wheel scaled to 416 columns: radius ~125";
  EXPECT_TRUE(cv::checkRange(images.baseImage));
  // Exact zeros are allowed; only positive values below 20 fail.
  EXPECT_EQ(cv::countNonZero((weight > 0) & (weight < 20)), 0) << "the floor of 20";
  const int cx = weight.cols / 2;
  const int cy = weight.rows / 2;
  // 251 * 3 / 10 = 75, or about 180 pixels before scaling, short of the spoke ends at 260.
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
