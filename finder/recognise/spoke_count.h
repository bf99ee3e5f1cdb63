// The spoke count a camera image's ring shows, from the ring's angular spectra.
//
// Spokes repeat every 360 / n degrees, so a ring of n spokes puts its angular
// power on the harmonics k * n, at any sweep or spoke shape. The count seen is
// the largest n whose harmonics hold nearly as much of the power, above what
// chance puts on them, as the best count's do (a divisor of the count holds
// as much; twice the count about half as much for narrow spokes). Only the
// harmonics the spectra keep (kFirstHarmonic .. kFirstHarmonic +
// kHarmonicCount - 1, wheel_signature.h) count: the lowest hold the light's
// slope and a centre a few pixels off, not the spokes.
//
// Power sums are double; the spectra are the ring's own (RingSpectra::spectrum).
#pragma once

#include "finder/recognise/wheel_signature.h"

namespace hubvalve {

// Largest spoke count told apart: beyond it a count keeps one harmonic in the band.
constexpr int kMaxSpokesCounted = (kFirstHarmonic + kHarmonicCount - 1) / 2;

// The spoke count of the rows of `ring` whose radius lies in [innerPx,
// outerPx]; 0 when those rows hold no spoke pattern (too little power, no
// count clear of chance, no row in the range, or spectra of another shape).
int spokesSeenInRing(const RingSpectra& ring, double innerPx, double outerPx);

}  // namespace hubvalve
