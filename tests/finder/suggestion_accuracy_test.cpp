// Teach suggestions over 300 rendered wheels: 3 to 12 spokes of every shape,
// every cap look, random rotations, places, stations (gain, offset, floor,
// rollers, blur, noise up to sigma 8), half of them with the station
// background. Prints the figures kept in docs/accuracy.md and holds the goals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>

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

StyledTally styledWheels(bool heldOut) {
  constexpr int kStyled = 140;
  StyledTally tally;
  for (int i = 0; i < kStyled; ++i) {
    std::mt19937 gen((heldOut ? 91000u : 81000u) + static_cast<uint32_t>(i));
    const int spokes = 3 + i % 10;
    synth::Station station = synth::randomVariedStation(gen, kImageSize);
    synth::TypeStyle style;
    style.shape = static_cast<synth::SpokeShape>(i % synth::kAllSpokeShapeCount);
    style.look = static_cast<synth::ValveCapLook>(i % synth::kAllValveCapLookCount);
    style.finish = static_cast<synth::SpokeFinish>((i / 3) % synth::kSpokeFinishCount);
    style.backdrop = static_cast<synth::WindowBackdrop>((i / 2) % synth::kWindowBackdropCount);
    const synth::WheelType type = synth::randomStyledWheelType(gen, spokes, kImageSize, style);
    synth::WheelCase wc =
        synth::placeWheel(type, station, synth::randomCentre(gen, type, kImageSize, false),
                          synth::uniform(gen, 0.0, 360.0));
    synth::LineConditions conditions;
    if (heldOut) {
      conditions = synth::LineConditions::all();
      conditions.parallax = false;
    }
    const synth::LineLook look = synth::drawLineConditions(gen, conditions, station, wc);
    const synth::WheelTruth t = synth::wheelTruth(wc);
    const cv::Mat image = synth::renderWheel(station, wc.wheel, 11 + i, look);
    const cv::Mat background =
        i % 2 == 1 ? synth::renderBackground(station, 5 + i, look) : cv::Mat();
    TeachSuggestion s;
    std::string why;
    const bool ok = suggestTeach(image, background, s, why);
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

}  // namespace
}  // namespace hubvalve
