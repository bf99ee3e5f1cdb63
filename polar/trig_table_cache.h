// Process-wide cosine and sine tables, one pair per angular sample count.
//
// Entry k of the tables for count N holds cos(k * step) and sin(k * step) with
// step = 2*pi / N in double precision: sample k belongs to k*360/N degrees,
// measured counter-clockwise on screen from +x (samplers subtract the sine from
// the row coordinate). Tables are filled once, never change and are never freed.
//
// Thread safety: registration and lookup may be called from several threads at
// once (hosts run several cameras in parallel); a registered count's lookup is
// one short locked map search, made once per sampler call, never per sample.
#pragma once

#include <cstdint>

namespace hubvalve {

class TrigTableCache {
 public:
  // Distinct sample counts that can be registered; the plug-in uses two (360, 3600).
  static constexpr int kTrigTableSlots = 100;

  // Registers `sampleCount` (filling its tables) unless it is already known.
  // Returns true when the count is registered afterwards. A new count beyond
  // kTrigTableSlots, or a negative count, is refused: false, nothing written.
  static bool ensure(int32_t sampleCount);

  // The sampleCount doubles of a registered count, or nullptr for a count that
  // was never registered (lookup by exact key).
  static const double* cosTable(int32_t sampleCount);
  static const double* sinTable(int32_t sampleCount);

  // Registered counts in registration order (slot order).
  static int registeredCount();
  static int32_t sampleCountAt(int slot);
};

}  // namespace hubvalve
