#include "background/threshold.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace hubvalve {
namespace {

// 16 x 16, every grey level once: pixel (r, c) holds 16 r + c.
cv::Mat ramp() {
  cv::Mat m(16, 16, CV_8UC1);
  for (int i = 0; i < 256; ++i) {
    m.at<uchar>(i / 16, i % 16) = static_cast<uchar>(i);
  }
  return m;
}

// Left half 50, right half 200.
cv::Mat twoLevels() {
  cv::Mat m(8, 8, CV_8UC1, cv::Scalar(50));
  m.colRange(4, 8).setTo(200);
  return m;
}

// 255 on the lower half of the ramp (levels 128..255: 128 pixels), 0 elsewhere.
cv::Mat upperHalfMask() {
  cv::Mat m = cv::Mat::zeros(16, 16, CV_8UC1);
  m.rowRange(8, 16).setTo(255);
  return m;
}

enum class Scene { kRamp, kTwoLevels };

struct ThresholdCase {
  std::string name;
  Scene scene;
  bool masked;
  int code;
  double param;
  int level;      // expected return value
  bool inverted;  // expected polarity of dst
};

void PrintTo(const ThresholdCase& c, std::ostream* os) {
  *os << c.name;
}

class ApplyThresholdTest : public ::testing::TestWithParam<ThresholdCase> {};

TEST_P(ApplyThresholdTest, LevelAndOutput) {
  const ThresholdCase& c = GetParam();
  const cv::Mat src = c.scene == Scene::kRamp ? ramp() : twoLevels();
  const cv::Mat mask = c.masked ? upperHalfMask() : cv::Mat();
  cv::Mat dst;
  EXPECT_EQ(applyThreshold(src, dst, c.param, c.code, mask), c.level);
  ASSERT_EQ(dst.size(), src.size());
  ASSERT_EQ(dst.type(), CV_8UC1);
  // Every pixel is binarised, masked or not: the mask only shapes the histogram.
  for (int y = 0; y < src.rows; ++y) {
    for (int x = 0; x < src.cols; ++x) {
      const bool above = src.at<uchar>(y, x) > c.level;
      EXPECT_EQ(dst.at<uchar>(y, x), above != c.inverted ? 255 : 0) << "at " << x << "," << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Codes, ApplyThresholdTest,
    ::testing::Values(
        // Fixed level: param truncated toward zero, strictly-greater pixels set.
        ThresholdCase{"FixedTruncates", Scene::kRamp, false, kThresholdFixed, 37.9, 37, false},
        ThresholdCase{"FixedIgnoresMask", Scene::kRamp, true, kThresholdFixed, 37.9, 37, false},
        ThresholdCase{"FixedInverted", Scene::kRamp, false, kThresholdInverted + kThresholdFixed,
                      40.0, 40, true},
        // Half of 256 single-pixel levels is reached at level 127.
        ThresholdCase{"PercentileCode2", Scene::kRamp, false, kThresholdPercentile, 0.5, 127,
                      false},
        ThresholdCase{"PercentileCode3", Scene::kRamp, false, kThresholdPercentileAlt, 0.5, 127,
                      false},
        ThresholdCase{"PercentileInverted", Scene::kRamp, false,
                      kThresholdInverted + kThresholdPercentile, 0.5, 127, true},
        // Masked levels are 128..255: half of them lies at or below 191.
        ThresholdCase{"PercentileMasked", Scene::kRamp, true, kThresholdPercentile, 0.5, 191,
                      false},
        // Share 0 holds at level 0 although no masked pixel has level 0.
        ThresholdCase{"PercentileShareZero", Scene::kRamp, true, kThresholdPercentileAlt, 0.0, 0,
                      false},
        // A share beyond 1 is never reached: level -1, every pixel above it.
        ThresholdCase{"PercentileUnreached", Scene::kRamp, false, kThresholdPercentile, 1.5, -1,
                      false},
        // Otsu on two levels: every split between them separates equally; the first is 50.
        ThresholdCase{"OtsuNoMask", Scene::kTwoLevels, false, kThresholdOtsu, 0.0, 50, false},
        // Otsu writes the output itself, so 104 without a mask is not inverted.
        ThresholdCase{"OtsuNoMaskCode104", Scene::kTwoLevels, false,
                      kThresholdInverted + kThresholdOtsu, 0.0, 50, false},
        ThresholdCase{"OtsuMasked", Scene::kRamp, true, kThresholdOtsu, 0.0, 0, false},
        ThresholdCase{"OtsuMaskedInverted", Scene::kRamp, true, kThresholdInverted + kThresholdOtsu,
                      0.0, 0, true},
        // Fuzzy entropy with a mask is the percentile method with the caller's share.
        ThresholdCase{"FuzzyMasked", Scene::kRamp, true, kThresholdFuzzyEntropy, 0.5, 191, false},
        // Two populated levels: every split costs 0, the first candidate (51) wins.
        ThresholdCase{"FuzzyNoMask", Scene::kTwoLevels, false, kThresholdFuzzyEntropy, 0.5, 51,
                      false}),
    [](const ::testing::TestParamInfo<ThresholdCase>& p) { return p.param.name; });

TEST(ApplyThresholdGuardTest, RefusesWhatOpenCvWouldThrowOn) {
  const cv::Mat wrongSizeMask = cv::Mat(3, 3, CV_8UC1, cv::Scalar(255));
  const cv::Mat floatMask = cv::Mat(16, 16, CV_32FC1, cv::Scalar(1));
  const struct {
    const char* name;
    cv::Mat src;
    cv::Mat mask;
  } cases[] = {
      {"empty src", cv::Mat(), cv::Mat()},
      {"three channels", cv::Mat(16, 16, CV_8UC3, cv::Scalar::all(9)), cv::Mat()},
      {"16-bit src", cv::Mat(16, 16, CV_16UC1, cv::Scalar(9)), cv::Mat()},
      {"mask of another size", ramp(), wrongSizeMask},
      {"float mask", ramp(), floatMask},
  };
  for (const auto& c : cases) {
    for (int code :
         {kThresholdFixed, kThresholdPercentile, kThresholdOtsu, kThresholdFuzzyEntropy}) {
      cv::Mat dst(2, 2, CV_8UC1);
      EXPECT_EQ(applyThreshold(c.src, dst, 10.0, code, c.mask), -1) << c.name << " code " << code;
      EXPECT_TRUE(dst.empty()) << c.name << " code " << code;
    }
  }
}

TEST(ApplyThresholdGuardTest, HugeOrNanFixedLevelSaturates) {
  cv::Mat dst;
  EXPECT_EQ(applyThreshold(ramp(), dst, 1e300, kThresholdFixed, cv::Mat()), INT_MAX);
  EXPECT_EQ(cv::countNonZero(dst), 0);
  EXPECT_EQ(applyThreshold(ramp(), dst, -1e300, kThresholdFixed, cv::Mat()), INT_MIN);
  EXPECT_EQ(cv::countNonZero(dst), 256);
  EXPECT_EQ(applyThreshold(ramp(), dst, std::nan(""), kThresholdFixed, cv::Mat()), 0);
  EXPECT_EQ(cv::countNonZero(dst), 255);
}

TEST(GrayHistogramTest, CountsAndBins) {
  cv::Mat hist;
  int count = 0;
  grayHistogram(ramp(), hist, count, cv::Mat());
  EXPECT_EQ(count, 256);
  ASSERT_EQ(hist.total(), 256u);
  EXPECT_EQ(hist.type(), CV_32FC1);
  EXPECT_EQ(cv::countNonZero(hist == 1.0f), 256);

  grayHistogram(ramp(), hist, count, upperHalfMask());
  EXPECT_EQ(count, 128);
  EXPECT_EQ(hist.at<float>(127), 0.0f);
  EXPECT_EQ(hist.at<float>(128), 1.0f);

  // N is the mask sum over 255, not the number of counted pixels: 256 ones give 1.
  grayHistogram(ramp(), hist, count, cv::Mat(16, 16, CV_8UC1, cv::Scalar(1)));
  EXPECT_EQ(count, 1);
  EXPECT_EQ(cv::sum(hist)[0], 256.0);
}

cv::Mat histogramOf(const std::vector<std::pair<int, float>>& bins) {
  cv::Mat hist = cv::Mat::zeros(256, 1, CV_32FC1);
  for (const auto& b : bins) {
    hist.at<float>(b.first) = b.second;
  }
  return hist;
}

TEST(FuzzyEntropyLevelTest, Table) {
  const struct {
    const char* name;
    std::vector<std::pair<int, float>> bins;
    int level;
  } cases[] = {
      {"none populated", {}, 0},
      {"one level", {{30, 12.0f}}, 0},
      {"two adjacent levels give the lower", {{7, 3.0f}, {8, 5.0f}}, 7},
      // Ends 10 and 42 are never candidates; all splits between the clusters cost the
      // same and the earliest, 12, wins.
      {"two clusters", {{10, 4}, {11, 9}, {12, 4}, {40, 4}, {41, 9}, {42, 4}}, 12},
      // Class means round halves upward: the upper mean of the split at 1 is
      // (3 * 2 + 3 * 4 + 2 * 9) / 8 = 4.5 -> 5, which costs more than the split at 4.
      {"mean of 4.5 rounds up", {{0, 3}, {2, 3}, {4, 3}, {9, 2}}, 4},
      // The upper mean 5.6 of the split at 1 rounds to 6, not 5.
      {"means round to nearest", {{0, 2}, {3, 4}, {6, 4}, {10, 2}}, 1},
      // Counts whose first moment passes 2^31: the class sums must not overflow.
      {"large counts", {{10, 1e7f}, {11, 1e7f}, {12, 1e7f}, {240, 1e7f}, {241, 1e7f}}, 12},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fuzzyEntropyLevel(histogramOf(c.bins)), c.level) << c.name;
  }
}

TEST(PercentileLevelTest, RejectsWhatIsNoHistogram) {
  EXPECT_EQ(percentileLevel(cv::Mat(), 1, 0.5), -1);
  EXPECT_EQ(percentileLevel(cv::Mat::ones(10, 1, CV_32FC1), 10, 0.5), -1);
  EXPECT_EQ(fuzzyEntropyLevel(cv::Mat::ones(256, 1, CV_64FC1)), 0);
}

}  // namespace
}  // namespace hubvalve
