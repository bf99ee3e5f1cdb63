#include "background/foreground.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "background/foreground_steps.h"
#include "background/run_random.h"

namespace hubvalve {
namespace {

constexpr int kThresh = 25;

// A station background with a faint texture, and the same view with a wheel: a bright
// textured disc with five dark bolt holes, radius 0.24 of the width, at the image centre.
struct Scene {
  cv::Mat background;
  cv::Mat image;
  cv::Point2d centre;  // pixel-index coordinates of the drawn disc
  double radius;
};

Scene wheelScene(int cols, int rows) {
  Scene s;
  s.background.create(rows, cols, CV_8UC1);
  s.image.create(rows, cols, CV_8UC1);
  s.centre = cv::Point2d(cols / 2, rows / 2);
  s.radius = 0.24 * cols;
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      const uchar back = static_cast<uchar>(30 + (x * 3 + y * 5) % 20);
      const bool onWheel = std::hypot(x - s.centre.x, y - s.centre.y) <= s.radius;
      s.background.at<uchar>(y, x) = back;
      s.image.at<uchar>(y, x) = onWheel ? static_cast<uchar>(120 + (x * 7 + y * 11) % 100) : back;
    }
  }
  for (int k = 0; k < 5; ++k) {
    const double a = 2.0 * CV_PI * k / 5;
    const cv::Point hole(cvRound(s.centre.x + 0.5 * s.radius * std::cos(a)),
                         cvRound(s.centre.y + 0.5 * s.radius * std::sin(a)));
    cv::circle(s.image, hole, cvRound(0.08 * s.radius), cv::Scalar(35), cv::FILLED);
  }
  return s;
}

cv::Mat toWorkingWidth(const cv::Mat& image) {
  cv::Mat small;
  cv::resize(image, small, workingSize(image.size()), 0, 0, cv::INTER_LINEAR);
  return small;
}

TEST(WorkingSizeTest, ScalesToWorkingWidth) {
  const struct {
    cv::Size image;
    cv::Size working;
  } cases[] = {
      {{1000, 800}, {416, 332}},  // 332.8 rounds down
      {{416, 300}, {416, 300}},
      {{2448, 2048}, {416, 348}},  // 348.03
      {{10000, 20}, {416, 0}},     // flatter than 416:1
  };
  for (const auto& c : cases) {
    EXPECT_EQ(workingSize(c.image), c.working) << c.image;
  }
}

TEST(FindWheelCircleTest, FitsTheDrawnWheelWithinAPixel) {
  const Scene scene = wheelScene(1000, 800);
  const cv::Mat small = toWorkingWidth(scene.image);
  // resize maps pixel centres: x' = (x + 0.5) * scale - 0.5, with 416/1000 and 332/800.
  const double sx = 416.0 / 1000.0;
  const double sy = 332.0 / 800.0;
  const cv::Point2d expected((scene.centre.x + 0.5) * sx - 0.5, (scene.centre.y + 0.5) * sy - 0.5);
  for (unsigned seed : {1u, 2u, 3u}) {
    hubvalve::seedRunRandom(seed);
    float radius = 0.0f;
    cv::Point2f centre;
    ASSERT_TRUE(findWheelCircle(small, scene.background, kThresh, radius, centre)) << seed;
    EXPECT_NEAR(radius, scene.radius * (sx + sy) / 2.0, 1.0) << seed;
    EXPECT_NEAR(centre.x, expected.x, 1.0) << seed;
    EXPECT_NEAR(centre.y, expected.y, 1.0) << seed;
  }
}

