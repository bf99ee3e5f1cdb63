#include "polar/polar_sampling.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "polar/trig_table_cache.h"

namespace hubvalve {
namespace {

// ---------------------------------------------------------------------------
// Straightforward per-sample versions, written from the sampling rules alone.
// The library's vectorised unwrap and band-limited ray walk must match them bit
// for bit. Truncation is done in the real domain so no cast can overflow.

template <typename Real>
bool referenceIndex(Real v, int limit, int& index) {
  const Real t = std::trunc(v);
  if (!(t >= Real(0)) || !(t < Real(limit))) {
    return false;
  }
  index = static_cast<int>(t);
  return true;
}

cv::Mat referenceUnwrap(const cv::Mat& src, cv::Point c, int inner, int outer, int n) {
  EXPECT_TRUE(TrigTableCache::ensure(n));
  const double* cosTab = TrigTableCache::cosTable(n);
  const double* sinTab = TrigTableCache::sinTable(n);
  cv::Mat dst(outer - inner + 1, n, CV_8UC1);
  for (int i = 0; i < dst.rows; ++i) {
    const int r = outer - i;
    for (int k = 0; k < n; ++k) {
      const float fx = float(cosTab[k]) * float(r) + float(c.x);
      const float fy = float(c.y) - float(sinTab[k]) * float(r);
      int x = 0, y = 0;
      const bool inside = referenceIndex(fx, src.cols, x) && referenceIndex(fy, src.rows, y);
      dst.at<uchar>(i, k) = inside ? src.at<uchar>(y, x) : 0;
    }
  }
  return dst;
}

struct RayResult {
  std::vector<float> radii;  // NaN where the ray found nothing
  std::vector<cv::Point> hits;
};

RayResult referenceRays(const cv::Mat& mask, cv::Point c, int a, int b, int n, int direction) {
  EXPECT_TRUE(TrigTableCache::ensure(n));
  const double* cosTab = TrigTableCache::cosTable(n);
  const double* sinTab = TrigTableCache::sinTable(n);
  const long long lo = std::min(a, b), hi = std::max(a, b);
  RayResult res{std::vector<float>(n, NAN), {}};
  for (int i = 0; i < n; ++i) {
    for (long long step = 0; step <= hi - lo; ++step) {
      const long long r = direction == kRaysOutward ? lo + step : hi - step;
      const double x = double(r) * cosTab[i] + double(c.x);
      const double y = double(c.y) - double(r) * sinTab[i];
      int xi = 0, yi = 0;
      if (referenceIndex(x, mask.cols, xi) && referenceIndex(y, mask.rows, yi) &&
          mask.at<uchar>(yi, xi) == 255) {
        res.radii[i] = float(r);
        res.hits.emplace_back(xi, yi);
        break;
      }
    }
  }
  return res;
}

// Runs the library caster on a radii buffer pre-filled with NaN, so elements of
// rays without a hit compare equal to the reference's NaN-free slots only by
// position: both are NaN there.
RayResult libraryRays(const cv::Mat& mask, cv::Point c, int a, int b, int n, int direction) {
  cv::Mat radii(1, n, CV_32FC1, cv::Scalar(NAN));
  RayResult res;
  castRadialRays(mask, radii, res.hits, c, a, b, n, direction);
  EXPECT_EQ(radii.rows, 1);
  EXPECT_EQ(radii.cols, n);
  res.radii.assign(radii.ptr<float>(0), radii.ptr<float>(0) + n);
  return res;
}

void expectSameRays(const RayResult& got, const RayResult& want) {
  ASSERT_EQ(got.radii.size(), want.radii.size());
  for (size_t i = 0; i < want.radii.size(); ++i) {
    if (std::isnan(want.radii[i])) {
      EXPECT_TRUE(std::isnan(got.radii[i])) << "ray " << i << " should not have hit";
    } else {
      EXPECT_EQ(got.radii[i], want.radii[i]) << "ray " << i;
    }
  }
  EXPECT_EQ(got.hits, want.hits);
}

bool sameImage(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && (a.empty() || cv::norm(a, b) == 0.0);
}

// Random bytes 1..255, so a 0 in a strip always means "outside the image".
cv::Mat noiseImage(int rows, int cols, uint64 seed) {
  cv::Mat img(rows, cols, CV_8UC1);
  cv::RNG rng(seed);
  rng.fill(img, cv::RNG::UNIFORM, 1, 256);
  return img;
}

// ---------------------------------------------------------------------------
// polarUnwrap

struct UnwrapCase {
  const char* name;
  cv::Point centre;
  int inner;
  int outer;
  int samples;
};

void PrintTo(const UnwrapCase& c, std::ostream* os) {
  *os << c.name;
}

class UnwrapMatchesReference : public ::testing::TestWithParam<UnwrapCase> {};

// Sample counts that are not multiples of the vector width exercise the tail;
// centres off the image and negative radii exercise the bounds test.
const UnwrapCase kUnwrapCases[] = {
    {"PipelineRing", {320, 240}, 60, 140, 3600},
    {"RingLargerThanImage", {320, 240}, 0, 500, 3600},
    {"CentreAtOrigin", {0, 0}, 0, 40, 360},
    {"CentreAtFarCorner", {639, 479}, 3, 30, 361},
    {"CentreLeftOfImage", {-20, 100}, 10, 60, 7},
    {"CentreFarAway", {100000, -100000}, 0, 10, 13},
    {"HugeRadii", {320, 240}, INT_MAX - 3, INT_MAX, 3600},
    {"NegativeRadii", {320, 240}, -30, 5, 3600},
    {"OneSample", {320, 240}, 10, 12, 1},
    {"ThreeSamples", {320, 240}, 10, 12, 3},
    // The widest ring that needs no bounds test touches all four edges; one more
    // radius reaches row 480 and takes the bounds-tested walk.
    {"RingTouchingAllEdges", {320, 240}, 200, 239, 3600},
    {"RingOnePastTheEdge", {320, 240}, 200, 240, 3600},
    {"InsideRingOddSamples", {320, 240}, 0, 100, 3599},
};

TEST_P(UnwrapMatchesReference, BitExact) {
  const UnwrapCase& c = GetParam();
  const cv::Mat whole = noiseImage(500, 660, 7);
  // A region of interest: rows are not contiguous, so the row step matters.
  const cv::Mat src = whole(cv::Rect(10, 10, 640, 480));
  cv::Mat dst;
  polarUnwrap(src, dst, c.centre, c.inner, c.outer, c.samples);
  EXPECT_TRUE(sameImage(dst, referenceUnwrap(src, c.centre, c.inner, c.outer, c.samples)));
}

INSTANTIATE_TEST_SUITE_P(Rings, UnwrapMatchesReference, ::testing::ValuesIn(kUnwrapCases),
                         [](const ::testing::TestParamInfo<UnwrapCase>& p) {
                           return std::string(p.param.name);
                         });

// Sources beyond 32767 columns or row step take the general per-sample path.
TEST(PolarUnwrap, WideSourcesMatchReference) {
  const cv::Mat wide = noiseImage(40, 40000, 11);
  const cv::Mat narrowView = wide(cv::Rect(100, 0, 60, 40));  // step 40000, 60 columns
  const struct {
    const cv::Mat& src;
    cv::Point centre;
  } cases[] = {{wide, {20000, 20}}, {wide, {39990, 5}}, {narrowView, {30, 20}}};
  for (const auto& c : cases) {
    cv::Mat dst;
    polarUnwrap(c.src, dst, c.centre, 0, 25, 3600);
    EXPECT_TRUE(sameImage(dst, referenceUnwrap(c.src, c.centre, 0, 25, 3600))) << c.centre;
  }
}

// Rows of 4 KiB and more are walked ray by ray where rays run horizontally;
// radius counts that are not multiples of four exercise that walk's tail.
const UnwrapCase kWideRowCases[] = {
    {"PipelineRing", {2048, 300}, 214, 294, 3600}, {"SixRadii", {2048, 300}, 100, 105, 3600},
    {"OddSamples", {2048, 300}, 40, 90, 1001},     {"NegativeRadii", {2048, 300}, -30, 5, 3600},
    {"PastTheEdge", {2048, 300}, 250, 320, 3600},
};

class UnwrapWideRowsMatchesReference : public ::testing::TestWithParam<UnwrapCase> {};

TEST_P(UnwrapWideRowsMatchesReference, BitExact) {
  const UnwrapCase& c = GetParam();
  const cv::Mat src = noiseImage(600, 4096, 11);
  cv::Mat dst;
  polarUnwrap(src, dst, c.centre, c.inner, c.outer, c.samples);
  EXPECT_TRUE(sameImage(dst, referenceUnwrap(src, c.centre, c.inner, c.outer, c.samples)));
}

INSTANTIATE_TEST_SUITE_P(Rings, UnwrapWideRowsMatchesReference, ::testing::ValuesIn(kWideRowCases),
                         [](const ::testing::TestParamInfo<UnwrapCase>& p) {
                           return std::string(p.param.name);
                         });

// Pixel values that name their position, so a wrong pick cannot hide.
cv::Mat positionImage(int rows, int cols) {
  cv::Mat img(rows, cols, CV_8UC1);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      img.at<uchar>(y, x) = static_cast<uchar>(1 + (y * cols + x) % 255);
    }
  }
  return img;
}

