#include "background/circle_fit.h"
#include "background/run_random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace hubvalve {
namespace {

using Points = std::vector<cv::Point>;

// Integer points lying exactly on circles about the origin: 20 at radius 25, 36 at 65.
Points exactCircle(int radius, cv::Point centre) {
  Points out;
  for (int x = -radius; x <= radius; ++x) {
    for (int y = -radius; y <= radius; ++y) {
      if (x * x + y * y == radius * radius) {
        out.push_back(centre + cv::Point(x, y));
      }
    }
  }
  return out;
}

// Rounded points of a circle at `count` equally spaced angles.
Points roundedCircle(int count, double radius, cv::Point2d centre) {
  Points out;
  for (int k = 0; k < count; ++k) {
    const double a = 2.0 * CV_PI * k / count;
    out.emplace_back(cvRound(centre.x + radius * std::cos(a)),
                     cvRound(centre.y + radius * std::sin(a)));
  }
  return out;
}

TEST(FitCircleLeastSquaresTest, FitsKnownCircles) {
  const struct {
    const char* name;
    Points points;
    float radius;
    cv::Point2f centre;
    float tolerance;
  } cases[] = {
      {"three points", {{15, 10}, {10, 15}, {5, 10}}, 5.0f, {10.0f, 10.0f}, 1e-5f},
      {"exact integer circle", exactCircle(65, {300, 200}), 65.0f, {300.0f, 200.0f}, 1e-4f},
      {"rounded wheel outline", roundedCircle(360, 99.6, {208.0, 166.0}), 99.6f, {208, 166}, 0.05f},
      // x*y reaches 3.6e9 here, past int32; it must not wrap.
      {"far from the origin",
       {{60005, 60000}, {60000, 60005}, {59995, 60000}},
       5.0f,
       {60000.0f, 60000.0f},
       1e-2f},
  };
  for (const auto& c : cases) {
    float radius = 0.0f;
    cv::Point2f centre;
    ASSERT_TRUE(fitCircleLeastSquares(c.points, radius, centre)) << c.name;
    EXPECT_NEAR(radius, c.radius, c.tolerance) << c.name;
    EXPECT_NEAR(centre.x, c.centre.x, c.tolerance) << c.name;
    EXPECT_NEAR(centre.y, c.centre.y, c.tolerance) << c.name;
  }
}

TEST(FitCircleLeastSquaresTest, DegenerateSetsFailAndLeaveOutputs) {
  const struct {
    const char* name;
    Points points;
  } cases[] = {
      {"none", {}},
      {"two points", {{15, 10}, {10, 15}}},
      {"three coincident", {{4, 4}, {4, 4}, {4, 4}}},
      {"horizontal line", {{0, 5}, {10, 5}, {20, 5}}},
      {"vertical line", {{7, 0}, {7, 100}, {7, 3}, {7, 50}}},
      {"diagonal line", {{0, 0}, {100, 100}, {300, 300}, {7, 7}}},
      {"repeated points on a line", {{1, 2}, {1, 2}, {3, 8}, {2, 5}, {3, 8}}},
      {"line far out", {{-2000000000, 7}, {2000000000, 7}, {0, 7}}},
  };
  for (const auto& c : cases) {
    float radius = -7.0f;
    cv::Point2f centre(-1.0f, -2.0f);
    EXPECT_FALSE(fitCircleLeastSquares(c.points, radius, centre)) << c.name;
    EXPECT_EQ(radius, -7.0f) << c.name;
    EXPECT_EQ(centre, cv::Point2f(-1.0f, -2.0f)) << c.name;
  }
}

// How many rand() values were consumed since srand(seed): the position of the next value
// in the seeded sequence (searched up to a bound well above any test's use).
int drawsSince(unsigned seed) {
  const int next = hubvalve::runRandom().next();
  hubvalve::seedRunRandom(seed);
  for (int n = 0; n < 100000; ++n) {
    if (hubvalve::runRandom().next() == next) {
      return n;
    }
  }
  return -1;
}

// Which points randomSubset takes in each trial after srand(seed): one draw per point.
std::vector<std::vector<size_t>> replaySamples(unsigned seed, size_t count, float rate,
                                               int trials) {
  hubvalve::seedRunRandom(seed);
  std::vector<std::vector<size_t>> samples(trials);
  for (auto& sample : samples) {
    for (size_t i = 0; i < count; ++i) {
      if (static_cast<float>(hubvalve::runRandom().next() % 100) / 100.0f <= rate) {
        sample.push_back(i);
      }
    }
  }
  return samples;
}

TEST(RandomSubsetTest, OneDrawPerPointInOrder) {
  const Points points = roundedCircle(50, 20.0, {30.0, 30.0});
  for (float rate : {0.0f, 0.01f, 0.37f, 1.0f}) {
    const auto expected = replaySamples(11, points.size(), rate, 1).front();
    hubvalve::seedRunRandom(11);
    const Points sample = randomSubset(points, rate);
    ASSERT_EQ(sample.size(), expected.size()) << rate;
    for (size_t i = 0; i < sample.size(); ++i) {
      EXPECT_EQ(sample[i], points[expected[i]]) << rate;
    }
    EXPECT_EQ(drawsSince(11), static_cast<int>(points.size())) << rate;
  }
  EXPECT_EQ(randomSubset(points, 1.0f), points);
}

TEST(RandomSubsetTest, RateOneHundredthTakesRemaindersZeroAndOne) {
  // 1/100 in float is 0.01f, so two remainders of the hundred qualify.
  int taken = 0;
  for (int v = 0; v < 100; ++v) {
    taken += static_cast<float>(v) / 100.0f <= 0.01f ? 1 : 0;
  }
  EXPECT_EQ(taken, 2);
}

RansacParams params(float rate, float tolerance, int trials, int minInliers, int enough) {
  return RansacParams{rate, tolerance, trials, minInliers, enough};
}

TEST(RansacFitTest, RefusesWithoutDrawing) {
  const Points points = roundedCircle(99, 50.0, {100.0, 100.0});
  const struct {
    const char* name;
    RansacParams params;
  } cases[] = {
      {"99 points, 100 needed", params(1.0f, 3.0f, 150, 100, 240)},
      {"no trials", params(1.0f, 3.0f, 0, 10, 240)},
      {"negative trials", params(1.0f, 3.0f, -5, 10, 240)},
  };
  for (const auto& c : cases) {
    hubvalve::seedRunRandom(5);
    EXPECT_TRUE(ransacFit(points, c.params).empty()) << c.name;
    EXPECT_EQ(drawsSince(5), 0) << c.name;
  }
}

TEST(RansacFitTest, EveryTrialDrawsEvenWhenItsSampleIsTooSmall) {
  // A negative rate takes no point, so each of the 7 trials wastes its draws.
  const Points points = roundedCircle(120, 50.0, {100.0, 100.0});
  hubvalve::seedRunRandom(9);
  EXPECT_TRUE(ransacFit(points, params(-1.0f, 3.0f, 7, 100, 240)).empty());
  EXPECT_EQ(drawsSince(9), 7 * 120);
}

TEST(RansacFitTest, InlierToleranceIsStrict) {
  // Symmetric about the origin, so the fit of all points is exact: mean x^2 + y^2 is
  // (4 * 1 + 4 * 49 + 12 * 25) / 20 = 25, radius 5 at (0, 0). The radius-7 points lie
  // exactly 2 away, the radius-1 points 4 away.
  Points points = exactCircle(5, {0, 0});
  for (const cv::Point& p :
       Points{{1, 0}, {0, 1}, {-1, 0}, {0, -1}, {7, 0}, {0, 7}, {-7, 0}, {0, -7}}) {
    points.push_back(p);
  }
  ASSERT_EQ(points.size(), 20u);
  hubvalve::seedRunRandom(1);
  EXPECT_EQ(ransacFit(points, params(1.0f, 2.0f, 1, 1, 100)).size(), 12u);
  EXPECT_EQ(ransacFit(points, params(1.0f, std::nextafter(2.0f, 3.0f), 1, 1, 100)).size(), 16u);
}

TEST(RansacFitTest, StopsOnlyWhenBestExceedsEnough) {
  // Every point is drawn, so each trial finds the whole outline; the draws consumed show
  // how many trials ran.
  const struct {
    int points;
    int trialsRun;
  } cases[] = {{241, 1}, {240, 3}};
  for (const auto& c : cases) {
    const Points outline = roundedCircle(c.points, 150.0, {200.0, 200.0});
    hubvalve::seedRunRandom(3);
    EXPECT_EQ(ransacFit(outline, params(1.0f, 3.0f, 3, 100, 240)).size(),
              static_cast<size_t>(c.points));
    EXPECT_EQ(drawsSince(3), c.trialsRun * c.points) << c.points;
  }
}

// First seed whose first two trials take disjoint samples of at least 3 points each.
unsigned seedWithTwoDisjointSamples(size_t count, float rate) {
  for (unsigned seed = 1;; ++seed) {
    const auto s = replaySamples(seed, count, rate, 2);
    bool disjoint = s[0].size() >= 3 && s[1].size() >= 3;
    for (size_t i : s[0]) {
      for (size_t j : s[1]) {
        disjoint = disjoint && i != j;
      }
    }
    if (disjoint) {
      return seed;
    }
  }
}

TEST(RansacFitTest, LaterConsensusReplacesOnlyWhenLarger) {
  // Trial 1 samples only circle A, trial 2 only circle B; sizes decide the winner.
  const Points circleA = exactCircle(25, {100, 100});  // 20 points
  const Points circleB = exactCircle(65, {100, 100});  // 36 points
  const float rate = 0.1f;
  for (size_t sizeB : {20u, 21u}) {
    const size_t count = circleA.size() + sizeB;
    const unsigned seed = seedWithTwoDisjointSamples(count, rate);
    const auto samples = replaySamples(seed, count, rate, 2);
    std::vector<int> onB(count, -1);
    for (size_t i : samples[1]) {
      onB[i] = 1;
    }
    for (size_t i : samples[0]) {
      onB[i] = 0;
    }
    size_t usedA = samples[0].size();
    for (auto& b : onB) {
      if (b < 0) {
        b = usedA < circleA.size() ? 0 : 1;
        usedA += b == 0 ? 1 : 0;
      }
    }
    Points points;
    Points expectedA;
    Points expectedB;
    size_t nextA = 0;
    size_t nextB = 0;
    for (int b : onB) {
      points.push_back(b == 0 ? circleA[nextA++] : circleB[nextB++]);
      (b == 0 ? expectedA : expectedB).push_back(points.back());
    }
    ASSERT_EQ(expectedB.size(), sizeB);
    hubvalve::seedRunRandom(seed);
    const Points best = ransacFit(points, params(rate, 3.0f, 2, 20, 100));
    EXPECT_EQ(best, sizeB == 20u ? expectedA : expectedB) << "circle B of " << sizeB;
  }
}

}  // namespace
}  // namespace hubvalve