TEST(FindWheelCircleTest, DifferenceMustExceedTheThreshold) {
  // Background 40 everywhere, wheel exactly thresh or thresh + 1 grey levels above it.
  const struct {
    int wheelValue;
    bool found;
  } cases[] = {{40 + kThresh, false}, {40 + kThresh + 1, true}};
  for (const auto& c : cases) {
    cv::Mat small(332, 416, CV_8UC1, cv::Scalar(40));
    cv::circle(small, cv::Point(208, 166), 100, cv::Scalar(c.wheelValue), cv::FILLED);
    const cv::Mat background(800, 1000, CV_8UC1, cv::Scalar(40));
    hubvalve::seedRunRandom(1);
    float radius = 0.0f;
    cv::Point2f centre;
    EXPECT_EQ(findWheelCircle(small, background, kThresh, radius, centre), c.found) << c.wheelValue;
  }
}

TEST(FindWheelCircleTest, TooFewRaysMeetTheBlob) {
  // A disc beside the ray centre catches only the rays of its small angular span.
  cv::Mat small(332, 416, CV_8UC1, cv::Scalar(0));
  cv::circle(small, cv::Point(380, 166), 20, cv::Scalar(200), cv::FILLED);
  hubvalve::seedRunRandom(1);
  float radius = -3.0f;
  cv::Point2f centre(-4.0f, -5.0f);
  EXPECT_FALSE(findWheelCircle(small, cv::Mat(small.size(), CV_8UC1, cv::Scalar(0)), kThresh,
                               radius, centre));
  EXPECT_EQ(radius, -3.0f);
  EXPECT_EQ(centre, cv::Point2f(-4.0f, -5.0f));
}

TEST(FindWheelCircleTest, RaysStartAtRadius208AroundTheWorkingCentre) {
  // Everything is brighter than the background, so each inward ray stops at its first
  // pixel inside the image: on the rays' own circle where it lies inside, on the top or
  // bottom row elsewhere. The fit recovers the ray centre (208, 332 / 2) and radius 208.
  const cv::Mat small(332, 416, CV_8UC1, cv::Scalar(200));
  const cv::Mat background(332, 416, CV_8UC1, cv::Scalar(0));
  for (unsigned seed : {1u, 2u, 3u}) {
    hubvalve::seedRunRandom(seed);
    float radius = 0.0f;
    cv::Point2f centre;
    ASSERT_TRUE(findWheelCircle(small, background, kThresh, radius, centre)) << seed;
    EXPECT_NEAR(radius, 208.0f, 1.0f) << seed;
    EXPECT_NEAR(centre.x, 208.0f, 1.0f) << seed;
    EXPECT_NEAR(centre.y, 166.0f, 1.0f) << seed;
  }
}

TEST(WheelBlobsTest, KeepsOnlyLargeOuterRegionsFilled) {
  // Rectangles survive the 7x7 closing unchanged, and so do missing corners. A w x h
  // rectangle's contour has 2(w + h) - 4 points; each cut corner saves one.
  cv::Mat small(332, 416, CV_8UC1, cv::Scalar(10));
  const struct {
    const char* name;
    cv::Rect box;
    int cutCorners;  // top-left, then bottom-right
    bool kept;
  } cases[] = {
      {"5x7: 20 contour points", {20, 20, 5, 7}, 0, true},
      {"5x7 less a corner: 19 points", {60, 20, 5, 7}, 1, false},
      {"5x8 less two corners: 20 points", {100, 20, 5, 8}, 2, true},
      {"5x5: 16 points", {140, 20, 5, 5}, 0, false},
      {"4 wide, 20 points", {180, 20, 4, 8}, 0, false},
      {"4 high, 20 points", {220, 20, 8, 4}, 0, false},
  };
  for (const auto& c : cases) {
    small(c.box).setTo(200);
    if (c.cutCorners >= 1) {
      small.at<uchar>(c.box.tl()) = 10;
    }
    if (c.cutCorners >= 2) {
      small.at<uchar>(c.box.br() - cv::Point(1, 1)) = 10;
    }
  }
  // A hollow square whose 14 x 14 hole is too wide to close: drawn back filled.
  const cv::Rect frame(300, 150, 20, 20);
  small(frame).setTo(200);
  small(cv::Rect(303, 153, 14, 14)).setTo(10);

  const cv::Mat blobs = wheelBlobs(small, cv::Mat(small.size(), CV_8UC1, cv::Scalar(10)), kThresh);
  ASSERT_EQ(blobs.size(), small.size());
  int expectedTotal = frame.area();
  for (const auto& c : cases) {
    const int area = c.box.area() - c.cutCorners;
    EXPECT_EQ(cv::countNonZero(blobs(c.box)), c.kept ? area : 0) << c.name;
    expectedTotal += c.kept ? area : 0;
  }
  EXPECT_EQ(cv::countNonZero(blobs(frame)), frame.area());
  EXPECT_EQ(cv::countNonZero(blobs), expectedTotal);
}