TEST(PolarUnwrap, StripLayoutAndAxes) {
  const cv::Mat src = positionImage(200, 200);
  const cv::Point c(100, 90);
  cv::Mat strip;
  polarUnwrap(src, strip, c, 20, 50, 3600);
  ASSERT_EQ(strip.rows, 31);  // radii 50 down to 20
  ASSERT_EQ(strip.cols, 3600);
  ASSERT_EQ(strip.type(), CV_8UC1);
  // Row 0 is the outer radius; column 0 points right, 900 up, 1800 left, 2700
  // down. The axis table entries are tiny non-zero values that vanish in float.
  EXPECT_EQ(strip.at<uchar>(0, 0), src.at<uchar>(90, 150));
  EXPECT_EQ(strip.at<uchar>(0, 900), src.at<uchar>(40, 100));
  EXPECT_EQ(strip.at<uchar>(0, 1800), src.at<uchar>(90, 50));
  EXPECT_EQ(strip.at<uchar>(0, 2700), src.at<uchar>(140, 100));
  EXPECT_EQ(strip.at<uchar>(30, 0), src.at<uchar>(90, 120));
  EXPECT_EQ(strip.at<uchar>(30, 900), src.at<uchar>(70, 100));
}

TEST(PolarUnwrap, TruncationAtTheImageEdge) {
  const cv::Mat src = positionImage(20, 20);
  cv::Mat strip;
  // Eight samples, radius 1: the diagonals land at +-0.7071 from the centre.
  polarUnwrap(src, strip, cv::Point(0, 5), 1, 1, 8);
  ASSERT_EQ(strip.size(), cv::Size(8, 1));
  // 135 deg: x = -0.707 truncates to column 0 (inside), y = 4.29 -> row 4.
  EXPECT_EQ(strip.at<uchar>(0, 3), src.at<uchar>(4, 0));
  // 180 deg: x = -1.0 exactly is outside.
  EXPECT_EQ(strip.at<uchar>(0, 4), 0);
  // 225 deg: x = -0.707 -> column 0, y = 5.707 -> row 5.
  EXPECT_EQ(strip.at<uchar>(0, 5), src.at<uchar>(5, 0));

  polarUnwrap(src, strip, cv::Point(5, 0), 1, 1, 8);
  // 45 deg: y = -0.707 -> row 0 (inside), x = 5.707 -> column 5.
  EXPECT_EQ(strip.at<uchar>(0, 1), src.at<uchar>(0, 5));
  // 90 deg: y = -1.0 is outside.
  EXPECT_EQ(strip.at<uchar>(0, 2), 0);
}

