// Where the valve sits inside one spoke period of the polar strip.
#pragma once

namespace hubvalve {

// The valve's column after the spoke that precedes it, in strip columns.
// valveOffset: the valve's column, 0..angleNum-1. spokeColumn: the drawn spoke's
// column as a float (angle / 360 * angleNum, float arithmetic). The spoke period
// is p = angleNum / barNum in integer arithmetic (3600 / 7 = 514).
// When the drawn spoke is the first one after the valve -- delta = valveOffset -
// spokeColumn strictly between -p and 0, or above (barNum - 1) * p (valve near the
// end of the turn, spoke near its start) -- the spoke column moves back one period,
// and the result lies in [0, p). Any other placement gives the plain difference
// folded into one turn, e.g. delta -900 -> 2700 and delta exactly -p -> angleNum - p.
// Requires barNum >= 1, angleNum >= 1 and spokeColumn within [0, angleNum].
int withinOffset(int valveOffset, float spokeColumn, int barNum, int angleNum);

}  // namespace hubvalve
