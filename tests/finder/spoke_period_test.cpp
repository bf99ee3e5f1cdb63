// The spoke count and the centre it is read about, on faces drawn in code
// whose spokes fade round the wheel as gloss black and chrome faces do under
// lights that stay where they are.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <random>

#include "finder/teach/spoke_period.h"

namespace hubvalve {
namespace {

// How a spoke's level differs from its windows' at angle a (radians).
enum class SpokeContrast {
  kEven,    // 40 grey levels brighter all round
  kFading,  // brighter by 40 on one side, by 4 on the other
};

double contrastAt(SpokeContrast c, double a) {
  switch (c) {
    case SpokeContrast::kEven:
      return 40.0;
    case SpokeContrast::kFading:
      return 4.0 + 36.0 * 0.5 * (1.0 + std::cos(a - 0.5));
  }
  return 0.0;
}

// A face of `spokes` spokes (a third of their period wide) from 0.3 to 0.8 of
// `radius` about `centre`, a hub inside, a dark tyre ring outside, noise of a
// few grey levels on a 520 x 520 image.
cv::Mat face(int spokes, SpokeContrast contrast, cv::Point2d centre, double radius, uint32_t seed) {
  cv::Mat image(520, 520, CV_8UC1);
  std::mt19937 gen(seed);
  std::normal_distribution<double> noise(0.0, 2.0);
  const double period = 2.0 * CV_PI / spokes;
  for (int y = 0; y < image.rows; ++y) {
    for (int x = 0; x < image.cols; ++x) {
      const double dx = x - centre.x, dy = centre.y - y;
      const double r = std::hypot(dx, dy) / radius;
      const double a = std::atan2(dy, dx);
      double v = 150.0;  // the station
      if (r < 0.3) {
        v = 140.0;
      } else if (r < 0.8) {
        const double phase = std::fmod(a + 2.0 * CV_PI + 0.2, period) / period;
        v = 90.0 + (phase < 1.0 / 3.0 ? contrastAt(contrast, a) : 0.0);
      } else if (r < 1.0) {
        v = 30.0;  // the tyre
      }
      image.at<uchar>(y, x) = cv::saturate_cast<uchar>(v + noise(gen));
    }
  }
  return image;
}

struct PeriodCase {
  int spokes;
  SpokeContrast contrast;
  const char* why;
};

// The rings are read from a start 9 px off the spokes' centre (a rim circle
// seen about another point than the spokes under a perspective camera): read
// there, each spoke harmonic spreads onto its neighbours and no count fits.
TEST(SpokePeriod, CountsSpokesWhoseContrastChangesRoundTheWheelFromAStartOffTheirCentre) {
  const PeriodCase cases[] = {
      {5, SpokeContrast::kEven, "even contrast"},
      {18, SpokeContrast::kEven, "many narrow spokes"},
      {10, SpokeContrast::kFading, "contrast fading round the wheel"},
      {18, SpokeContrast::kFading, "many spokes, contrast fading"},
  };
  const cv::Point2d centre(262.3, 257.6);
  const double radius = 230.0;
  for (const PeriodCase& c : cases) {
    const cv::Mat image = face(c.spokes, c.contrast, centre, radius, 7u + c.spokes);
    const EdgeSignal signal(image, nullptr);
    const SpokePeriod found = findSpokePeriod(signal, centre + cv::Point2d(7.5, -5.5), radius);
    EXPECT_EQ(found.count, c.spokes) << c.why;
    EXPECT_LT(cv::norm(found.centre - centre), 2.0) << c.why;
  }
}

TEST(SpokePeriod, NoCountOnAFaceWithoutSpokesOrFromAStartOffTheImage) {
  cv::Mat plain(520, 520, CV_8UC1, cv::Scalar(90));
  cv::circle(plain, {260, 260}, 230, cv::Scalar(30), 40);
  const EdgeSignal signal(plain, nullptr);
  EXPECT_EQ(findSpokePeriod(signal, {260.0, 260.0}, 230.0).count, 0);
  const cv::Mat spoked = face(7, SpokeContrast::kEven, {260.0, 260.0}, 230.0, 3u);
  const EdgeSignal spokedSignal(spoked, nullptr);
  const SpokePeriod off = findSpokePeriod(spokedSignal, {-40.0, 260.0}, 230.0);
  EXPECT_EQ(off.count, 0);
  EXPECT_EQ(off.centre, cv::Point2d(-40.0, 260.0));
  EXPECT_EQ(findSpokePeriod(spokedSignal, {260.0, 260.0}, 4.0).count, 0);
  EXPECT_EQ(findSpokePeriod(spokedSignal, {260.0, std::nan("")}, 230.0).count, 0);
}

}  // namespace
}  // namespace hubvalve
