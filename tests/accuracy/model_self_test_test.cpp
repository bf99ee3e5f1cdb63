// The model self-test on wheels taught through the plug-in: each way a person
// can mis-teach a wheel gives NG with its reason, the right teach gives OK, and
// good teaches of the accuracy suites' types are rarely refused.
#include "finder/teach/model_self_test.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/accuracy/look_families.h"
#include "tests/accuracy/quiet_application.h"
#include "tests/accuracy/taught_types.h"

namespace hubvalve::accuracy {
namespace {

std::string reasonsOf(const ModelSelfTest& t) {
  std::string s;
  for (const std::string& r : t.reasons) {
    s += "\n  " + r;
  }
  return s;
}

// The point at `angleDeg` and `distance` about `centre`, whole pixels (the plug-in rounds).
CircleArg circleAt(QPointF centre, double angleDeg, double distance, float radius) {
  const double a = angleDeg * CV_PI / 180.0;
  return {static_cast<float>(std::round(centre.x() + distance * std::cos(a))),
          static_cast<float>(std::round(centre.y() - distance * std::sin(a))), radius};
}

double angleOfCircle(QPointF centre, const CircleArg& c) {
  return std::atan2(centre.y() - c.y, c.x - centre.x()) * 180.0 / CV_PI;
}

struct BadTeach {
  const char* name;
  std::function<void(TaughtType&, RunRequest&)> alter;
  const char* reason;  // a reason the self-test must give; empty: it must say OK
};

// One 5-spoke wheel taught as it should be and in every way it should not.
TEST(ModelSelfTest, EachBadTeachIsNamedAndTheGoodOneIsOk) {
  hubvalve_test::startQuietApplication();
  QTemporaryDir library;
  ASSERT_TRUE(library.isValid());
  std::mt19937 gen(4242);
  const cv::Size size(1280, 1024);
  const synth::Station station = synth::randomStation(gen, size);
  const synth::WheelType type = synth::randomWheelType(gen, 5, size, synth::SpokeShape::kStraight,
                                                       synth::ValveCapLook::kRingedMetal);
  const cv::Point centre(640, 512);
  synth::Station other = station;
  other.floorLevel += 30;
  other.rollerCount += 2;
  const cv::Mat otherBackground = synth::renderBackground(other, 99);

  const auto moveValve = [](double byDeg) {
    return [byDeg](TaughtType&, RunRequest& r) {
      const double d = std::hypot(r.roi[0].x - r.center->x(), r.roi[0].y - r.center->y());
      r.roi[0] = circleAt(*r.center, angleOfCircle(*r.center, r.roi[0]) + byDeg, d, r.roi[0].r);
    };
  };
  const std::vector<BadTeach> table = {
      {"good", nullptr, ""},
      // A turn by a whole spoke period keeps the spokes where they were about it.
      {"valve circle on the empty rim", moveValve(72.0),
       "the valve circle holds nothing that stands out from the rim"},
      {"valve circle on a spoke",
       [](TaughtType&, RunRequest& r) {
         r.roi[0].x = r.barRoi[0].x;
         r.roi[0].y = r.barRoi[0].y;
       },
       "the valve template also matches"},
      {"valve circle on the hub",
       [&](TaughtType&, RunRequest& r) {
         r.roi[0] = circleAt(*r.center, 10.0, 0.2 * type.tyreRadius, r.roi[0].r);
       },
       "the valve circle holds nothing that stands out from the rim"},
      {"one spoke more", [](TaughtType&, RunRequest& r) { r.barNum = 6; },
       "barNum 6 but 5 spokes seen"},
      {"one spoke less", [](TaughtType&, RunRequest& r) { r.barNum = 4; },
       "barNum 4 but 5 spokes seen"},
      {"another station's background",
       [&](TaughtType& t, RunRequest&) { t.background = otherBackground; },
       "the background differs from the image off the wheel"},
  };
  int index = 0;
  for (const BadTeach& bad : table) {
    SCOPED_TRACE(bad.name);
    TeachSetup setup;
    setup.libraryDir = library.path();
    setup.backgroundId = 733100;
    setup.alter = bad.alter;
    TaughtType t;
    std::string why;
    const std::string name = "case-" + std::to_string(index);
    ASSERT_TRUE(teachType(type, station, centre, name, index++, 17, setup, t, why)) << why;
    const ModelSelfTest test = selfTestModel(t.model, t.teachImage, t.background);
    std::printf("%-32s %s\n", bad.name, selfTestSummary(test).c_str());
    if (std::string(bad.reason).empty()) {
      EXPECT_TRUE(test.ok) << reasonsOf(test);
      EXPECT_TRUE(test.valveShown);
      EXPECT_LE(test.worstErrorDeg, 0.1);
      EXPECT_EQ(test.spokesSeen, 5);
      // Held to a precision no copy reaches, it is NG for that alone: its valve stays shown.
      SelfTestOptions strict;
      strict.maxErrorDeg = 1e-6;
      const ModelSelfTest precise = selfTestModel(t.model, t.teachImage, t.background, strict);
      EXPECT_FALSE(precise.ok);
      EXPECT_TRUE(precise.valveShown) << reasonsOf(precise);
      continue;
    }
    EXPECT_FALSE(test.ok);
    EXPECT_FALSE(test.valveShown);
    ASSERT_FALSE(test.reasons.empty());
    bool named = false;
    for (const std::string& r : test.reasons) {
      named = named || r.find(bad.reason) != std::string::npos;
    }
    EXPECT_TRUE(named) << "wanted \"" << bad.reason << "\", got" << reasonsOf(test);
  }
}

// Good teaches taught into a library of their own, and how many the self-test refuses.
class GoodTeaches : public ::testing::Test {
 protected:
  void SetUp() override {
    hubvalve_test::startQuietApplication();
    ASSERT_TRUE(library_.isValid());
  }
  TeachSetup setupAt(int backgroundId) const {
    TeachSetup setup;
    setup.libraryDir = library_.path();
    setup.backgroundId = backgroundId;
    return setup;
  }
  QTemporaryDir library_;
};

// Good teaches of the finder accuracy suite's kinds of types: how many the
// self-test refuses. Swept spokes and dark rubber caps are held out: no
// threshold of the self-test was set on them.
TEST_F(GoodTeaches, OfTheAccuracyTypesPass) {
  const TeachSetup setup = setupAt(733200);
  TypeDraw draw;
  // 24 by default (a few seconds: the verdict's floors are derived per model);
  // HUBVALVE_SELF_TEST_TYPES asks for more.
  draw.count = std::max(24, std::atoi(qgetenv("HUBVALVE_SELF_TEST_TYPES").constData()));
  std::vector<std::string> errors;
  const std::vector<TaughtType> types = teachRandomTypes(20261220, draw, setup, errors);
  ASSERT_TRUE(errors.empty()) << errors.front();
  int counts[2] = {0, 0};
  int refused[2] = {0, 0};
  double worstMs = 0;
  for (const TaughtType& t : types) {
    const bool heldOut = t.type.spokeShape == synth::SpokeShape::kSwept ||
                         t.type.valveLook == synth::ValveCapLook::kDarkRubber;
    const ModelSelfTest test = selfTestModel(t.model, t.teachImage, t.background);
    ++counts[heldOut];
    refused[heldOut] += !test.ok;
    worstMs = std::max(worstMs, test.elapsedMs);
    std::printf("%-44s %s %s\n", t.name.c_str(), heldOut ? "held-out" : "dev     ",
                selfTestSummary(test).c_str());
    for (const SelfTestCase& c : test.ok ? std::vector<SelfTestCase>() : test.cases) {
      std::printf(
          "    turn %5.1f gain %.1f scale %.2f: error %+.3f score %.3f margin %.3f (finder %.3f)\n",
          c.rotationDeg, c.gain, c.scale, c.errorDeg, c.score, c.margin, c.finderMargin);
    }
  }
  std::printf("false NG: development %d / %d, held out %d / %d; slowest %.1f ms\n", refused[0],
              counts[0], refused[1], counts[1], worstMs);
  // Goal 1 %; measured 2 % on 300 types (docs/teach.md: mostly the finder
  // itself missing the valve of copies relit at gain 1.1 to 1.2). The guard
  // catches a self-test that starts refusing good teaches wholesale.
  EXPECT_LE(refused[0] + refused[1], 0.03 * (counts[0] + counts[1]) + 0.5);
}

// A teach centre off the hub's by a pixel or two (a person's circle): the
// finder refines the centre it is given to the hub's on the turned copies,
// and the verdict judges the valve about that centre, as it would on a line,
// not about the teach centre turned off the hub's offset.
TEST_F(GoodTeaches, ATeachCentreOffTheHubKeepsTheFindersVerdict) {
  TypeDraw draw;
  draw.count = 3;
  draw.spokeCounts = {5, 7, 9};
  draw.imageSizes = {{1024, 768}};
  std::vector<std::string> errors;
  const std::vector<TaughtType> types = teachRandomTypes(20261219, draw, setupAt(733300), errors);
  ASSERT_TRUE(errors.empty()) << errors.front();
  for (const TaughtType& t : types) {
    SCOPED_TRACE(t.name);
    TaughtModel off = t.model;
    off.teachCentre += cv::Point2f(2.0f, -1.5f);
    const ModelSelfTest test = selfTestModel(off, t.teachImage, t.background);
    EXPECT_EQ(test.verdictFound, test.verdictCopies) << selfTestSummary(test);
  }
}

// Good teaches of the line suite's look families (tests/accuracy/look_families.h),
// whose held-out looks (bare stems, shadowed caps, slotted discs, the dark
// finish) the self-test's thresholds never saw: how many it refuses. Two
// spoke counts a family by default; HUBVALVE_SELF_TEST_TYPES asks for more.
TEST_F(GoodTeaches, OfTheLineLookFamiliesPass) {
  const TeachSetup setup = setupAt(733400);
  const std::vector<LookFamily>& families = lookFamilies();
  const int perFamily = std::max(
      2, std::atoi(qgetenv("HUBVALVE_SELF_TEST_TYPES").constData()) / int(families.size()));
  const int spokeCounts[] = {5, 7, 4, 9, 6, 10, 3, 12};
  int counts[2] = {0, 0};
  int refused[2] = {0, 0};
  int index = 0;
  for (const LookFamily& f : families) {
    for (int k = 0; k < perFamily; ++k, ++index) {
      std::mt19937 gen(20261222u + 104729u * static_cast<uint32_t>(index));
      const cv::Size size(1280, 1024);
      const int spokes = spokeCounts[k % 8];
      const synth::Station station = synth::randomVariedStation(gen, size);
      const synth::WheelType type = synth::randomStyledWheelType(gen, spokes, size, f.style);
      const std::string name = std::string("lines-") + std::to_string(index) + "-" + f.name;
      TaughtType t;
      std::string why;
      if (!teachType(type, station, randomTeachCentre(gen, type, size), name, index, gen(), setup,
                     t, why)) {
        std::printf("%-44s not taught: %s\n", name.c_str(), why.c_str());
        continue;
      }
      const int split = f.split == Split::kHeldOut;
      const ModelSelfTest test = selfTestModel(t.model, t.teachImage, t.background);
      ++counts[split];
      refused[split] += !test.ok;
      std::printf("%-44s %-8s %s\n", name.c_str(), splitName(f.split),
                  selfTestSummary(test).c_str());
    }
  }
  std::printf("false NG on the look families: development %d / %d, held out %d / %d\n", refused[0],
              counts[0], refused[1], counts[1]);
  ASSERT_GT(counts[0] + counts[1], 0);
  // Measured (100 types): 30 % of the development looks refused, most of them
  // the finder itself missing its valve on its own copies (docs/teach.md);
  // held-out figures are reported only. The guard catches a self-test that
  // starts refusing the development looks wholesale.
  EXPECT_LE(refused[0], 0.4 * counts[0] + 0.5);
}

}  // namespace
}  // namespace hubvalve::accuracy