TEST(PolarUnwrap, SingleCircleAndCentre) {
  const cv::Mat src = positionImage(50, 50);
  cv::Mat strip;
  polarUnwrap(src, strip, cv::Point(25, 25), 10, 10, 3600);
  EXPECT_EQ(strip.rows, 1);
  EXPECT_EQ(strip.at<uchar>(0, 0), src.at<uchar>(25, 35));

  // Radius 0 reads the centre pixel in every column.
  polarUnwrap(src, strip, cv::Point(25, 25), 0, 0, 3600);
  ASSERT_EQ(strip.size(), cv::Size(3600, 1));
  EXPECT_EQ(cv::countNonZero(strip != src.at<uchar>(25, 25)), 0);
}

TEST(PolarUnwrap, DegenerateShapes) {
  const cv::Mat src = positionImage(50, 50);
  cv::Mat strip(3, 3, CV_8UC1, cv::Scalar(9));

  polarUnwrap(src, strip, cv::Point(25, 25), 10, 9, 3600);  // outer == inner - 1
  EXPECT_EQ(strip.rows, 0);
  EXPECT_TRUE(strip.empty());

  strip.create(3, 3, CV_8UC1);
  polarUnwrap(src, strip, cv::Point(25, 25), 10, 3, 3600);  // negative row count
  EXPECT_TRUE(strip.empty());

  strip.create(3, 3, CV_8UC1);
  polarUnwrap(src, strip, cv::Point(25, 25), 0, 5, -3600);
  EXPECT_TRUE(strip.empty());

  polarUnwrap(src, strip, cv::Point(25, 25), 0, 5, 0);
  EXPECT_EQ(strip.rows, 6);
  EXPECT_EQ(strip.cols, 0);

  // No pixels to read: every sample is outside.
  polarUnwrap(cv::Mat(), strip, cv::Point(0, 0), 0, 5, 360);
  ASSERT_EQ(strip.size(), cv::Size(360, 6));
  EXPECT_EQ(cv::countNonZero(strip), 0);
}

