// ValveLocator::locateValveAndBar on a synthetic 1000 x 1000 image: circle
// choice, markers, strip geometry, templates, offsets and every refusal.
#include "locator/valve_locator.h"

#include <gtest/gtest.h>
#include <QStringList>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>

#include "locator/valve_geometry.h"
#include "polar/trig_table_cache.h"
#include "tests/support/log_capture.h"

namespace hubvalve {
namespace {

using hubvalve_test::LogCapture;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

uchar patternAt(int x, int y) {
  return static_cast<uchar>((x * 7 + y * 13) % 251);
}

RoiShape circleShape(float x, float y, float r) {
  RoiShape s;
  s.shapeType = kRoiShapeCircle;
  s.params = {x, y, r};
  return s;
}

HV_DETECTOR_ROI_DATA regionsOf(std::initializer_list<QList<RoiShape>> regions) {
  HV_DETECTOR_ROI_DATA roi;
  for (const QList<RoiShape>& r : regions) {
    roi.regions.append(r);
  }
  return roi;
}

HV_DETECTOR_ROI_DATA oneCircle(float x, float y, float r) {
  return regionsOf({{circleShape(x, y, r)}});
}

// Result fields preset to values the driver never produces, to see what it wrote.
ValveSearchResult sentinelResult() {
  ValveSearchResult r;
  r.valveDis = -1.f;
  r.valveWidth = -1.f;
  r.valveOffset = -1;
  r.withinOffset = -1;
  r.baseImage = cv::Mat(1, 1, CV_32FC1, cv::Scalar(3));
  r.weightMat = cv::Mat(1, 1, CV_32FC1, cv::Scalar(4));
  r.background = cv::Mat(1, 1, CV_8UC1, cv::Scalar(5));
  return r;
}

// Hub (500, 500); valve (600, 500) radius 10.4: distance 100, ring 60..140
// (81 strip rows); spoke (500, 400) radius 15, straight above: column 900.
struct Scene {
  Scene() : gray(1000, 1000, CV_8UC1), result(sentinelResult()) {
    for (int y = 0; y < gray.rows; ++y) {
      for (int x = 0; x < gray.cols; ++x) {
        gray.at<uchar>(y, x) = patternAt(x, y);
      }
    }
    cv::cvtColor(gray, display, cv::COLOR_GRAY2BGR);
    input.center = {500.f, 500.f};
    input.ROI = oneCircle(600.f, 500.f, 10.4f);
    input.barROI = oneCircle(500.f, 400.f, 15.f);
    input.barNum = 5;
  }
  bool locate() { return ValveLocator().locateValveAndBar(gray, input, result, display); }
  bool displayUntouched() const {
    cv::Mat fresh;
    cv::cvtColor(gray, fresh, cv::COLOR_GRAY2BGR);
    return cv::norm(fresh, display, cv::NORM_INF) == 0.0;
  }
  bool resultUntouched() const {
    return result.valveDis == -1.f && result.valveWidth == -1.f && result.valveOffset == -1 &&
           result.withinOffset == -1 && result.valveTemplate.empty() &&
           result.barTemplate.empty() && result.baseImage.cols == 1 && result.weightMat.cols == 1 &&
           result.background.cols == 1;
  }

