/*
 * Checks that toGrayBackground reduces three- and four-channel byte images to one gray channel,
 * copies a one-channel image into a separate buffer, and keeps the old destination for types it
 * does not convert.
 */
#include "background/gray_background.h"

#include <gtest/gtest.h>

namespace hubvalve {
namespace {

TEST(ToGrayBackground, ConvertsByChannelCount) {
  // Red weighs 0.299, so 255 gives 76.2, stored as 76; a first channel weighted as blue (0.114)
  // would give 29.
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
    // The assignment shares previous's buffer, so an equal data pointer afterwards shows that dst
    // was not reallocated.
    dst = previous;
    EXPECT_NO_THROW(toGrayBackground(src, dst));
    EXPECT_EQ(dst.data, previous.data) << "type " << src.type();
  }
}

}  // namespace
}  // namespace hubvalve
