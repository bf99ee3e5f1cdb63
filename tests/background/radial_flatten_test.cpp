#include "background/radial_flatten.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace hubvalve {
namespace {

cv::Point2f middleOf(const cv::Mat& image) {
  return {static_cast<float>(image.cols * 0.5), static_cast<float>(image.rows * 0.5)};
}

// A brightness that depends on nothing reads the target level everywhere,
// whether all pixels weigh in or only the upper half does.
TEST(RadialFlatten, ConstantImageReadsTheTargetLevel) {
  for (const cv::Size size : {cv::Size(416, 400), cv::Size(417, 401), cv::Size(7, 5)}) {
    const cv::Mat image(size, CV_32FC1, cv::Scalar(73.0f));
    cv::Mat halfWeights = cv::Mat::zeros(size, CV_32FC1);
    halfWeights.rowRange(0, size.height / 2 + 1).setTo(1.0f);
    for (const cv::Mat& weights : {cv::Mat(), halfWeights}) {
      const cv::Mat out = radialFlatten(image, middleOf(image), weights, 125.0f);
      ASSERT_EQ(out.size(), size);
      ASSERT_EQ(out.type(), CV_32FC1);
      double low = 0.0;
      double high = 0.0;
      cv::minMaxIdx(out, &low, &high);
      EXPECT_NEAR(low, 125.0, 1e-3) << size << (weights.empty() ? " unit" : " half") << " weights";
      EXPECT_NEAR(high, 125.0, 1e-3) << size;
    }
  }
}

// 4 x 4 about (2, 2): D = sqrt 8, n = 2, w = sqrt 2. Bin 0 only gets the four
// pixels at distance 1, with the lower-bin share f = 1 / w. Every pixel from
// distance sqrt 2 on, and the centre pixel (f = 0), feeds bin 1; pixel (0, 0)
// lies exactly at D and goes to the last bin whole, value 5 among ones.
TEST(RadialFlatten, FarthestPixelFallsIntoTheLastBin) {
  cv::Mat image(4, 4, CV_32FC1, cv::Scalar(1.0f));
  image.at<float>(0, 0) = 5.0f;
  const cv::Mat out = radialFlatten(image, {2.0f, 2.0f}, cv::Mat(), 125.0f);

  const double f = 1.0 / std::sqrt(2.0);
  const double lastBinWeight = 1.0 + 4.0 * (1.0 - f) + 11.0;
  const double lastBin = (lastBinWeight - 1.0 + 5.0) / lastBinWeight;  // one pixel is 5
  const double atDistanceOne = (lastBin - 1.0) * f + 1.0;              // between bin 0 (= 1) and 1
  EXPECT_NEAR(out.at<float>(0, 0), 5.0 * 125.0 / lastBin, 1e-3);
  EXPECT_NEAR(out.at<float>(2, 0), 125.0 / lastBin, 1e-3) << "distance 2, past bin n-1";
  EXPECT_NEAR(out.at<float>(2, 3), 125.0 / atDistanceOne, 1e-3) << "distance 1, interpolated";
  EXPECT_NEAR(out.at<float>(2, 2), 125.0, 1e-3) << "distance 0 reads bin 0";
}

// Straightforward per-pixel version of the two passes, written from the
// binning rules alone; the library's row-wise vector version must match it bit
// for bit.
cv::Mat referenceFlatten(const cv::Mat& image, cv::Point2f c, const cv::Mat& weights,
                         float target) {
  auto distance = [&](float x, float y) {
    const double dx = double(x - c.x), dy = double(y - c.y);
    return std::sqrt(dx * dx + dy * dy);
  };
  const float rows = float(image.rows), cols = float(image.cols);
  double far = -1.0;
  for (const cv::Point2f p : {cv::Point2f(0, 0), {0, rows}, {cols, rows}, {cols, 0}}) {
    far = std::max(far, distance(p.x, p.y));
  }
  const float D = float(far);
  const int n = int(std::floor(D));
  const float w = D / float(n);
  std::vector<float> sum(n, 0.0f), weight(n, 0.0f);
  auto bin = [&](float d) {
    const float t = d / w;
    return t < float(n - 1) ? int(t) : n - 1;
  };
  for (int y = 0; y < image.rows; ++y) {
    for (int x = 0; x < image.cols; ++x) {
      const float q = weights.empty() ? 1.0f : weights.at<float>(y, x);
      const float v = q * image.at<float>(y, x);
      const float d = float(distance(float(x), float(y)));
      const int b = bin(d);
      if (b < n - 1) {
        const float f = (d - float(b) * w) / w;
        sum[b] += f * v;
        sum[b + 1] += (1.0f - f) * v;
        weight[b] += f * q;
        weight[b + 1] += (1.0f - f) * q;
      } else {
        sum[n - 1] += v;
        weight[n - 1] += q;
      }
    }
  }
  for (int k = 0; k < n; ++k) {
    if (weight[k] != 0.0f)
      sum[k] /= weight[k];
  }
  cv::Mat out = cv::Mat::zeros(image.size(), CV_32FC1);
  for (int y = 0; y < image.rows; ++y) {
    for (int x = 0; x < image.cols; ++x) {
      const float d = float(distance(float(x), float(y)));
      const int b = bin(d);
      float p = sum[n - 1];
      if (b < n - 1) {
        const float f = (d - float(b) * w) / w;
        p = (sum[b + 1] - sum[b]) * f + sum[b];
      }
      if (p != 0.0f)
        out.at<float>(y, x) = (image.at<float>(y, x) * target) / p;
    }
  }
  return out;
}

// Random values and 0/1 weights (as the normalisation passes them), centres on
// a pixel corner, a half pixel and off the middle, widths that leave vector tails.
TEST(RadialFlatten, MatchesTheReferenceBitForBit) {
  struct Case {
    cv::Size size;
    cv::Point2f centre;
    bool weighted;
  };
  const Case cases[] = {{{348, 348}, {174.0f, 174.0f}, true},
                        {{417, 401}, {208.5f, 200.5f}, true},
                        {{416, 332}, {100.25f, 250.0f}, false},
                        {{7, 5}, {3.5f, 2.5f}, true},
                        {{1, 9}, {0.5f, 4.5f}, false}};
  cv::RNG rng(42);
  for (const Case& c : cases) {
    cv::Mat image(c.size, CV_32FC1);
    rng.fill(image, cv::RNG::UNIFORM, -40.0f, 300.0f);
    cv::Mat weights;
    if (c.weighted) {
      cv::Mat bytes(c.size, CV_8UC1);
      rng.fill(bytes, cv::RNG::UNIFORM, 0, 2);
      bytes.convertTo(weights, CV_32F);
    }
    const cv::Mat got = radialFlatten(image, c.centre, weights, 125.0f);
    const cv::Mat want = referenceFlatten(image, c.centre, weights, 125.0f);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_EQ(std::memcmp(got.data, want.data, got.total() * sizeof(float)), 0) << c.size;
  }
}

TEST(RadialFlatten, PixelsWithZeroProfileStayZero) {
  cv::Mat image(6, 6, CV_32FC1, cv::Scalar(0.0f));
  const cv::Mat out = radialFlatten(image, middleOf(image), cv::Mat(), 125.0f);
  EXPECT_EQ(cv::countNonZero(out), 0);
}

// Shapes and centres with no usable bins, or bins reached only by the last
// index: the result never reads or writes outside its buffers.
TEST(RadialFlatten, DegenerateGeometryGivesZerosOrFiniteValues) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    cv::Size size;
    cv::Point2f centre;
    bool allZero;
    const char* why;
  };
  const Case cases[] = {
      {{1, 1}, {0.5f, 0.5f}, true, "D below one pixel: no bins"},
      {{8, 8}, {nan, 4.0f}, true, "NaN centre"},
      {{8, 8}, {1e9f, 4.0f}, true, "centre far off: bins out of proportion"},
      {{2, 1}, {1.0f, 0.5f}, false, "one bin"},
      {{1, 3}, {0.5f, 1.5f}, false, "one bin, tall"},
      {{8, 8}, {-3.0f, 11.0f}, false, "centre just outside"},
  };
  for (const Case& c : cases) {
    const cv::Mat image(c.size, CV_32FC1, cv::Scalar(9.0f));
    const cv::Mat out = radialFlatten(image, c.centre, cv::Mat(), 125.0f);
    ASSERT_EQ(out.size(), c.size) << c.why;
    if (c.allZero) {
      EXPECT_EQ(cv::countNonZero(out), 0) << c.why;
    } else {
      EXPECT_TRUE(cv::checkRange(out)) << c.why;
    }
  }
}

TEST(RadialFlatten, InputsOutsideTheContractGiveEmpty) {
  const cv::Mat image(5, 5, CV_32FC1, cv::Scalar(1.0f));
  const cv::Point2f centre(2.5f, 2.5f);
  EXPECT_TRUE(radialFlatten(cv::Mat(), centre, cv::Mat(), 125.0f).empty());
  EXPECT_TRUE(radialFlatten(cv::Mat(5, 5, CV_8UC1), centre, cv::Mat(), 125.0f).empty());
  EXPECT_TRUE(radialFlatten(image, centre, cv::Mat(4, 5, CV_32FC1), 125.0f).empty());
  EXPECT_TRUE(radialFlatten(image, centre, cv::Mat(5, 5, CV_8UC1), 125.0f).empty());
}

}  // namespace
}  // namespace hubvalve