TEST(SubtractResizedTest, SaturatesAndScalesTheBackground) {
  cv::Mat a(4, 4, CV_8UC1);
  for (int i = 0; i < 16; ++i) {
    a.at<uchar>(i / 4, i % 4) = static_cast<uchar>(i * 10);
  }
  const cv::Mat expected =
      (cv::Mat_<uchar>(4, 4) << 0, 0, 0, 0, 5, 15, 25, 35, 45, 55, 65, 75, 85, 95, 105, 115);
  const cv::Mat sameSize(4, 4, CV_8UC1, cv::Scalar(35));
  const cv::Mat otherSize(9, 7, CV_8UC1, cv::Scalar(35));  // uniform: scaling keeps 35
  for (const cv::Mat& b : {sameSize, otherSize}) {
    const cv::Mat diff = subtractResized(a, b);
    ASSERT_EQ(diff.size(), a.size());
    EXPECT_EQ(cv::countNonZero(diff != expected), 0) << b.size();
  }
  EXPECT_TRUE(subtractResized(a, cv::Mat()).empty());
  EXPECT_TRUE(subtractResized(a, cv::Mat(4, 4, CV_16UC1, cv::Scalar(1))).empty());
}

// A working-width image whose pixels are never 0, so the disc outline is visible.
cv::Mat textured(int cols, int rows) {
  cv::Mat m(rows, cols, CV_8UC1);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      m.at<uchar>(y, x) = static_cast<uchar>(1 + (x + 3 * y) % 250);
    }
  }
  return m;
}

TEST(CropWheelDiscTest, CutsTheSquareAndDiscAroundTheCircle) {
  const cv::Mat small = textured(416, 332);
  const struct {
    const char* name;
    float radius;
    cv::Point2f centre;
    cv::Rect square;  // where the result lies in small
    int discRadius;
  } cases[] = {
      // r = 100.6, d = trunc(201.2) = 201, x0 = trunc(108.4) = 108, y0 = trunc(66.4) = 66.
      {"worked example", 99.6f, {208.0f, 166.0f}, {108, 66, 201, 201}, 100},
      // r = 50, x0 = -29: clipped to 71 columns; y0 = 251 + 100 reaches past row 332.
      {"clipped at two borders", 49.0f, {20.0f, 300.0f}, {0, 251, 71, 81}, 50},
      // x0 = trunc(-28.5) = -28 toward zero, not -29.
      {"negative start truncates toward zero", 49.0f, {20.5f, 166.0f}, {0, 117, 72, 100}, 50},
      // Larger than small: all of small, the clamped disc covering every pixel.
      {"far larger than the image", 1e8f, {208.0f, 166.0f}, {0, 0, 416, 332}, 100000000},
  };
  for (const auto& c : cases) {
    const cv::Mat out = cropWheelDisc(small, c.radius, c.centre);
    ASSERT_EQ(out.size(), c.square.size()) << c.name;
    ASSERT_EQ(out.type(), CV_8UC1) << c.name;
    const cv::Point mid(out.cols / 2, out.rows / 2);
    for (int y = 0; y < out.rows; ++y) {
      for (int x = 0; x < out.cols; ++x) {
        const double dx = x - mid.x;
        const double dy = y - mid.y;
        const bool inDisc = dx * dx + dy * dy <= double(c.discRadius) * c.discRadius;
        const uchar inSmall = small.at<uchar>(c.square.y + y, c.square.x + x);
        // cv::circle rasterises the edge; only pixels within half a pixel of it are skipped.
        const bool nearEdge = std::fabs(std::hypot(dx, dy) - c.discRadius) < 0.5;
        if (!nearEdge) {
          ASSERT_EQ(out.at<uchar>(y, x), inDisc ? inSmall : 0) << c.name << " at " << x << "," << y;
        }
      }
    }
  }
}