TEST(PolarUnwrap, OutputBufferReuse) {
  const cv::Mat src = noiseImage(100, 100, 3);
  const cv::Mat want = referenceUnwrap(src, cv::Point(50, 50), 5, 40, 3600);

  // Right shape and type: same buffer. The ring lies inside the image and the
  // noise has no 0, so any element left from the 0 fill would show.
  cv::Mat strip(36, 3600, CV_8UC1, cv::Scalar(0));
  const uchar* before = strip.data;
  polarUnwrap(src, strip, cv::Point(50, 50), 5, 40, 3600);
  EXPECT_EQ(strip.data, before);
  EXPECT_TRUE(sameImage(strip, want));

  // Wrong type or shape: a new buffer (the old one is kept alive so its
  // address cannot be handed out again).
  for (const cv::Mat& old : {cv::Mat(36, 3600, CV_16UC1), cv::Mat(35, 3600, CV_8UC1)}) {
    cv::Mat out = old;
    polarUnwrap(src, out, cv::Point(50, 50), 5, 40, 3600);
    EXPECT_NE(out.data, old.data);
    EXPECT_TRUE(sameImage(out, want));
  }

  // The source itself as an output of the right shape: not written in place.
  cv::Mat same = noiseImage(36, 3600, 4);
  const cv::Mat wantSame = referenceUnwrap(same, cv::Point(1800, 18), 5, 40, 3600);
  polarUnwrap(same, same, cv::Point(1800, 18), 5, 40, 3600);
  EXPECT_TRUE(sameImage(same, wantSame));
}

// ---------------------------------------------------------------------------
// castRadialRays

// Pixels within `radius` of `centre` (Euclidean), so the disc's edge is exact.
cv::Mat discMask(int size, cv::Point centre, int radius) {
  cv::Mat mask(size, size, CV_8UC1, cv::Scalar(0));
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const int dx = x - centre.x, dy = y - centre.y;
      mask.at<uchar>(y, x) = dx * dx + dy * dy <= radius * radius ? 255 : 0;
    }
  }
  return mask;
}

