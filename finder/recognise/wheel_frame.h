// A ring row in the wheel's own terms: what stays put in the image while the
// wheel turns (the lights, a machined face's highlight, the conveyor behind
// the windows) taken out, what turns with the wheel kept.
//
// Over exactly one spoke period a wheel's own pattern has the same mean and
// the same contrast wherever the period starts; what changes from one period
// to the next along the turn is the light. So each cell has the row's mean
// over the spoke period about it taken off, is scaled by the row's contrast
// (RMS) over its contrast in that period (at most kMaxEnvelopeGain either
// way, so a period without structure is not blown up to noise), and is
// clipped to kClipRms row RMS (a glint that did not saturate does not decide
// a comparison). The filter is the same at every angle, so a turned wheel
// gives the same row turned: rotations commute with it.
//
// Rows are float cells round the turn (cell c at c * 360 / n degrees), any
// unit; sums are double. Angles as in the polar strip: counter-clockwise on
// screen from +x.
#pragma once

#include <cstdint>

namespace hubvalve {

constexpr double kMaxEnvelopeGain = 3.0;
constexpr double kClipRms = 3.0;

// Puts `row` (n cells) into the wheel's frame in place, over a spoke period of
// `periodCells` cells (clamped to [1, n]; n or more: the whole turn, so only
// the row's mean goes). Cells whose `usable` entry is 0 count nowhere and come
// out 0; `usable` null: every cell counts. A row without a usable cell or
// without contrast comes out 0. n < 1 does nothing.
void toWheelFrame(float* row, const std::uint8_t* usable, int n, double periodCells);

}  // namespace hubvalve