TEST(CropWheelDiscTest, RefusesCirclesWithoutAUsableSquare) {
  const cv::Mat small = textured(416, 332);
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    const char* name;
    float radius;
    cv::Point2f centre;
  } cases[] = {
      {"square outside", 10.0f, {-500.0f, -500.0f}},
      {"zero enlarged radius", -1.0f, {208.0f, 166.0f}},
      {"nan radius", nan, {208.0f, 166.0f}},
      {"infinite radius", inf, {208.0f, 166.0f}},
      {"radius beyond int", 3e9f, {208.0f, 166.0f}},
      {"nan centre", 50.0f, {nan, 166.0f}},
      {"centre beyond int", 50.0f, {208.0f, -4e9f}},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(cropWheelDisc(small, c.radius, c.centre).empty()) << c.name;
  }
}

TEST(ExtractForegroundTest, WheelDiscAtWorkingWidth) {
  const Scene scene = wheelScene(1000, 800);
  hubvalve::seedRunRandom(4);
  float radius = 0.0f;
  cv::Point2f centre;
  ASSERT_TRUE(
      findWheelCircle(toWorkingWidth(scene.image), scene.background, kThresh, radius, centre));
  hubvalve::seedRunRandom(4);
  const cv::Mat out = extractForeground(scene.image, scene.background, kThresh);
  // The same draws give the same circle: the result is that circle's disc of the scaled image.
  const cv::Mat expected = cropWheelDisc(toWorkingWidth(scene.image), radius, centre);
  ASSERT_EQ(out.size(), expected.size());
  EXPECT_EQ(cv::countNonZero(out != expected), 0);
  // About twice the wheel's scaled radius (99.7) plus the 1-pixel enlargement.
  EXPECT_NEAR(out.cols, 2 * (99.7 + 1.0), 2.0);
  EXPECT_EQ(out.rows, out.cols);
  EXPECT_EQ(out.at<uchar>(0, 0), 0);
}

TEST(ExtractForegroundTest, RefusedInputsGiveAnEmptyResult) {
  const Scene wide = wheelScene(500, 400);
  const Scene narrow = wheelScene(499, 400);
  const cv::Mat flat(10, 5000, CV_8UC1, cv::Scalar(200));
  cv::Mat color;
  cv::cvtColor(wide.image, color, cv::COLOR_GRAY2BGR);
  cv::Mat deep;
  wide.image.convertTo(deep, CV_16U);
  const struct {
    const char* name;
    cv::Mat image;
    cv::Mat background;
    bool empty;
  } cases[] = {
      {"500 columns", wide.image, wide.background, false},
      {"499 columns", narrow.image, narrow.background, true},
      {"no image", cv::Mat(), wide.background, true},
      {"no background", wide.image, cv::Mat(), true},
      {"colour image", color, wide.background, true},
      {"16-bit image", deep, wide.background, true},
      {"colour background", wide.image, color, true},
      {"scales to no rows", flat, cv::Mat(10, 5000, CV_8UC1, cv::Scalar(0)), true},
      {"nothing brighter than the background", wide.background, wide.background, true},
  };
  for (const auto& c : cases) {
    hubvalve::seedRunRandom(1);
    EXPECT_EQ(extractForeground(c.image, c.background, kThresh).empty(), c.empty) << c.name;
  }
}

}  // namespace
}  // namespace hubvalve
