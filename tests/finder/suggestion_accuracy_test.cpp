// Teach suggestions over 300 rendered wheels: 3 to 12 spokes of every shape,
// every cap look, random rotations, places, stations (gain, offset, floor,
// rollers, blur, noise up to sigma 8), half of them with the station
// background. Prints the figures kept in docs/accuracy.md and holds the goals.
#include <gtest/gtest.h>
#include <cstdlib>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "finder/geometry/wheel_centre.h"
#include "finder/teach/teach_suggestion.h"
#include "tools/synth/line_conditions.h"
#include "tools/synth/wheel_synth.h"

namespace hubvalve {
namespace {

constexpr int kWheels = 300;
// Floors of the held-out styled wheels: what they measured.
constexpr double kHeldOutSpokeFloor = 0.68;
constexpr double kHeldOutValveFloor = 0.28;
// Floors of the perspective station's two sets: what they measured.
struct StationFloor {
  double centre, spokes, valveFirst;
};
constexpr StationFloor kStationDevFloor{0.93, 0.92, 0.64};
constexpr StationFloor kStationHeldOutFloor{0.86, 0.84, 0.76};
const cv::Size kImageSize(960, 768);

double angleGap(double a, double b) {
  const double d = std::fmod(std::abs(a - b), 360.0);
  return std::min(d, 360.0 - d);
}

struct Tally {
  int wheels = 0, centre = 0, spokes = 0, valveFirst = 0, valveTopThree = 0, spokeCircle = 0;
  void print(const char* name) const {
    auto pct = [&](int k) { return 100.0 * k / std::max(1, wheels); };
    std::printf("| %-18s | %4d | %6.1f %% | %6.1f %% | %6.1f %% | %6.1f %% | %6.1f %% |\n", name,
                wheels, pct(centre), pct(spokes), pct(valveFirst), pct(valveTopThree),
                pct(spokeCircle));
  }
};

// Centre within 1 px, by how it was got: refined from a centre 3 px off, or
// found; with the station background or without.
struct CentreTally {
  int wheels[2][2] = {{0, 0}, {0, 0}}, within[2][2] = {{0, 0}, {0, 0}};
  double worst[2][2] = {{0, 0}, {0, 0}};
  void add(bool found, bool withBackground, const std::optional<WheelCircle>& c,
           cv::Point2d truth) {
    const double e = c ? cv::norm(c->centre - truth) : 1e9;
    ++wheels[found][withBackground];
    within[found][withBackground] += e < 1.0;
    worst[found][withBackground] = std::max(worst[found][withBackground], std::min(e, 1e3));
  }
};

TEST(SuggestionAccuracy, RenderedWheels) {
  Tally all, withBackground, without;
  CentreTally centres;
  for (int i = 0; i < kWheels; ++i) {
    std::mt19937 gen(7000 + i);
    const int spokes = 3 + i % 10;
    const synth::Station station = synth::randomVariedStation(gen, kImageSize);
    const synth::WheelType type = synth::randomWheelType(gen, spokes, kImageSize);
    const cv::Point2d centre = synth::randomCentre(gen, type, kImageSize, false);
    const synth::WheelCase wc =
        synth::placeWheel(type, station, centre, synth::uniform(gen, 0.0, 360.0));
    const synth::WheelTruth t = synth::wheelTruth(wc);
    const cv::Mat image = synth::renderWheel(station, wc.wheel, 11 + i);
    const bool useBackground = i % 2 == 1;
    const cv::Mat stationImage = synth::renderBackground(station, 5 + i);
    const cv::Mat background = useBackground ? stationImage : cv::Mat();
    const double turn = synth::uniform(gen, 0.0, 2.0 * CV_PI);
    const cv::Point2d guess = t.centre + 3.0 * cv::Point2d(std::cos(turn), std::sin(turn));
    for (bool bg : {false, true}) {
      const cv::Mat b = bg ? stationImage : cv::Mat();
      centres.add(false, bg, refineWheelCentre(image, guess, b, 0.0), t.centre);
      centres.add(true, bg, findWheelCentre(image, b, 0.0), t.centre);
    }

    TeachSuggestion s;
    std::string why;
    const bool ok = suggestTeach(image, background, s, why);
    const bool centreOk = ok && cv::norm(s.wheel.centre - t.centre) < 1.0;
    const bool spokesOk = ok && s.spokeCount == spokes;
    int rank = -1;
    for (size_t k = 0; ok && k < s.valves.size() && rank < 0; ++k) {
      if (cv::norm(s.valves[k].circle.centre - t.valvePoint) <
          std::max(3.0, wc.wheel.valveRadius)) {
        rank = static_cast<int>(k);
      }
    }
    bool spokeCircleOk = false;
    if (ok && spokesOk) {
      const cv::Point2d d = s.barRoi.centre - t.centre;
      const double a = std::atan2(-d.y, d.x) * 180.0 / CV_PI;
      const double before = t.spokeAngleDeg[t.precedingSpoke];
      const double after = t.spokeAngleDeg[(t.precedingSpoke + 1) % spokes];
      spokeCircleOk = std::min(angleGap(a, before), angleGap(a, after)) < 36.0 / spokes &&
                      std::abs(std::hypot(d.x, d.y) - t.valveDistance) < 3.0;
    }
    for (Tally* tally : {&all, useBackground ? &withBackground : &without}) {
      ++tally->wheels;
      tally->centre += centreOk;
      tally->spokes += spokesOk;
      tally->valveFirst += rank == 0;
      tally->valveTopThree += rank >= 0 && rank < 3;
      tally->spokeCircle += spokeCircleOk;
    }
    if (!ok || !centreOk || !spokesOk || rank != 0 || !spokeCircleOk) {
      std::printf(
          "wheel %d (%d spokes, %s, %s cap%s): %s centre off %.2f px, %d spokes seen, valve "
          "rank %d, spoke circle %s\n",
          i, spokes, synth::spokeShapeName(type.spokeShape),
          synth::valveCapLookName(type.valveLook), useBackground ? ", background" : "",
          ok ? "" : why.c_str(), cv::norm(s.wheel.centre - t.centre), s.spokeCount, rank + 1,
          spokeCircleOk ? "on a spoke" : "off");
    }
  }
  std::printf(
      "| wheels             |    n | centre < 1 px | spoke count | valve first | valve in 3 "
      "| spoke circle |\n");
  all.print("all");
  withBackground.print("with background");
  without.print("without");
  std::printf("\n| centre | background | n | within 1 px | worst px |\n");
  for (int found = 0; found < 2; ++found) {
    for (int bg = 0; bg < 2; ++bg) {
      std::printf("| %s | %s | %d | %.1f %% | %.2f |\n", found ? "found" : "refined (3 px off)",
                  bg ? "yes" : "no", centres.wheels[found][bg],
                  100.0 * centres.within[found][bg] / centres.wheels[found][bg],
                  centres.worst[found][bg]);
      EXPECT_GE(centres.within[found][bg], 0.99 * centres.wheels[found][bg]);
    }
  }
  EXPECT_GE(all.centre, 0.99 * kWheels);
  EXPECT_GE(all.spokes, 0.99 * kWheels);
  EXPECT_GE(all.valveFirst, 0.97 * kWheels);
  EXPECT_GE(all.valveTopThree, 0.995 * kWheels);
  EXPECT_GE(all.spokeCircle, 0.97 * kWheels);
}

// The renderer's styled wheels: every spoke style, valve look, finish and
// window backdrop, the valve at 0.55 to 0.85 of the tyre radius. Development:
// the styled wheels as rendered (the suggestion was built looking at them, and
// at a camera beside the wheel's axis). Held out: the same kind of wheels
// under the line conditions nothing was set on (scale, tilt, light, glare,
// clamps, dirt, JPEG, blur, noise). Floors are what each set measured, so that
// they can only improve; the goals are printed beside.
struct StyledTally {
  int wheels = 0, centre = 0, spokes = 0, valveFirst = 0, valveTopThree = 0, valveCircle = 0;
  void print(const char* name) const {
    auto pct = [&](int k) { return 100.0 * k / std::max(1, wheels); };
    std::printf("| %-28s | %4d | %6.1f %% | %6.1f %% | %6.1f %% | %6.1f %% | %6.1f %% |\n", name,
                wheels, pct(centre), pct(spokes), pct(valveFirst), pct(valveTopThree),
                pct(valveCircle));
  }
};

// A styled wheel on a varied station under `conditions`, its truth, and
// (every other wheel) the station's background; wheel i of a suite.
struct StyledScene {
  synth::WheelCase wc;
  synth::WheelTruth truth;
  cv::Mat image, background;
};
StyledScene renderStyledScene(std::mt19937& gen, int spokes, const synth::TypeStyle& style,
                              const synth::LineConditions& conditions, int i) {
  synth::Station station = synth::randomVariedStation(gen, kImageSize);
  const synth::WheelType type = synth::randomStyledWheelType(gen, spokes, kImageSize, style);
  StyledScene scene;
  scene.wc = synth::placeWheel(type, station, synth::randomCentre(gen, type, kImageSize, false),
                               synth::uniform(gen, 0.0, 360.0));
  const synth::LineLook look = synth::drawLineConditions(gen, conditions, station, scene.wc);
  scene.truth = synth::wheelTruth(scene.wc);
  scene.image = synth::renderWheel(station, scene.wc.wheel, 11 + i, look);
  if (i % 2 == 1) {
    scene.background = synth::renderBackground(station, 5 + i, look);
  }
  return scene;
}

StyledTally styledWheels(bool heldOut) {
  constexpr int kStyled = 140;
  StyledTally tally;
  for (int i = 0; i < kStyled; ++i) {
    std::mt19937 gen((heldOut ? 91000u : 81000u) + static_cast<uint32_t>(i));
    const int spokes = 3 + i % 10;
    synth::TypeStyle style;
    style.shape = static_cast<synth::SpokeShape>(i % synth::kAllSpokeShapeCount);
    style.look = static_cast<synth::ValveCapLook>(i % synth::kAllValveCapLookCount);
    style.finish = static_cast<synth::SpokeFinish>((i / 3) % synth::kSpokeFinishCount);
    style.backdrop = static_cast<synth::WindowBackdrop>((i / 2) % synth::kWindowBackdropCount);
    synth::LineConditions conditions;
    if (heldOut) {
      conditions = synth::LineConditions::all();
      conditions.parallax = false;
    }
    const StyledScene scene = renderStyledScene(gen, spokes, style, conditions, i);
    const synth::WheelCase& wc = scene.wc;
    const synth::WheelTruth& t = scene.truth;
    TeachSuggestion s;
    std::string why;
    const bool ok = suggestTeach(scene.image, scene.background, s, why);
    int rank = -1;
    for (size_t k = 0; ok && k < s.valves.size() && rank < 0; ++k) {
      if (cv::norm(s.valves[k].circle.centre - t.valvePoint) <
          std::max(3.0, wc.wheel.valveRadius)) {
        rank = static_cast<int>(k);
      }
    }
    ++tally.wheels;
    tally.centre += ok && cv::norm(s.wheel.centre - t.centre) < 1.0;
    tally.spokes += ok && s.spokeCount == spokes;
    tally.valveFirst += rank == 0;
    tally.valveTopThree += rank >= 0 && rank < 3;
    tally.valveCircle += rank == 0 && cv::norm(s.roi.centre - t.valvePoint) < 1.0 &&
                         s.roi.radiusPx > 0.75 * t.valveRoi.r &&
                         s.roi.radiusPx < 1.35 * t.valveRoi.r;
    if (!ok || rank != 0 || s.spokeCount != spokes) {
      std::printf("%s wheel %d (%d spokes, %s, %s, %s, %s): %s %d spokes seen, valve rank %d\n",
                  heldOut ? "held-out" : "styled", i, spokes, synth::spokeShapeName(style.shape),
                  synth::valveCapLookName(style.look), synth::spokeFinishName(style.finish),
                  synth::windowBackdropName(style.backdrop), ok ? "" : why.c_str(), s.spokeCount,
                  rank + 1);
    }
  }
  return tally;
}

TEST(SuggestionAccuracy, StyledWheelsDevelopmentAndHeldOut) {
  const StyledTally dev = styledWheels(false);
  const StyledTally held = styledWheels(true);
  std::printf(
      "| styled wheels                |    n | centre < 1 px | spoke count | valve first | valve "
      "in "
      "3 | valve circle |\n");
  dev.print("development");
  held.print("held out (line conditions)");
  std::printf("goals: centre, spoke count 99 %%, valve first 97 %%, in 3 99 %%\n");
  EXPECT_GE(dev.centre, 0.97 * dev.wheels);
  EXPECT_GE(dev.spokes, 0.97 * dev.wheels);
  EXPECT_GE(dev.valveFirst, 0.80 * dev.wheels);
  EXPECT_GE(dev.valveTopThree, 0.85 * dev.wheels);
  EXPECT_GE(held.spokes, kHeldOutSpokeFloor * held.wheels);
  EXPECT_GE(held.valveFirst, kHeldOutValveFloor * held.wheels);
}

// The suggestion on a station like a real one: a perspective camera beside the
// wheel's axis (the tyre, the rim lip and the hub face each about its own
// centre), light fall-off, blur and noise, the wheel 0.9 to 1.1 of its drawn
// size, half of them with the station background. Development: the spoke
// styles, finishes (chrome among them) and valves (the hex-nut metal valve
// among them) the suggestion was worked on, 3 to 17 spokes. Held out, every
// wheel with at least one look nothing was set on: crossed and slotted-disc
// spokes, the dark and two-tone finishes, bare-stem and shadowed caps, or 18
// to 20 spokes. Misses are counted by kind: where the centre went, what the
// spokes were counted as, where the first valve candidate lies.
struct StationFamilies {
  std::vector<synth::SpokeShape> shapes;
  std::vector<synth::SpokeFinish> finishes;
  std::vector<synth::ValveCapLook> looks;
  int minSpokes, maxSpokes;
};

const StationFamilies& stationDevelopment() {
  using S = synth::SpokeShape;
  using F = synth::SpokeFinish;
  using L = synth::ValveCapLook;
  static const StationFamilies f{
      {S::kStraight, S::kTapered, S::kTwin, S::kYSplit, S::kPetal, S::kThin, S::kSwept,
       S::kDiscRound, S::kTwinUnequal},
      {F::kPlain, F::kPainted, F::kMachined, F::kChrome},
      {L::kRingedMetal, L::kPlainMetal, L::kDarkRubber, L::kBrightCap, L::kDarkCap, L::kHexNut},
      3,
      17};
  return f;
}

const StationFamilies& stationHeldOut() {
  using S = synth::SpokeShape;
  using F = synth::SpokeFinish;
  using L = synth::ValveCapLook;
  static const StationFamilies f{{S::kCrossed, S::kDiscSlotted},
                                 {F::kDark, F::kTwoTone},
                                 {L::kBareStem, L::kShadowedCap},
                                 18,
                                 20};
  return f;
}

// Misses of one set by kind, and the three goals' counts.
struct StationTally {
  int wheels = 0, centre = 0, spokes = 0, valveFirst = 0;
  std::map<std::string, int> misses;
  void miss(const std::string& kind) { ++misses[kind]; }
  void print(const char* name) const {
    auto pct = [&](int k) { return 100.0 * k / std::max(1, wheels); };
    std::printf("| %-11s | %4d | %6.1f %% | %6.1f %% | %6.1f %% |\n", name, wheels, pct(centre),
                pct(spokes), pct(valveFirst));
  }
  void printMisses(const char* name) const {
    for (const auto& [kind, count] : misses) {
      std::printf("| %s | %s | %d |\n", name, kind.c_str(), count);
    }
  }
};

// Where a centre more than a pixel off the hub went.
std::string centreMissKind(cv::Point2d found, const synth::WheelTruth& t, cv::Point2d rimCentre) {
  const double hub = cv::norm(found - t.centre);
  const double rim = cv::norm(found - rimCentre);
  const double tyre = cv::norm(found - t.tyreCentre);
  if (rim < hub && rim <= tyre) {
    return "centre: the rim lip's";
  }
  if (tyre < hub) {
    return "centre: the tyre's";
  }
  return hub < 3.0 ? "centre: 1 to 3 px off" : "centre: more than 3 px off";
}

std::string spokeMissKind(int seen, int truth) {
  if (seen == 0) {
    return "spokes: none counted";
  }
  if (2 * seen == truth) {
    return "spokes: half counted";
  }
  if (seen == 2 * truth) {
    return "spokes: twice counted";
  }
  return "spokes: another count";
}

// What the first candidate lies on, by its distance from the hub.
std::string valveMissKind(const ValveCandidate& v, const synth::WheelTruth& t, double R,
                          double valveRadius) {
  if (cv::norm(v.circle.centre - t.valvePoint) < 3.0 * std::max(3.0, valveRadius)) {
    return "valve first: beside the cap (its centre off by 1 to 3 cap radii)";
  }
  const double f = cv::norm(v.circle.centre - t.centre) / R;
  if (f >= synth::WheelProportions::kTyreInner) {
    return "valve first: on the tyre";
  }
  if (f >= synth::WheelProportions::kWindowOuter - 0.02) {
    return "valve first: on the rim's edge";
  }
  if (f < synth::WheelProportions::kHubOuter + 0.02) {
    return "valve first: on the hub (lug nuts)";
  }
  return "valve first: on the spokes (slot end, highlight)";
}

// Index of the first candidate on the valve, or -1.
int valveRank(const TeachSuggestion& s, const synth::WheelTruth& t, double valveRadius) {
  for (size_t k = 0; k < s.valves.size(); ++k) {
    if (cv::norm(s.valves[k].circle.centre - t.valvePoint) < std::max(3.0, valveRadius)) {
      return static_cast<int>(k);
    }
  }
  return -1;
}

StationTally stationWheels(const StationFamilies& families, bool heldOut, int count,
                           uint32_t firstSeed) {
  const StationFamilies& dev = stationDevelopment();
  StationTally tally;
  for (int i = 0; i < count; ++i) {
    std::mt19937 gen(firstSeed + static_cast<uint32_t>(i));
    synth::TypeStyle style;
    style.shape = dev.shapes[i % dev.shapes.size()];
    style.finish = dev.finishes[(i / 2) % dev.finishes.size()];
    style.look = dev.looks[(i / 3) % dev.looks.size()];
    style.backdrop = static_cast<synth::WindowBackdrop>((i / 5) % synth::kWindowBackdropCount);
    int spokes = dev.minSpokes + i % (dev.maxSpokes - dev.minSpokes + 1);
    if (heldOut) {
      // One held-out look a wheel in turn, the rest as in development.
      switch (i % 4) {
        case 0:
          style.shape = families.shapes[(i / 4) % families.shapes.size()];
          break;
        case 1:
          style.finish = families.finishes[(i / 4) % families.finishes.size()];
          break;
        case 2:
          style.look = families.looks[(i / 4) % families.looks.size()];
          break;
        default:
          spokes = families.minSpokes + (i / 4) % (families.maxSpokes - families.minSpokes + 1);
          break;
      }
    }
    synth::LineConditions conditions;
    for (synth::LineCondition c : {synth::LineCondition::kParallax, synth::LineCondition::kScale,
                                   synth::LineCondition::kLight, synth::LineCondition::kBlur,
                                   synth::LineCondition::kNoise}) {
      conditions.set(c, true);
    }
    const StyledScene scene = renderStyledScene(gen, spokes, style, conditions, i);
    const synth::WheelCase& wc = scene.wc;
    const synth::WheelTruth& t = scene.truth;
    const cv::Point2d rimCentre = t.centre + wc.wheel.perspective.rimShift;
    TeachSuggestion s;
    std::string why;
    const bool ok = suggestTeach(scene.image, scene.background, s, why);
    ++tally.wheels;
    const bool centreOk = ok && cv::norm(s.wheel.centre - t.centre) < 1.0;
    const bool spokesOk = ok && s.spokeCount == spokes;
    const bool valveOk = ok && !s.valves.empty() &&
                         cv::norm(s.valves.front().circle.centre - t.valvePoint) <
                             std::max(3.0, wc.wheel.valveRadius);
    tally.centre += centreOk;
    tally.spokes += spokesOk;
    tally.valveFirst += valveOk;
    if (!ok) {
      tally.miss("refused: " + why);
    } else {
      if (!centreOk) {
        tally.miss(centreMissKind(s.wheel.centre, t, rimCentre));
      }
      if (!spokesOk) {
        tally.miss(spokeMissKind(s.spokeCount, spokes));
      }
      if (!valveOk) {
        tally.miss(valveMissKind(s.valves.front(), t, wc.wheel.tyreRadius, wc.wheel.valveRadius));
      }
    }
    if (!ok || !centreOk || !spokesOk || !valveOk) {
      std::printf(
          "%s station wheel %d (%d spokes, %s, %s, %s, %s): %s centre off %.2f px (lip %.2f px "
          "from the hub), %d spokes seen, valve first %s (valve rank %d at %.2f R, first at %.2f "
          "R)\n",
          heldOut ? "held-out" : "development", i, spokes, synth::spokeShapeName(style.shape),
          synth::spokeFinishName(style.finish), synth::valveCapLookName(style.look),
          scene.background.empty() ? "no background" : "background", ok ? "" : why.c_str(),
          cv::norm(s.wheel.centre - t.centre), cv::norm(rimCentre - t.centre), s.spokeCount,
          valveOk ? "on the valve" : "off", valveRank(s, t, wc.wheel.valveRadius) + 1,
          t.valveDistance / wc.wheel.tyreRadius,
          s.valves.empty()
              ? 0.0
              : cv::norm(s.valves.front().circle.centre - t.centre) / wc.wheel.tyreRadius);
    }
  }
  return tally;
}

TEST(SuggestionAccuracy, PerspectiveStationDevelopmentAndHeldOut) {
  constexpr int kStationWheels = 120;
  const StationTally dev = stationWheels(stationDevelopment(), false, kStationWheels, 61000);
  const StationTally held = stationWheels(stationHeldOut(), true, kStationWheels, 71000);
  std::printf("| perspective station |    n | centre < 1 px | spoke count | valve first |\n");
  dev.print("development");
  held.print("held out");
  std::printf("goals: centre 99 %%, spoke count 99 %%, valve first 97 %%\n");
  std::printf("| set | miss | wheels |\n");
  dev.printMisses("development");
  held.printMisses("held out");
  // Floors at what each set measured, so that they can only improve.
  EXPECT_GE(dev.centre, kStationDevFloor.centre * dev.wheels);
  EXPECT_GE(dev.spokes, kStationDevFloor.spokes * dev.wheels);
  EXPECT_GE(dev.valveFirst, kStationDevFloor.valveFirst * dev.wheels);
  EXPECT_GE(held.centre, kStationHeldOutFloor.centre * held.wheels);
  EXPECT_GE(held.spokes, kStationHeldOutFloor.spokes * held.wheels);
  EXPECT_GE(held.valveFirst, kStationHeldOutFloor.valveFirst * held.wheels);
}

}  // namespace
}  // namespace hubvalve
