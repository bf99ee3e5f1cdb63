/*
 * Renders a wheel and its empty background, runs the background branch over the pair and hands the
 * resulting images back in a TaughtModel. The one seed sets the wheel type, both renderings and
 * the run's random state.
 */
#include "tests/finder/classified_model.h"

#include <gtest/gtest.h>

#include <random>

#include "background/background_branch.h"
#include "background/run_random.h"
#include "tools/synth/wheel_synth.h"

namespace hubvalve::testing {

TaughtModel classifiedModel(uint32_t seed, int spokes, const std::string& name) {
  std::mt19937 gen(seed);
  synth::Station station;
  station.imageSize = kClassifiedSize;
  const synth::WheelType type = synth::randomWheelType(gen, spokes, kClassifiedSize);
  const synth::WheelCase c = synth::placeWheel(type, station, {400, 300}, 0.0);
  BackgroundImages images;
  images.background = synth::renderBackground(station, seed + 1);
  hubvalve::seedRunRandom(seed);
  // EXPECT, not ASSERT: a fatal assertion cannot stand in a function that returns a value.
  EXPECT_TRUE(
      runBackgroundBranch(synth::renderWheel(station, c.wheel, seed + 2), 15, spokes, images));
  TaughtModel m;
  m.name = name;
  m.imageSize = kClassifiedSize;
  m.barNum = spokes;
  m.baseImage = images.baseImage;
  m.weightMat = images.weightMat;
  return m;
}

}  // namespace hubvalve::testing