TEST(CastRadialRays, InwardFindsDiscEdgeOutwardStopsAtStart) {
  const cv::Point c(100, 100);
  const cv::Mat mask = discMask(201, c, 60);

  const RayResult inward = libraryRays(mask, c, 0, 90, 360, kRaysInward);
  expectSameRays(inward, referenceRays(mask, c, 0, 90, 360, 1));
  ASSERT_EQ(inward.hits.size(), 360u);
  // Ray 0 is exact: (160, 100) is the disc's rightmost pixel.
  EXPECT_EQ(inward.radii[0], 60.0f);
  EXPECT_EQ(inward.hits[0], cv::Point(160, 100));
  // Truncation moves a position by under one pixel per axis, so every ray
  // stops less than sqrt(2) from the edge: radius 58 to 61.
  for (int i = 0; i < 360; ++i) {
    EXPECT_GE(inward.radii[i], 58.0f);
    EXPECT_LE(inward.radii[i], 61.0f);
  }

  // Walking outward from a radius inside the disc hits at once.
  for (int start : {0, 5}) {
    const RayResult outward = libraryRays(mask, c, start, 90, 360, kRaysOutward);
    ASSERT_EQ(outward.hits.size(), 360u);
    for (float r : outward.radii) {
      EXPECT_EQ(r, float(start));
    }
  }
  EXPECT_EQ(libraryRays(mask, c, 0, 90, 360, kRaysOutward).hits, std::vector<cv::Point>(360, c));
}

TEST(CastRadialRays, SwappedRadiiBehaveTheSame) {
  const cv::Point c(70, 60);
  const cv::Mat mask = discMask(150, cv::Point(80, 55), 30);
  for (int direction : {kRaysOutward, kRaysInward}) {
    expectSameRays(libraryRays(mask, c, 90, 10, 360, direction),
                   libraryRays(mask, c, 10, 90, 360, direction));
  }
}

TEST(CastRadialRays, OnlyExactly255Hits) {
  const cv::Point c(50, 50);
  cv::Mat mask(101, 101, CV_8UC1, cv::Scalar(0));
  cv::circle(mask, c, 40, cv::Scalar(254), cv::FILLED);
  cv::circle(mask, c, 30, cv::Scalar(1), cv::FILLED);
  mask.at<uchar>(50, 70) = 255;  // on ray 0 at radius 20
  const RayResult res = libraryRays(mask, c, 0, 45, 360, kRaysInward);
  // Neighbouring rays truncate onto the same pixel; nothing else may hit.
  ASSERT_FALSE(res.hits.empty());
  EXPECT_EQ(res.hits, std::vector<cv::Point>(res.hits.size(), cv::Point(70, 50)));
  EXPECT_EQ(res.radii[0], 20.0f);
}

TEST(CastRadialRays, MissedRaysShortenHitsAndKeepTheirRadii) {
  const cv::Point c(50, 50);
  cv::Mat mask(101, 101, CV_8UC1, cv::Scalar(0));
  mask(cv::Rect(0, 0, 101, 40)).setTo(255);  // upper band: only rays pointing up hit
  cv::Mat radii(1, 360, CV_32FC1, cv::Scalar(-7.0f));
  std::vector<cv::Point> hits(500, cv::Point(-1, -1));
  const size_t capacity = hits.capacity();
  castRadialRays(mask, radii, hits, c, 0, 70, 360, kRaysOutward);
  EXPECT_EQ(hits.capacity(), capacity);
  EXPECT_GT(hits.size(), 0u);
  EXPECT_LT(hits.size(), 180u);
  EXPECT_EQ(radii.at<float>(0, 270), -7.0f);  // straight down never reaches the band
  EXPECT_EQ(radii.at<float>(0, 90), 11.0f);   // straight up: y = 50 - 11 = 39
  EXPECT_EQ(cv::countNonZero(radii != -7.0f), static_cast<int>(hits.size()));
}