  cv::Mat gray;
  cv::Mat display;
  ValveSearchInput input;
  ValveSearchResult result;
};

// The pixel the unwrap samples for strip (row, column) of a ring with outer
// radius `outer` about (500, 500), by the float formulas of the sampler.
uchar expectedStripPixel(int row, int column, int outer) {
  const double* cosTable = TrigTableCache::cosTable(3600);
  const double* sinTable = TrigTableCache::sinTable(3600);
  const float r = static_cast<float>(outer - row);
  const int x = static_cast<int>(static_cast<float>(cosTable[column]) * r + 500.f);
  const int y = static_cast<int>(500.f - static_cast<float>(sinTable[column]) * r);
  return (x >= 0 && x < 1000 && y >= 0 && y < 1000) ? patternAt(x, y) : 0;
}

TEST(ValveRing, HalfWidthIsHalvedInIntegers) {
  const struct {
    float radius;
    int inner;
    int outer;
    const char* why;
  } cases[] = {
      {10.4f, 60, 140, "trunc(2 * 10.4 + 60) = 80, half 40: 60 .. 140, 81 rows"},
      {10.6f, 60, 140, "trunc(81.2) = 81, half 40 in integers; 40.5 would give inner 59"},
  };
  for (const auto& c : cases) {
    Circle valve;
    valve.centre = {600.f, 500.f};
    valve.radius = c.radius;
    const Ring ring = valveRing({500.f, 500.f}, valve);
    EXPECT_EQ(ring.distance, 100.f) << c.why;
    EXPECT_EQ(ring.innerRadius, c.inner) << c.why;
    EXPECT_EQ(ring.outerRadius, c.outer) << c.why;
  }
}

TEST(LocateValveAndBar, ValveModeExample) {
  Scene s;
  LogCapture log;
  ASSERT_TRUE(s.locate());
  EXPECT_EQ(s.result.valveDis, 100.f);
  EXPECT_EQ(s.result.valveWidth, 10.4f);
  EXPECT_EQ(s.result.valveOffset, 0);
  // Spoke at column 900.0, valve at 0: delta -900 is beyond one period (720),
  // so no fold: -900 wraps to 2700.
  EXPECT_EQ(s.result.withinOffset, 2700);
  EXPECT_EQ(log.texts(QtWarningMsg), QStringList("outPut param flagCircle : 0"));

  // The valve crop (-10, 30, 20, 20) wraps across the seam: columns 3590..3599, then 0..9.
  const cv::Mat& valve = s.result.valveTemplate;
  ASSERT_EQ(valve.size(), cv::Size(20, 20));
  ASSERT_EQ(valve.type(), CV_8UC1);
  for (int i = 0; i < 20; ++i) {
    for (int j = 0; j < 20; ++j) {
      ASSERT_EQ(valve.at<uchar>(i, j), expectedStripPixel(30 + i, (3590 + j) % 3600, 140))
          << "template row " << i << " column " << j;
    }
  }
  // Spoke crop (885, 30, 30, 20): the spoke's diameter wide, the valve's high.
  const cv::Mat& bar = s.result.barTemplate;
  ASSERT_EQ(bar.size(), cv::Size(30, 20));
  EXPECT_EQ(bar.at<uchar>(7, 11), expectedStripPixel(37, 896, 140));
  // ifClasify 0: the branch's images are emptied, the background kept.
  EXPECT_TRUE(s.result.baseImage.empty());
  EXPECT_TRUE(s.result.weightMat.empty());
  EXPECT_EQ(s.result.background.cols, 1);
}

TEST(LocateValveAndBar, ValveStraightAboveIsColumn900) {
  Scene s;
  s.input.ROI = oneCircle(500.f, 380.f, 8.f);
  ASSERT_TRUE(s.locate());
  EXPECT_EQ(s.result.valveOffset, 900);
  EXPECT_EQ(s.result.valveDis, 120.f);
}

// The hub centre is rounded to the nearest pixel (ties to even) before any
// angle is taken: the valve straight above (500, 500) lies at column 900, and
// seen from (501, 500) at atan2(120, -1) = 90.477 degrees, column 904.
TEST(LocateValveAndBar, FractionalHubCentreIsRoundedToTheNearestPixel) {
  const struct {
    cv::Point2f hub;
    int valveOffset;
    const char* why;
  } cases[] = {
      {{500.6f, 499.6f}, 904, "rounds to (501, 500); truncation would give (500, 499)"},
      {{500.5f, 499.5f}, 900, "ties to even: (500, 500)"},
  };
  for (const auto& c : cases) {
    Scene s;
    s.input.center = c.hub;
    s.input.ROI = oneCircle(500.f, 380.f, 8.f);
    ASSERT_TRUE(s.locate()) << c.why;
    EXPECT_EQ(s.result.valveOffset, c.valveOffset) << c.why;
  }
}

TEST(LocateValveAndBar, SpokeOnlyMode) {
  Scene s;
  s.input.flagCircle = 2;
  s.input.barNum = 0;  // not looked at in this mode
  LogCapture log;
  ASSERT_TRUE(s.locate());
  EXPECT_EQ(s.result.valveOffset, 900);  // the spoke's column
  EXPECT_TRUE(s.result.valveTemplate.empty());
  EXPECT_EQ(s.result.barTemplate.size(), cv::Size(30, 20));
  EXPECT_EQ(s.result.withinOffset, 0);
  EXPECT_EQ(s.result.valveDis, 100.f);
  EXPECT_EQ(log.texts(QtWarningMsg), QStringList("outPut param flagCircle : 2"));
}

TEST(LocateValveAndBar, BarNumBelowOneStopsValveModeHalfWay) {
  Scene s;
  s.input.barNum = 0;
  LogCapture log;
  EXPECT_FALSE(s.locate());
  EXPECT_TRUE(log.has(QtWarningMsg, "barNum cannot be negative or ZERO"));
  EXPECT_EQ(s.result.valveOffset, 0);
  EXPECT_EQ(s.result.valveTemplate.size(), cv::Size(20, 20));
  EXPECT_EQ(s.result.barTemplate.size(), cv::Size(30, 20));
  EXPECT_EQ(s.result.withinOffset, -1);
  EXPECT_EQ(s.result.valveDis, -1.f);
  EXPECT_EQ(s.result.valveWidth, -1.f);
  EXPECT_FALSE(s.displayUntouched());  // the markers are drawn by then
}

struct Selection {
  const char* label;
  HV_DETECTOR_ROI_DATA roi;
  float valveWidth;
  float valveDis;
};

TEST(LocateValveAndBar, ValveCircleChoice) {
  RoiShape notACircle = circleShape(700.f, 500.f, 3.f);
  notACircle.shapeType = 2;
  RoiShape twoParams = circleShape(700.f, 500.f, 3.f);
  twoParams.params.removeLast();
  const Selection cases[] = {
      {"smallest wins", regionsOf({{circleShape(600, 500, 12)}, {circleShape(700, 500, 8)}}), 8.f,
       200.f},
      {"first of equals", regionsOf({{circleShape(600, 500, 8)}, {circleShape(700, 500, 8)}}), 8.f,
       100.f},
      {"only first shapes count",
       regionsOf({{notACircle, circleShape(700, 500, 3)}, {circleShape(600, 500, 10)}}), 10.f,
       100.f},
      {"two params are no circle", regionsOf({{twoParams}, {circleShape(600, 500, 10)}}), 10.f,
       100.f},
      {"empty region skipped", regionsOf({{}, {circleShape(600, 500, 10)}}), 10.f, 100.f},
      {"negative radius counts by size", oneCircle(600, 500, -10.4f), 10.4f, 100.f},
  };
  for (const Selection& c : cases) {
    Scene s;
    s.input.ROI = c.roi;
    ASSERT_TRUE(s.locate()) << c.label;
    EXPECT_EQ(s.result.valveWidth, c.valveWidth) << c.label;
    EXPECT_EQ(s.result.valveDis, c.valveDis) << c.label;
  }
}

TEST(LocateValveAndBar, SpokeIsTheFirstUsableRegion) {
  RoiShape notACircle = circleShape(400.f, 500.f, 40.f);
  notACircle.shapeType = 3;
  Scene s;
  s.input.barROI =
      regionsOf({{notACircle}, {circleShape(500, 400, 15)}, {circleShape(400, 500, 5)}});
  ASSERT_TRUE(s.locate());
  EXPECT_EQ(s.result.barTemplate.size(), cv::Size(30, 20));
}

TEST(LocateValveAndBar, NoSpokeRegionMeasuresAgainstTheOrigin) {
  Scene s;
  s.input.barROI = HV_DETECTOR_ROI_DATA();
  ASSERT_TRUE(s.locate());
  EXPECT_TRUE(s.result.barTemplate.empty());  // zero width
  // The origin lies at 135 degrees from the hub: column 1350. Valve at 0:
  // delta -1350, no fold, wraps to 2250.
  EXPECT_EQ(s.result.withinOffset, 2250);
  // Marker dot at the image origin.
  EXPECT_EQ(s.display.at<cv::Vec3b>(0, 2), cv::Vec3b(255, 0, 0));
}

TEST(LocateValveAndBar, TwoEmptyRegionListsStopAtOnce) {
  Scene s;
  s.input.ROI = HV_DETECTOR_ROI_DATA();
  s.input.barROI = HV_DETECTOR_ROI_DATA();
  LogCapture log;
  EXPECT_FALSE(s.locate());
  EXPECT_TRUE(log.entries.isEmpty());
  EXPECT_TRUE(s.displayUntouched());
  EXPECT_TRUE(s.resultUntouched());
}

// Inputs the driver refuses before drawing or writing anything.
struct Refusal {
  const char* label;
  void (*prepare)(Scene&);
  const char* cause;
};

const Refusal kRefusals[] = {
    {"NoValveRegion", [](Scene& s) { s.input.ROI = HV_DETECTOR_ROI_DATA(); },
     "no usable valve circle in ROI"},
    {"ValveRegionWithoutCircle",
     [](Scene& s) {
       RoiShape other = circleShape(600, 500, 10);
       other.shapeType = 2;
       s.input.ROI = regionsOf({{other}});
     },
     "no usable valve circle in ROI"},
    {"NaNValveRadius", [](Scene& s) { s.input.ROI = oneCircle(600, 500, kNaN); },
     "no usable valve circle in ROI"},
    {"InfiniteValveRadius", [](Scene& s) { s.input.ROI = oneCircle(600, 500, kInf); },
     "no usable valve circle in ROI"},
    // Circles of 1e13 pixels and more are not taken at all, so not "too large".
    {"ValveRadiusAtTheBound", [](Scene& s) { s.input.ROI = oneCircle(600, 500, 1e13f); },
     "no usable valve circle in ROI"},
    {"NaNHubCentre", [](Scene& s) { s.input.center.x = kNaN; }, "hub centre is not finite"},
    {"InfiniteHubCentre", [](Scene& s) { s.input.center.y = -kInf; }, "hub centre is not finite"},
    {"NaNValveCentre", [](Scene& s) { s.input.ROI = oneCircle(kNaN, 500, 10); },
     "valve circle is not finite"},
    {"NaNSpokeRadius", [](Scene& s) { s.input.barROI = oneCircle(500, 400, kNaN); },
     "spoke circle is not finite"},
    {"InfiniteSpokeCentre", [](Scene& s) { s.input.barROI = oneCircle(500, kInf, 15); },
     "spoke circle is not finite"},
    {"FarHubCentre",
     [](Scene& s) {
       s.input.center = {3e9f, 500.f};
     },
     "hub centre lies too far outside the image"},
    {"FarValveCentre", [](Scene& s) { s.input.ROI = oneCircle(-2001, 500, 10); },
     "valve centre lies too far outside the image"},
    {"FarSpokeCentre", [](Scene& s) { s.input.barROI = oneCircle(500, 1e12f, 15); },
     "spoke centre lies too far outside the image"},
    // Two billion strip rows would be asked for.
    {"HugeValveRadius", [](Scene& s) { s.input.ROI = oneCircle(600, 500, 1e9f); },
     "valve circle too large for the image"},
    {"SpokeWiderThanATurn", [](Scene& s) { s.input.barROI = oneCircle(500, 400, 1800.5f); },
     "spoke circle too large for the strip"},
    // Distance 2400 + half-width 40 exceeds cols + rows = 2000.
    {"RingBeyondTheImage", [](Scene& s) { s.input.ROI = oneCircle(2900, 500, 10); },
     "valve ring does not fit the image"},
    {"NoAngularSamples", [](Scene& s) { s.input.angleNum = 0; }, "angleNum out of range 1..3600"},
    {"ColourWorkingImage", [](Scene& s) { cv::cvtColor(s.gray, s.gray, cv::COLOR_GRAY2BGR); },
     "working image is not an 8-bit single-channel image"},
    {"DisplayOfAnotherSize", [](Scene& s) { s.display = cv::Mat(10, 10, CV_8UC3); },
     "display image is not an 8-bit BGR image of the working image's size"},
};

void PrintTo(const Refusal& r, std::ostream* os) {
  *os << r.label;
}

class Refused : public ::testing::TestWithParam<Refusal> {};

TEST_P(Refused, WarnsAndTouchesNothing) {
  Scene s;
  GetParam().prepare(s);
  const cv::Mat displayBefore = s.display.clone();
  LogCapture log;
  EXPECT_FALSE(s.locate());
  EXPECT_EQ(log.texts(QtWarningMsg),
            QStringList(QStringLiteral("locateValveAndBar : ") + GetParam().cause));
  EXPECT_EQ(cv::norm(displayBefore, s.display, cv::NORM_INF), 0.0);
  EXPECT_TRUE(s.resultUntouched());
}

INSTANTIATE_TEST_SUITE_P(Table, Refused, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& param) {
                           return std::string(param.param.label);
                         });

TEST(LocateValveAndBar, LargestAcceptedGeometryStillRuns) {
  {
    Scene s;
    // Distance 1900 + half-width 40 = 1940 <= 2000; diameter 3600 is one full turn.
    s.input.ROI = oneCircle(2400, 500, 10);
    s.input.barROI = oneCircle(500, 400, 1800.f);
    ASSERT_TRUE(s.locate());
    EXPECT_EQ(s.result.barTemplate.cols, 3600);
  }
  {
    // Distance 100 + half-width 1830 = 1930 <= 2000: the ring fits, but a
    // template 3601 columns wide is more than one turn and comes out empty.
    Scene s;
    s.input.ROI = oneCircle(600, 500, 1800.5f);
    ASSERT_TRUE(s.locate());
    EXPECT_TRUE(s.result.valveTemplate.empty());
    EXPECT_EQ(s.result.barTemplate.rows, 3601);
    EXPECT_EQ(s.result.valveWidth, 1800.5f);
  }
}

TEST(LocateValveAndBar, BackgroundBranchHandover) {
  {
    // No background loaded: the branch fails and the images stay as they were.
    Scene s;
    s.input.ifClasify = 1;
    s.result.background = cv::Mat();
    LogCapture log;
    EXPECT_FALSE(s.locate());
    EXPECT_EQ(s.result.baseImage.cols, 1);
    EXPECT_EQ(s.result.weightMat.cols, 1);
    EXPECT_EQ(s.result.valveDis, 100.f);           // measurements come first
    EXPECT_EQ(log.texts(QtWarningMsg).size(), 1);  // only the mode message
  }
  {
    // One warp per spoke: more spokes than strip columns are refused.
    Scene s;
    s.input.ifClasify = 1;
    s.input.barNum = 3601;
    LogCapture log;
    EXPECT_FALSE(s.locate());
    EXPECT_TRUE(log.has(QtWarningMsg, "barNum too large for the background branch : 3601"));
    EXPECT_EQ(s.result.valveDis, 100.f);
    EXPECT_EQ(s.result.background.cols, 1);
  }
}

TEST(LocateValveAndBar, SpokeOnlyWithoutSpokeCountKeepsTheWholeRing) {
  // A bright wheel disc on a flat station background.
  Scene s;
  s.gray.setTo(cv::Scalar(40));
  cv::circle(s.gray, {500, 500}, 420, cv::Scalar(200), cv::FILLED);
  cv::cvtColor(s.gray, s.display, cv::COLOR_GRAY2BGR);
  const cv::Mat loaded(1000, 1000, CV_8UC1, cv::Scalar(40));
  s.result.background = loaded;
  s.input.flagCircle = 1;
  s.input.barNum = 0;  // folds nothing: every ring pixel keeps its 255
  s.input.ifClasify = 1;
  ASSERT_TRUE(s.locate());
  ASSERT_EQ(s.result.weightMat.type(), CV_32FC1);
  double lowest = 0.0;
  double highest = 0.0;
  cv::minMaxIdx(s.result.weightMat, &lowest, &highest);
  EXPECT_EQ(highest, 255.0);
  // 255 on the ring, 0 elsewhere: nothing was folded away.
  const cv::Mat& weight = s.result.weightMat;
  EXPECT_EQ(cv::countNonZero(weight == 255.0), cv::countNonZero(weight));
  EXPECT_EQ(s.result.baseImage.type(), CV_32FC1);
  // The branch hands back its own one-channel copy of the background.
  EXPECT_NE(s.result.background.data, loaded.data);
  EXPECT_EQ(s.result.background.at<uchar>(0, 0), 40);
}

}  // namespace
}  // namespace hubvalve
