// convertChannels: working and display images by the source's channel count.
#include <gtest/gtest.h>

#include <cstring>

#include "plugin/channel_conversion.h"

namespace {

using hubvalve::ChannelConversion;
using hubvalve::convertChannels;

struct ConversionCase {
  const char* label;
  int srcType;
  cv::Scalar srcValue;
  ChannelConversion mode;
  int dstType;  // -1: destination left as it was
  cv::Scalar dstValue;
};

// Gray weights of OpenCV: 0.299 R + 0.587 G + 0.114 B on B, G, R ordered pixels.
const ConversionCase kCases[] = {
    {"GrayToGrayCopies", CV_8UC1, {77}, ChannelConversion::ToGray, CV_8UC1, {77}},
    {"GrayToBgr", CV_8UC1, {77}, ChannelConversion::ToBgr, CV_8UC3, {77, 77, 77}},
    // Blue only: 0.114 * 255 = 29.07 -> 29 (red first would give 76).
    {"BgrToGray", CV_8UC3, {255, 0, 0}, ChannelConversion::ToGray, CV_8UC1, {29}},
    {"BgrToBgrCopies", CV_8UC3, {1, 2, 3}, ChannelConversion::ToBgr, CV_8UC3, {1, 2, 3}},
    {"BgraToGray", CV_8UC4, {255, 0, 0, 9}, ChannelConversion::ToGray, CV_8UC1, {29}},
    {"BgraToBgr", CV_8UC4, {1, 2, 3, 9}, ChannelConversion::ToBgr, CV_8UC3, {1, 2, 3}},
    {"KeepsSixteenBitDepth",
     CV_16UC1,
     {1000},
     ChannelConversion::ToBgr,
     CV_16UC3,
     {1000, 1000, 1000}},
    {"TwoChannelsUntouched", CV_8UC2, {1, 2}, ChannelConversion::ToGray, -1, {}},
    {"FiveChannelsUntouched", CV_8UC(5), {1}, ChannelConversion::ToBgr, -1, {}},
    // cvtColor would throw for signed 16-bit: refused instead.
    {"SignedDepthUntouched", CV_16SC3, {1, 2, 3}, ChannelConversion::ToGray, -1, {}},
};

void PrintTo(const ConversionCase& c, std::ostream* os) {
  *os << c.label;
}

// cv::Scalar has four entries: a fifth channel is filled bytewise.
cv::Mat filled(int type, const cv::Scalar& value) {
  cv::Mat m(3, 4, type);
  if (CV_MAT_CN(type) <= 4) {
    m.setTo(value);
  } else {
    std::memset(m.data, 1, m.total() * m.elemSize());
  }
  return m;
}

class Conversion : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(Conversion, ByChannelCount) {
  const ConversionCase& c = GetParam();
  const cv::Mat src = filled(c.srcType, c.srcValue);
  const cv::Mat before(1, 1, CV_8UC1, cv::Scalar(5));
  cv::Mat dst = before;
  convertChannels(src, dst, c.mode);
  if (c.dstType < 0) {
    EXPECT_EQ(dst.data, before.data);
    return;
  }
  ASSERT_EQ(dst.type(), c.dstType);
  ASSERT_EQ(dst.size(), src.size());
  EXPECT_NE(dst.data, src.data);  // always its own pixels
  cv::Mat expected(3, 4, c.dstType, c.dstValue);
  EXPECT_EQ(cv::norm(dst, expected, cv::NORM_INF), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Table, Conversion, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ConversionCase>& param) {
                           return std::string(param.param.label);
                         });

TEST(Conversion, EmptySourceLeavesTheDestination) {
  cv::Mat dst(2, 2, CV_8UC1, cv::Scalar(5));
  const uchar* before = dst.data;
  convertChannels(cv::Mat(), dst, ChannelConversion::ToGray);
  EXPECT_EQ(dst.data, before);
}

}  // namespace