TEST(CastRadialRays, AxisEntriesMoveDoubleRayButNotFloatUnwrap) {
  // The table holds sin(180 deg) = 1.2e-16 and cos(270 deg) = -1.8e-16, not 0.
  // In double, 100 - 200 * 1.2e-16 rounds to just below 100 and truncates to
  // 99; in float the product vanishes against 100 and the unwrap stays on 100.
  struct Case {
    cv::Point centre;
    int ray;
    cv::Point doubleHit;
    cv::Point floatPixel;
  } cases[] = {
      {{250, 100}, 180, {50, 99}, {50, 100}},
      {{100, 0}, 270, {99, 200}, {100, 200}},
  };
  const cv::Mat image = positionImage(301, 301);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ray);
    cv::Mat mask(301, 301, CV_8UC1, cv::Scalar(0));
    mask.at<uchar>(c.doubleHit) = 255;
    mask.at<uchar>(c.floatPixel) = 255;
    const RayResult res = libraryRays(mask, c.centre, 200, 200, 360, kRaysInward);
    ASSERT_EQ(res.hits.size(), 1u);
    EXPECT_EQ(res.hits[0], c.doubleHit);
    EXPECT_EQ(res.radii[c.ray], 200.0f);

    cv::Mat strip;
    polarUnwrap(image, strip, c.centre, 200, 200, 360);
    EXPECT_EQ(strip.at<uchar>(0, c.ray), image.at<uchar>(c.floatPixel));
  }
}

TEST(CastRadialRays, MatchesReferenceOffCentreAndBeyondTheMask) {
  const cv::Mat mask = discMask(80, cv::Point(30, 45), 25);
  struct Case {
    cv::Point centre;
    int a, b;
  } cases[] = {
      {{40, 40}, 0, 100},
      {{-30, 20}, 0, 150},
      {{200, -100}, 100, 300},
      {{40, 40}, -60, 60},
  };
  for (const Case& c : cases) {
    for (int direction : {kRaysOutward, kRaysInward}) {
      SCOPED_TRACE(::testing::Message()
                   << c.centre << " " << c.a << ".." << c.b << " dir " << direction);
      expectSameRays(libraryRays(mask, c.centre, c.a, c.b, 360, direction),
                     referenceRays(mask, c.centre, c.a, c.b, 360, direction));
    }
  }
}

TEST(CastRadialRays, FullIntRadiusRangeEqualsReachableRange) {
  // Radii beyond the mask cannot hit, so walking all of int gives the result
  // of walking just past the mask's extent (and must finish).
  const cv::Mat mask = discMask(60, cv::Point(20, 35), 15);
  for (int direction : {kRaysOutward, kRaysInward}) {
    expectSameRays(libraryRays(mask, cv::Point(25, 25), INT_MIN, INT_MAX, 360, direction),
                   referenceRays(mask, cv::Point(25, 25), -100, 100, 360, direction));
  }
}

TEST(CastRadialRays, NothingCastForBadDirectionOrCount) {
  const cv::Point c(50, 50);
  const cv::Mat mask = discMask(101, c, 30);
  for (int direction : {-1, 2}) {
    cv::Mat radii(1, 360, CV_32FC1, cv::Scalar(-7.0f));
    std::vector<cv::Point> hits(3);
    castRadialRays(mask, radii, hits, c, 0, 40, 360, direction);
    EXPECT_TRUE(hits.empty());
    EXPECT_EQ(cv::countNonZero(radii != -7.0f), 0);
  }
  cv::Mat radii(1, 360, CV_32FC1);
  std::vector<cv::Point> hits(3);
  castRadialRays(mask, radii, hits, c, 0, 40, -360, kRaysInward);
  EXPECT_TRUE(hits.empty());
  EXPECT_TRUE(radii.empty());
  castRadialRays(cv::Mat(), radii, hits, c, 0, 40, 360, kRaysInward);
  EXPECT_TRUE(hits.empty());
  EXPECT_EQ(radii.size(), cv::Size(360, 1));
}

}  // namespace
}  // namespace hubvalve
