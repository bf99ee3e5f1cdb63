// The wheel's frame: a spoke pattern lit by a light that stays put must come
// out as the pattern alone, turned with the wheel; odd rows must not divide by zero.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "finder/recognise/wheel_frame.h"

namespace hubvalve {
namespace {

constexpr int kCells = 256;
constexpr double kPi = 3.14159265358979323846;

// Spokes of half a period's width with soft edges, turned by `shift` cells.
std::vector<float> spokes(int count, double shift) {
  std::vector<float> row(kCells);
  for (int c = 0; c < kCells; ++c) {
    const double phase = 2 * kPi * count * (c - shift) / kCells;
    row[c] = static_cast<float>(100.0 + 60.0 * std::tanh(3.0 * std::cos(phase)));
  }
  return row;
}

double correlation(const std::vector<float>& a, const std::vector<float>& b) {
  double ab = 0, aa = 0, bb = 0;
  for (int c = 0; c < kCells; ++c) {
    ab += a[c] * b[c];
    aa += a[c] * a[c];
    bb += b[c] * b[c];
  }
  return ab / std::sqrt(aa * bb);
}

TEST(WheelFrame, FixedLightComesOutAndTheWheelsTurnStays) {
  const struct {
    const char* what;
    int spokes;
    double shift;  // cells the wheel turned
  } cases[] = {
      {"5 spokes, a fractional period", 5, 17.3},
      {"7 spokes", 7, 3.0},
      {"12 spokes", 12, 40.5},
  };
  for (const auto& c : cases) {
    std::vector<float> taught = spokes(c.spokes, 0.0);
    std::vector<float> lit = spokes(c.spokes, c.shift);
    // A highlight towards the light and a gain across the wheel, fixed in the image.
    for (int k = 0; k < kCells; ++k) {
      const double a = 2 * kPi * k / kCells;
      lit[k] = static_cast<float>(lit[k] * (1.0 + 0.5 * std::exp(-8.0 * (1 - std::cos(a)))) *
                                  (0.8 + 0.2 * std::sin(a)));
    }
    const double period = static_cast<double>(kCells) / c.spokes;
    toWheelFrame(taught.data(), nullptr, kCells, period);
    std::vector<float> plain = lit;
    toWheelFrame(lit.data(), nullptr, kCells, period);
    // The taught row turned as the wheel was (whole cells: the shift's nearest).
    std::vector<float> turned(kCells);
    const int whole = static_cast<int>(std::lround(c.shift));
    for (int k = 0; k < kCells; ++k) {
      turned[(k + whole) % kCells] = taught[k];
    }
    toWheelFrame(plain.data(), nullptr, kCells, kCells);  // the mean alone taken off
    EXPECT_GT(correlation(lit, turned), 0.97) << c.what;
    EXPECT_GT(correlation(lit, turned), correlation(plain, turned) + 0.02) << c.what;
  }
}

TEST(WheelFrame, UnusableCellsAndDegenerateRowsComeOutZero) {
  std::vector<float> row = spokes(6, 0.0);
  std::vector<std::uint8_t> usable(kCells, 1);
  for (int c = 10; c < 30; ++c) {
    usable[c] = 0;
  }
  toWheelFrame(row.data(), usable.data(), kCells, kCells / 6.0);
  for (int c = 10; c < 30; ++c) {
    EXPECT_EQ(row[c], 0.0f);
  }
  std::vector<float> flat(kCells, 80.0f);
  toWheelFrame(flat.data(), nullptr, kCells, 40.0);
  for (float v : flat) {
    EXPECT_EQ(v, 0.0f);
  }
  std::vector<std::uint8_t> none(kCells, 0);
  row = spokes(6, 0.0);
  toWheelFrame(row.data(), none.data(), kCells, 0.0);  // no cell, period clamped
  for (float v : row) {
    EXPECT_EQ(v, 0.0f);
  }
  toWheelFrame(nullptr, nullptr, 0, 10.0);  // nothing to do
}

}  // namespace
}  // namespace hubvalve
